#include "api/command_surface.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "common/log.h"

namespace api {

namespace {

// An exception escaping a command body ends at this boundary: it is logged
// and the call is rejected with its text, and the process lives on.
Answer run_guarded(const CommandSurface::Handler& handler, const CommandContext& ctx, const std::string& name,
                   const ArgBody& body) {
    try {
        return handler(ctx, name, body);
    } catch (const std::exception& e) {
        LOG_ERROR("dorvani_lib::commands", "command {} failed: {}", name, e.what());
        return Answer{false, OJson(std::string(e.what()))};
    } catch (...) {
        LOG_ERROR("dorvani_lib::commands", "command {} failed: unknown exception", name);
        return Answer{false, OJson("unknown exception")};
    }
}

}  // namespace

std::string CommandSurface::not_found_text(const std::string& name) { return fmt::format("Command {} not found", name); }

const char* kind_name(CommandKind kind) {
    switch (kind) {
        case CommandKind::Sync: return "sync";
        case CommandKind::Async: return "async";
        case CommandKind::Deferred: return "deferred";
    }
    return "sync";
}

std::vector<CommandSpec> CommandSurface::specs() const {
    std::vector<CommandSpec> out;
    out.reserve(commands_.size());
    for (const auto& [name, entry] : commands_) out.push_back(entry.spec);
    std::sort(out.begin(), out.end(), [](const CommandSpec& a, const CommandSpec& b) { return a.name < b.name; });
    return out;
}

bool CommandSurface::dispatch(const CommandContext& ctx, Invocation invocation, Responder respond) const {
    auto it = commands_.find(invocation.name);
    if (it == commands_.end()) return false;
    const Entry& entry = it->second;
    if (entry.kind == CommandKind::Deferred) {
        try {
            entry.deferred(ctx, invocation.name, invocation.body, std::move(respond));
        } catch (const std::exception& e) {
            // The responder may be gone with the body; the failure is logged.
            LOG_ERROR("dorvani_lib::commands", "command {} failed: {}", invocation.name, e.what());
        }
        return true;
    }
    if (entry.kind == CommandKind::Async && pool_) {
        // The task owns the whole invocation; nobody waits for it.
        auto shared = std::make_shared<Invocation>(std::move(invocation));
        pool_->post([handler = entry.handler, ctx, shared, respond = std::move(respond)] {
            respond(run_guarded(handler, ctx, shared->name, shared->body));
        });
        return true;
    }
    respond(run_guarded(entry.handler, ctx, invocation.name, invocation.body));
    return true;
}

}  // namespace api
