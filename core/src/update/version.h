#pragma once
// Semantic versions (major.minor.patch, an optional pre-release after "-"
// and build metadata after "+"), ordered by the SemVer 2.0 precedence rules.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers
    std::string build;                      // ignored by the ordering

    static std::optional<Version> parse(std::string_view text);
};

// Negative, zero or positive as `a` precedes, equals or follows `b`.
int compare_versions(const Version& a, const Version& b);

}  // namespace update
