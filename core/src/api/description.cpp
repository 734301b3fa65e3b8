#include "api/description.h"

#include <cctype>
#include <set>

#include <fmt/format.h>

#include "api/core_texts.h"
#include "api/events.h"
#include "api/records.h"
#include "api/vocabularies.h"
#include "database/settings_table.h"

namespace api {
namespace {

std::string quoted(const std::string& text) { return Json(text).dump(); }

const Json& member(const Json& object, const char* key) {
    static const Json empty = Json::array();
    auto it = object.find(key);
    return it == object.end() ? empty : *it;
}

// The settings table as the page's typed keys: every key the page may read
// or write with its value's type, its default, and the table's columns.
// The core's own keys are left out of SettingKey: the page never touches them.
std::string settings_bindings(const Json& settings) {
    std::string values, defaults, rows, restarts;
    std::set<std::string> restart_commands;
    for (const Json& row : settings) {
        const std::string key = quoted(row["key"].get<std::string>());
        const bool has_default = row.value("hasDefault", false);
        const Json& restart = row.contains("restart") ? row["restart"] : Json();
        rows += fmt::format("  {{ key: {}, reader: {}, storage: {}, reserved: {}, manageable: {}, restart: {} }},\n",
                            key, row["reader"].dump(), row["storage"].dump(), row["reserved"].dump(),
                            row["manageable"].dump(), restart.dump());
        if (restart.is_string() && restart_commands.insert(restart.get<std::string>()).second)
            restarts += (restarts.empty() ? "" : " | ") + restart.dump();
        if (row["reader"] == "core") continue;
        values += fmt::format("  {}: {}{};\n", key, row["type"].get<std::string>(), has_default ? "" : " | undefined");
        defaults += fmt::format("  {}: {},\n", key, has_default ? row["default"].dump() : "undefined");
    }
    return "// The settings table's keys, with the type of each value as the page parses it.\n"
           "export interface SettingValues {\n" + values + "}\n\n"
           "export type SettingKey = keyof SettingValues;\n\n"
           "// Who reads a setting: the SIP stack at its start, the engine each time it\n"
           "// needs it, the shell, the core subsystem that owns it, the page alone, or\n"
           "// nothing but the settings tabs.\n"
           "export type SettingReader = 'engineStart' | 'engineChange' | 'shell' | 'core' | 'page' | 'stored';\n"
           "// How its writers store it: JSON text, plain text, or never (a secret).\n"
           "export type SettingStorage = 'json' | 'plain' | 'secret';\n"
           "// The commands that hand the engine, at every start, a value it holds in memory only.\n"
           "export type SettingRestart = " + (restarts.empty() ? std::string("never") : restarts) + ";\n\n"
           "export interface SettingRow {\n"
           "  key: string;\n"
           "  reader: SettingReader;\n"
           "  storage: SettingStorage;\n"
           "  reserved: boolean;\n"
           "  manageable: boolean;\n"
           "  restart: SettingRestart | null;\n"
           "}\n\n"
           "export const settingRows: readonly SettingRow[] = [\n" + rows + "];\n\n"
           "// What every reader assumes while a key has no stored value.\n"
           "export const settingDefaults: { readonly [K in SettingKey]: SettingValues[K] } = {\n" + defaults + "};\n\n";
}

// The core's refusal texts, in the table's order.
std::string texts_bindings(const Json& texts) {
    std::string rows;
    for (const Json& text : texts)
        rows += fmt::format("  {{ name: {}, pattern: {}, statusAt: {} }},\n", text["name"].dump(),
                            text["pattern"].dump(), text["statusAt"].dump());
    return "// The texts the core refuses with: each \"{}\" of a pattern is a value it fills in;\n"
           "// statusAt is the place that holds a status number, if one does.\n"
           "export interface CoreTextRow {\n"
           "  name: string;\n"
           "  pattern: string;\n"
           "  statusAt: number | null;\n"
           "}\n\n"
           "export const coreTextRows: readonly CoreTextRow[] = [\n" + rows + "];\n\n";
}

}  // namespace

OJson describe(const CommandSurface& surface) {
    OJson commands = OJson::array();
    for (const CommandSpec& spec : surface.specs()) {
        OJson args = OJson::array();
        for (const ArgSpec& arg : spec.args)
            args.push_back(OJson{{"key", arg.key}, {"type", arg.type}, {"optional", arg.optional}});
        commands.push_back(
            OJson{{"name", spec.name}, {"kind", kind_name(spec.kind)}, {"args", args}, {"result", spec.result}});
    }
    OJson out = OJson::object();
    out["commands"] = commands;
    OJson events = OJson::array();
    for (const EventSpec& event : event_catalogue()) events.push_back(OJson{{"name", event.name}, {"payload", event.payload}});
    out["events"] = events;
    OJson vocabularies = OJson::array();
    for (const Vocabulary& vocabulary : kVocabularies) {
        OJson words = OJson::array();
        for (std::string_view word : vocabulary.words) words.push_back(std::string(word));
        vocabularies.push_back(OJson{{"name", vocabulary.name}, {"words", words}});
    }
    out["vocabularies"] = vocabularies;
    OJson settings = OJson::array();
    for (const database::SettingRow& row : database::kSettingsTable) {
        OJson entry{{"key", std::string(row.key)},
                    {"type", std::string(row.page_type)},
                    {"default", row.default_json ? OJson::parse(row.default_json) : OJson()},
                    {"hasDefault", row.default_json != nullptr},
                    {"reader", std::string(database::reader_name(row.reader))},
                    {"reserved", row.reserved()},
                    {"manageable", row.manageable()},
                    {"storage", row.secret() ? "secret" : row.plain_text() ? "plain" : "json"},
                    {"restart", row.restart ? OJson(row.restart) : OJson()}};
        settings.push_back(std::move(entry));
    }
    out["settings"] = settings;
    OJson texts = OJson::array();
    for (const CoreText& text : core_texts())
        texts.push_back(OJson{{"name", std::string(text.name)},
                              {"pattern", std::string(text.pattern)},
                              {"statusAt", text.status_at < 0 ? OJson() : OJson(text.status_at)}});
    out["texts"] = texts;
    out["types"] = OJson::array({record_ts_declarations(), event_ts_declarations()});
    return out;
}

std::string typescript_bindings(const Json& description) {
    std::string out =
        "// Generated from ui/src/bridge/commands.json by the core's build: do not edit.\n"
        "// The commands the core answers and the events it sends, with their types.\n\n";
    // Each vocabulary as a union and as the list of its words.
    for (const Json& vocabulary : member(description, "vocabularies")) {
        const std::string name = vocabulary["name"].get<std::string>();
        std::string alternatives, list;
        for (const Json& word : member(vocabulary, "words")) {
            alternatives += (alternatives.empty() ? "" : " | ") + word.dump();
            list += (list.empty() ? "" : ", ") + word.dump();
        }
        std::string list_name = name;
        list_name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(list_name[0])));
        out += fmt::format("export type {} = {};\nexport const {}Words: readonly {}[] = [{}];\n\n", name,
                           alternatives, list_name, name, list);
    }
    for (const Json& type : member(description, "types")) out += type.get<std::string>() + "\n";

    out += settings_bindings(member(description, "settings"));
    out += texts_bindings(member(description, "texts"));

    out += "export interface Commands {\n";
    for (const Json& command : member(description, "commands")) {
        std::string args;
        for (const Json& arg : member(command, "args")) {
            const bool optional = arg.value("optional", false);
            args += fmt::format(" {}{}: {};", quoted(arg["key"].get<std::string>()), optional ? "?" : "",
                                arg["type"].get<std::string>() + (optional ? " | null" : ""));
        }
        out += fmt::format("  {}: {{ args: {{{}{}}}; result: {} }};\n", quoted(command["name"].get<std::string>()),
                           args, args.empty() ? "" : " ", command["result"].get<std::string>());
    }
    out += "}\n\nexport interface Events {\n";
    for (const Json& event : member(description, "events"))
        out += fmt::format("  {}: {};\n", quoted(event["name"].get<std::string>()), event["payload"].get<std::string>());
    out += "}\n\n";
    out +=
        "export type CommandName = keyof Commands;\n"
        "export type CommandArgs<K extends CommandName> = Commands[K]['args'];\n"
        "export type CommandResult<K extends CommandName> = Commands[K]['result'];\n"
        "export type EventName = keyof Events;\n"
        "export type EventPayload<K extends EventName> = Events[K];\n\n"
        "// What the shell injects as window.orlentic.\n"
        "export interface CoreBridge {\n"
        "  invoke(name: string, args?: unknown): Promise<unknown>;\n"
        "  listen(event: string, callback: (payload: unknown) => void): () => void;\n"
        "}\n\n"
        "export function invoke<K extends CommandName>(\n"
        "  bridge: CoreBridge,\n"
        "  name: K,\n"
        "  args: CommandArgs<K>,\n"
        "): Promise<CommandResult<K>> {\n"
        "  return bridge.invoke(name, args) as Promise<CommandResult<K>>;\n"
        "}\n\n"
        "export function listen<K extends EventName>(\n"
        "  bridge: CoreBridge,\n"
        "  event: K,\n"
        "  callback: (payload: EventPayload<K>) => void,\n"
        "): () => void {\n"
        "  return bridge.listen(event, (payload) => callback(payload as EventPayload<K>));\n"
        "}\n";
    return out;
}

}  // namespace api
