#include "support/update_packages.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <memory>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

std::string base64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

TempDir& key_folder() {
    static TempDir* dir = new TempDir;
    return *dir;
}

SigningKey make_key(const std::string& name) {
    const fs::path dir = key_folder().path();
    SigningKey key;
    key.secret_file = dir / (name + ".key");
    const fs::path pub = dir / (name + ".pub");
    run("minisign -G -W -f -p '" + pub.string() + "' -s '" + key.secret_file.string() + "' >/dev/null 2>&1");
    key.public_key = base64(read_file(pub));
    return key;
}

}  // namespace

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

const SigningKey& test_signing_key() {
    static const SigningKey key = make_key("test");
    return key;
}

const SigningKey& foreign_signing_key() {
    static const SigningKey key = make_key("foreign");
    return key;
}

std::string sign_file(const fs::path& file, const SigningKey& key, bool legacy) {
    const fs::path sig = file.string() + ".minisig";
    run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + key.secret_file.string() + "' -m '" +
        file.string() + "' -x '" + sig.string() + "' -t 'orlentic test package' >/dev/null 2>&1");
    const std::string text = read_file(sig);
    fs::remove(sig);
    return base64(text);
}

void write_tarball(const fs::path& to, const std::vector<TarEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> tar(archive_write_new(), &archive_write_free);
    const auto fail = [&](const std::string& what) {
        const char* text = archive_error_string(tar.get());
        throw std::runtime_error(what + " " + to.string() + ": " + (text ? text : "unknown error"));
    };
    if (archive_write_add_filter_gzip(tar.get()) != ARCHIVE_OK || archive_write_set_format_gnutar(tar.get()) != ARCHIVE_OK ||
        archive_write_open_filename(tar.get(), to.c_str()) != ARCHIVE_OK)
        fail("cannot open");
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
        switch (e.kind) {
            case TarEntry::Kind::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::Kind::Folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case TarEntry::Kind::Symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.content.c_str());
                break;
            case TarEntry::Kind::Hardlink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), e.content.c_str());
                break;
        }
        if (archive_write_header(tar.get(), entry.get()) != ARCHIVE_OK) fail("cannot add '" + e.name + "' to");
        if (e.kind == TarEntry::Kind::File && !e.content.empty() &&
            archive_write_data(tar.get(), e.content.data(), e.content.size()) != static_cast<la_ssize_t>(e.content.size()))
            fail("cannot write '" + e.name + "' into");
    }
    if (archive_write_close(tar.get()) != ARCHIVE_OK) fail("cannot finish");
}

std::vector<TarEntry> application_tree(const std::string& version) {
    using Kind = TarEntry::Kind;
    return {
        {"./", Kind::Folder, "", 0755},
        {"./bin", Kind::Folder, "", 0755},
        {"./bin/orlentic", Kind::File,
         "#!/bin/sh\necho \"" + version + " started\" > \"$ORLENTIC_TEST_RESTART_MARKER\"\n", 0755},
        {"./VERSION", Kind::File, version + "\n", 0644},
        {"./share/applications/com.zentavir.orlentic.desktop", Kind::File,
         "[Desktop Entry]\nType=Application\nName=Orlentic\nExec=orlentic %u\n", 0644},
    };
}

}  // namespace testsupport
