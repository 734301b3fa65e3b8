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

orl::Result<const Json*> ArgReader::member(const char* key) const {
    if (body_.is_bytes)
        return with_detail(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                            command_, key));
    if (!body_.value.is_object()) return static_cast<const Json*>(nullptr);
    auto it = body_.value.find(key);
    if (it == body_.value.end()) return static_cast<const Json*>(nullptr);
    return &*it;
}

orl::Error ArgReader::with_detail(const char* key, std::string_view detail) const {
    return orl::make_error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail));
}

orl::Error ArgReader::missing(const char* key) const {
    return with_detail(key, fmt::format("command {} missing required key {}", command_, key));
}

orl::Error ArgReader::invalid_type(const char* key, const Json& found, std::string_view expected) const {
    return with_detail(key, fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected));
}

orl::Error ArgReader::invalid_value(const char* key, const Json& found, std::string_view expected) const {
    return with_detail(key, fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected));
}

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: {
            const double d = value.get<double>();
            std::string text = fmt::format("{}", d);
            if (text.find_first_of(".eE") == std::string::npos && text.find_first_of("0123456789") != std::string::npos)
                text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        case Json::value_t::string: return "string " + Json(value.get<std::string>()).dump(-1, ' ', false,
                                                                                          Json::error_handler_t::replace);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    return "unknown";
}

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
