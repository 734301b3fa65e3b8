#pragma once
// Unpacking an update package: a gzip-compressed tarball holding one
// application tree (bin/orlentic, VERSION, the launcher entry). Only regular
// files and folders are taken, each below the target folder: an absolute
// path, a ".." component or a link of any kind refuses the whole package.
// Run only on a package whose signature has been checked.

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace update {

// Unpacks into `into`, a new empty folder, at most `max_unpacked_bytes` of
// file contents and `max_entries` entries (folders included): a tarball of
// countless tiny files costs its time and the disk's inodes however small it
// is. Fails with "package refused: {}".
orl::Status unpack_package(const std::filesystem::path& package, const std::filesystem::path& into,
                           std::uint64_t max_unpacked_bytes, std::uint64_t max_entries);

// The tree's VERSION file, trimmed of white space.
orl::Result<std::string> tree_version(const std::filesystem::path& tree);

}  // namespace update
