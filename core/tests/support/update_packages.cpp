#include "support/update_packages.h"

#include <cstdlib>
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
    nlohmann::json spec = nlohmann::json::array();
    for (const auto& e : entries)
        spec.push_back({{"name", e.name}, {"kind", static_cast<int>(e.kind)}, {"content", e.content}, {"mode", e.mode}});
    const fs::path spec_file = to.string() + ".json";
    write_file(spec_file, spec.dump());
    const std::string script =
        "import io, json, sys, tarfile\n"
        "spec = json.load(open(sys.argv[1]))\n"
        "with tarfile.open(sys.argv[2], 'w:gz', format=tarfile.GNU_FORMAT) as tar:\n"
        "    for e in spec:\n"
        "        info = tarfile.TarInfo(e['name'])\n"
        "        info.mode = e['mode']\n"
        "        data = None\n"
        "        if e['kind'] == 0:\n"
        "            data = e['content'].encode('latin-1')\n"
        "            info.size = len(data)\n"
        "        elif e['kind'] == 1:\n"
        "            info.type = tarfile.DIRTYPE\n"
        "        elif e['kind'] == 2:\n"
        "            info.type = tarfile.SYMTYPE; info.linkname = e['content']\n"
        "        else:\n"
        "            info.type = tarfile.LNKTYPE; info.linkname = e['content']\n"
        "        tar.addfile(info, io.BytesIO(data) if data is not None else None)\n";
    const fs::path script_file = to.string() + ".py";
    write_file(script_file, script);
    run("python3 '" + script_file.string() + "' '" + spec_file.string() + "' '" + to.string() + "'");
    fs::remove(spec_file);
    fs::remove(script_file);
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
