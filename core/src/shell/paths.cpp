#include "shell/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>

#include <fmt/format.h>

namespace shell {
namespace fs = std::filesystem;

namespace {

orl::Result<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return orl::make_error(fmt::format("{} is not set", name));
    fs::path path(value);
    if (!path.is_absolute()) return orl::make_error(fmt::format("{} is not an absolute path", name));
    return path;
}

// Reads XDG_DOCUMENTS_DIR from user-dirs.dirs: a line of the form
// XDG_DOCUMENTS_DIR="$HOME/Documents" (only $HOME is expanded there).
std::optional<fs::path> documents_from_user_dirs(const fs::path& home) {
    fs::path config = home / ".config";
    if (auto xdg = absolute_env("XDG_CONFIG_HOME")) config = *xdg;
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
        value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) return home / fs::path(value.substr(5)).relative_path();
        if (!value.empty() && value.front() == '/') return fs::path(value);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

orl::Result<fs::path> resolve_home_dir() {
    auto home = absolute_env("HOME");
    if (!home) return orl::make_error("could not determine the home directory");
    return *home;
}

orl::Result<fs::path> resolve_app_data_dir() {
    if (auto data_home = absolute_env("XDG_DATA_HOME")) return *data_home / kAppIdentifier;
    auto home = resolve_home_dir();
    if (!home) return home.error();
    return *home / ".local" / "share" / kAppIdentifier;
}

orl::Result<fs::path> resolve_documents_dir() {
    auto home = resolve_home_dir();
    if (!home) return home.error();
    if (auto docs = documents_from_user_dirs(*home)) return *docs;
    return *home / "Documents";
}

orl::Status create_private_dir(const fs::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return orl::make_error(fmt::format("{}: {}", dir.string(), std::strerror(errno)));
    return {};
}

}  // namespace shell
