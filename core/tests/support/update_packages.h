#pragma once
// Update packages for the updater's tests: signing keys made with Debian's
// minisign (test keys only, made per test process), tarballs written in
// process with libarchive (whose writer, unlike tar, takes any entry it is
// told to, so that hostile archives can be made), and release documents.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

struct SigningKey {
    std::filesystem::path secret_file;
    std::string public_key;  // base64 of the public key file, as the program holds it
};

// Two keys that differ, made once per process.
const SigningKey& test_signing_key();
const SigningKey& foreign_signing_key();

// The base64 text of a minisign signature file of `file` (prehashed, or
// the legacy form).
std::string sign_file(const std::filesystem::path& file, const SigningKey& key, bool legacy = false);

struct TarEntry {
    std::string name;
    enum class Kind { File, Folder, Symlink, Hardlink } kind = Kind::File;
    std::string content;  // a file's bytes, or a link's target
    int mode = 0644;
};

// A gzip-compressed tarball of the entries, in order.
void write_tarball(const std::filesystem::path& to, const std::vector<TarEntry>& entries);

// An application tree of `version` whose bin/orlentic is a shell script
// that writes "<version> started" into the file $ORLENTIC_TEST_RESTART_MARKER.
std::vector<TarEntry> application_tree(const std::string& version);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace testsupport
