// An update package (a gzip-compressed tarball) unpacked into a folder of
// its own within the limits, the version its tree names read, and the
// version and date texts of a release document.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "scratch_dir.h"
#include "update/package.h"
#include "update/release.h"
#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzing::ScratchDir scratch;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto package = scratch.file("package.tar.gz", bytes);
    const auto tree = scratch.path() / "tree";
    std::error_code ignored;
    std::filesystem::remove_all(tree, ignored);
    std::filesystem::create_directory(tree, ignored);
    if (update::unpack_package(package, tree, 1 << 20, 64)) {
        if (auto version = update::tree_version(tree)) (void)update::Version::parse(*version);
    }
    // The same bytes as the texts a release document gives.
    const std::string text(bytes.substr(0, 256));
    if (auto version = update::Version::parse(text)) (void)update::compare_versions(*version, *version);
    (void)update::date_text(text);
    return 0;
}
