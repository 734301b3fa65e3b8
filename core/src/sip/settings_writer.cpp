#include "sip/settings_writer.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "database/managed_settings.h"
#include "database/settings.h"

namespace sip {
namespace {

using Kind = SettingRefusal::Kind;

std::optional<SettingRefusal> guard_refusal(const SettingWrite& write, SettingOrigin origin, database::Database& db) {
    if (database::is_reserved_setting_key(write.key))
        return SettingRefusal{Kind::Reserved, fmt::format("setting key '{}' is reserved", write.key)};
    // A document's own values are what it pins.
    if (origin != SettingOrigin::Provisioning && database::is_setting_managed(write.key, db))
        return SettingRefusal{Kind::Managed, fmt::format("setting '{}' is managed by provisioning", write.key)};
    if (!write.value)
        return SettingRefusal{Kind::NoText, fmt::format("setting '{}' has no text value", write.key)};
    return std::nullopt;
}

}  // namespace

std::vector<SettingWritten> write_settings(const std::vector<SettingWrite>& writes, SettingOrigin origin,
                                           database::Database& db, Engine* running) {
    std::vector<std::optional<SettingRefusal>> refused(writes.size());
    std::vector<SettingHandlers> handlers(writes.size());
    std::map<std::string, std::string, std::less<>> pending;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        refused[i] = guard_refusal(writes[i], origin, db);
        if (refused[i]) continue;
        handlers[i] = setting_handlers(writes[i].key);
        pending[writes[i].key] = *writes[i].value;
    }

    // Each round checks against one picture of what will be stored, so that
    // the answer does not hang on the order of the keys; a value refused
    // leaves the picture, and those still in it are checked again against
    // the new one. Values only leave, so this ends.
    for (bool settled = false; !settled;) {
        std::vector<std::size_t> leaving;
        const SettingsAfterWrite after(db, pending);
        for (std::size_t i = 0; i < writes.size(); ++i) {
            if (refused[i] || !handlers[i].check) continue;
            if (auto refusal = handlers[i].check(writes[i].key, *writes[i].value, after)) {
                refused[i] = SettingRefusal{Kind::Check, std::move(*refusal)};
                leaving.push_back(i);
            }
        }
        for (std::size_t i : leaving) pending.erase(writes[i].key);
        settled = leaving.empty();
    }

    // The values passed were checked against each other, so they are stored
    // together or not at all: half a pair (one end of the RTP range) would
    // leave a picture no check has seen.
    std::vector<std::pair<std::string, std::string>> storing;
    for (std::size_t i = 0; i < writes.size(); ++i)
        if (!refused[i]) storing.emplace_back(writes[i].key, *writes[i].value);
    if (auto stored = database::settings::set_values(storing, db); !stored)
        for (std::size_t i = 0; i < writes.size(); ++i)
            if (!refused[i]) refused[i] = SettingRefusal{Kind::Store, stored.message()};

    std::vector<SettingApply> applies;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (refused[i]) continue;
        const SettingApply apply = handlers[i].apply;
        if (apply && std::find(applies.begin(), applies.end(), apply) == applies.end()) applies.push_back(apply);
    }

    std::map<SettingApply, SettingApplied> applied;
    if (running && running->started())
        for (SettingApply apply : applies) applied[apply] = apply(*running);

    std::vector<SettingWritten> answers;
    answers.reserve(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (refused[i]) {
            answers.emplace_back(orl::unexpected(std::move(*refused[i])));
            continue;
        }
        auto it = handlers[i].apply ? applied.find(handlers[i].apply) : applied.end();
        answers.emplace_back(it == applied.end() ? SettingApplied{} : it->second);
    }
    return answers;
}

SettingWritten write_setting(std::string_view key, const std::string& value, SettingOrigin origin,
                             database::Database& db, Engine* running) {
    auto answers = write_settings({SettingWrite{std::string(key), value}}, origin, db, running);
    return std::move(answers.front());
}

}  // namespace sip
