// The fuzz targets without libFuzzer (a gcc build): each named target runs
// over every file of the folders or files given, once, so that the normal
// build compiles the targets and a test replays their seeds and the inputs
// that once crashed them. A crash ends the process as it would the fuzzer.
//   fuzz_replay <target> <file or folder>...

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "replay_targets.h"

namespace {

int run_file(const fuzzing::Target& target, const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fuzz_replay: cannot read %s\n", path.c_str());
        return 1;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A copy of its own, exactly as long as the input, so that a read past
    // the end is one past an allocation, as under the fuzzer.
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    (void)target.run(data.data(), data.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <target> <file or folder>...\n", argv[0]);
        return 2;
    }
    const fuzzing::Target* target = nullptr;
    for (const fuzzing::Target& t : fuzzing::kTargets)
        if (std::strcmp(t.name, argv[1]) == 0) target = &t;
    if (!target) {
        std::fprintf(stderr, "fuzz_replay: no target %s\n", argv[1]);
        return 2;
    }
    int failures = 0;
    std::size_t runs = 0;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(arg);
        }
        for (const auto& file : files) {
            failures += run_file(*target, file);
            ++runs;
        }
    }
    std::printf("fuzz_replay %s: %zu inputs\n", target->name, runs);
    return failures == 0 && runs > 0 ? 0 : 1;
}
