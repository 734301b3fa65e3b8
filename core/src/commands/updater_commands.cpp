#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "api/provisioning_records.h"
#include "commands/registry.h"
#include "database/database.h"
#include "common/log.h"
#include "shell/setup.h"
#include "update/channel.h"
#include "update/installer.h"
#include "update/release.h"

namespace commands {
namespace {

constexpr const char* kLogTarget = "dorvani_lib::commands::updater";

orl::Result<api::UpdateInfo> check(const update::UpdaterConfig& config) {
    const std::string channel = update::read_channel(database::instance());
    auto release = update::check_for_update(config, channel);
    if (!release) return release.error();
    // The channel's metadata is of no use where nothing is checked.
    const auto meta = update::checks_updates(config) ? update::fetch_channel_meta(config, channel) : std::nullopt;
    api::UpdateInfo info = update::update_info(config, channel, *release, meta);
    info.installable = static_cast<bool>(update::find_install_root(config));
    return info;
}

// The program's exit work, then the installed version in place of this
// process. Only returns when the new program cannot be started.
orl::Status restart_into(const std::filesystem::path& program) {
    shell::run_exit_handling();
    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    const std::string why = std::strerror(errno);
    LOG_ERROR(kLogTarget, "restart into {} failed: {}", path, why);
    return orl::make_error(fmt::format("the update is installed, but {} could not be started: {}", path, why));
}

orl::Status install(const update::UpdaterConfig& config, const api::CommandContext& ctx) {
    auto release = update::check_for_update(config, update::read_channel(database::instance()));
    if (!release) return release.error();
    if (!*release) return orl::make_error("no update available");
    auto root = update::install_release(**release, config, *ctx.app);
    if (!root) return root.error();
    return restart_into(update::restart_program(*root));
}

}  // namespace

void register_updater_commands(api::CommandSurface& surface, const update::UpdaterConfig& updater) {
    surface.add_sync("updater_get_channel", {}, []() -> orl::Result<std::string> { return update::read_channel(database::instance()); })
        .returns("UpdateChannel");
    surface.add_sync("updater_set_channel", {"channel"},
                     [](std::string channel) { return update::set_channel(channel, database::instance()); });
    // A build without a release key never checks: the page says so
    // instead of offering a check that would find nothing.
    surface.add_sync("updater_available", {},
                     [updater]() -> orl::Result<bool> { return update::checks_updates(updater); });
    surface.add_async("updater_check", {}, [updater](const api::CommandContext&) { return check(updater); });
    surface.add_async("updater_install", {},
                      [updater](const api::CommandContext& ctx) { return install(updater, ctx); });
}

}  // namespace commands
