// An update's minisign signature checked against a public key: the key's
// and the signature's base64 and lines, their algorithms and key ids, then
// the package's bytes. The input is the public key, the signature and the
// package, in that order, parted by "\n---\n".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"
#include "scratch_dir.h"
#include "update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzing::ScratchDir scratch;
    fuzzing::Input input(data, size);
    const std::string_view key = input.piece();
    const std::string_view signature = input.piece();
    const auto package = scratch.file("package.tar.gz", input.rest());
    (void)update::verify_minisign(package, signature, key, 1 << 20);
    return 0;
}
