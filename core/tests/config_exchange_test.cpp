/*
 * Exports contacts, softkeys and settings as one JSON document and imports such documents back,
 * checking the exact text, the stored rows and the logged warnings. The first two tests drive a
 * headless host process through its commands and open its database file directly where the
 * commands cannot seed or show a row. The last two call the export function in-process on a
 * fixture store. Import works item by item, skipping what it cannot accept, whereas export fails
 * as a whole on a row it cannot read.
 */
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/config_exchange.h"
#include "database/contacts.h"
#include "database/settings.h"
#include "database/softkeys.h"
#include "support/headless_process.h"
#include "support/raw_sqlite.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"

using nlohmann::json;
using nlohmann::ordered_json;
using testsupport::HeadlessProcess;
using testsupport::TempDir;

namespace {

// Seeding and row checks open the same file the host is using, so this path must match where the
// host keeps its database under the data folder.
std::string db_path(const TempDir& home) {
    return (home.path() / "com.zentavir.orlentic" / "orlentic.db").string();
}

// The `ok` member of an answer line, byte for byte as the host wrote it.
std::string ok_text(const std::string& line) {
    // ordered_json keeps members in the order they were read; plain json would sort them and hide
    // an unsorted export. The dump is compact and leaves non-ASCII letters such as É unescaped.
    return ordered_json::parse(line).at("ok").dump(-1, ' ', false, ordered_json::error_handler_t::strict);
}

// The same JSON text with every object's keys sorted, by jq.
std::string sorted_by_jq(const std::string& text, const TempDir& scratch) {
    // popen gives a pipe in one direction, used here for reading, so jq gets its input from a
    // file. The unnamed stream closes at the end of its statement, which flushes the text before
    // jq starts.
    const auto file = scratch / "export.json";
    std::ofstream(file, std::ios::binary) << text;
    const std::string command = "jq -cS . < '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // The failure texts are not valid JSON, so they cannot equal an export, and the failed
    // comparison shows the reason.
    if (!pipe) return "<jq did not start>";
    std::string out;
    char chunk[65536];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    // pclose waits for the command and returns its status, which is also nonzero when the shell
    // cannot find jq. The newline jq adds at the end is then stripped, since the export has none.
    if (::pclose(pipe) != 0) return "<jq failed>";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Reads the host's log as it stands, not just the last import, so an exact comparison also proves
// that earlier imports in the same process logged no such warning.
std::vector<std::string> settings_warnings(HeadlessProcess& host) {
    std::vector<std::string> lines;
    const json logs = host.request("get_logs")["ok"];
    for (const auto& entry : logs)
        if (entry["level"] == "WARN" && entry["target"] == "dorvani_lib::commands::settings")
            lines.push_back(entry["message"]);
    return lines;
}

// Only the members a contact is saved with here; the optional ones left out, such as phone or
// email, come back from an export as null.
json contact(const std::string& id, const std::string& name) {
    return {{"id", id}, {"name", name}, {"source", "local"}, {"isProvisioned", false}, {"blfEnabled", false}};
}

// Fills a store the way a user would, plus the provisioning document that
// the provisioning code would have written, pinning audio.ec.
void fill(HeadlessProcess& host, const TempDir& home) {
    // The contacts are saved as zed, Élida, bruno, and their ids order them Élida, bruno, zed. The
    // export is expected as bruno, zed, Élida, so neither order can pass for sorting by name. É
    // comes last because its first UTF-8 byte, 0xC3, is above the 0x7A of z.
    json zed = contact("c-3", "zed");
    zed["extension"] = "3003";
    json elida = contact("c-1", "Élida \"Lia\" Souza");
    elida["phone"] = "+55 11 4000-1234";
    elida["speedDial"] = "1";
    for (const json& c : {zed, elida, contact("c-2", "bruno")})
        ASSERT_EQ(host.request("save_contact", {{"contact", c}})["ok"], nullptr);
    // Ids run against positions: id 2 sits at position 1 and id 1 at position 2, so an export
    // ordered by id would be noticed.
    ASSERT_EQ(host.request("save_softkey", {{"softkey", {{"id", 2}, {"position", 1}, {"label", "DND"},
                                                         {"actionType", "dnd"}, {"isActive", true}}}})["ok"],
              nullptr);
    ASSERT_EQ(host.request("save_softkey", {{"softkey", {{"id", 1}, {"position", 2}, {"actionType", "url"},
                                                         {"actionValue", "https://crm.example/?q=1"},
                                                         {"isActive", false}}}})["ok"],
              nullptr);
    // Values are plain text even when they look like JSON: "dark" keeps its quotes and net.stun is
    // an empty string that must survive the round trip. Zeta tests the key order, as capitals sort
    // before small letters.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"audio.ec", "true"}, {"ui.theme", "\"dark\""}, {"net.stun", ""}, {"sys.lang", "pt-BR"},
             {"notif.popup", "false"}, {"Zeta", "z"}, {"agent.lastSession", R"({"server":"s"})"}})
        ASSERT_EQ(host.request("set_setting", {{"key", key}, {"value", value}})["ok"], nullptr) << key;
    // These rows go straight into the table because the prov. keys are reserved. They come after
    // audio.ec was saved, so the store holds both that value and the pin on it.
    testsupport::RawSqlite(db_path(home))
        .exec("INSERT INTO settings (key, value) VALUES "
              "('prov.config', '{\"managed_settings\":{\"audio.ec\":true}}'), ('prov.managed', 'true')");
}

TEST(ConfigExchange, ExportIsSortedAtEveryLevelAndImportsBack) {
    TempDir home_a;
    TempDir scratch;
    HeadlessProcess a({home_a.path()});
    fill(a, home_a);

    // The raw line is needed here, since a parsed answer would no longer show the order in which
    // the host wrote the members.
    const std::string exported = ok_text(a.request_raw("export_data"));
    // Equality with jq's output proves sorted keys at every depth and compact spacing at once.
    EXPECT_EQ(exported, sorted_by_jq(exported, scratch));
    EXPECT_TRUE(exported.starts_with(
        R"({"contacts":[{"avatarUrl":null,"blfEnabled":false,"department":null,"email":null,"extension":null,)"
        R"("id":"c-2","isProvisioned":false,"name":"bruno","phone":null,"source":"local","speedDial":null},)"))
        << exported;

    const json document = json::parse(exported);
    EXPECT_EQ(document["version"], "1.0");
    EXPECT_TRUE(document["exportedAt"].is_string());
    // exportedAt is a string made of digits, not a JSON number.
    EXPECT_EQ(document["exportedAt"].get<std::string>().find_first_not_of("0123456789"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& c : document["contacts"]) names.push_back(c["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"bruno", "zed", "Élida \"Lia\" Souza"}));
    EXPECT_EQ(document["softkeys"],
              json::parse(R"([{"actionType":"dnd","actionValue":null,"icon":null,"id":2,"isActive":true,)"
                          R"("label":"DND","position":1},{"actionType":"url","actionValue":)"
                          R"("https://crm.example/?q=1","icon":null,"id":1,"isActive":false,"label":null,)"
                          R"("position":2}])"));
    // Nine of these were put there by fill, seven through set_setting and two by SQL; the tenth is
    // the host's own.
    EXPECT_EQ(document["settings"].size(), 10u);
    EXPECT_EQ(document["settings"]["prov.managed"], "true");

    // Back into the same store: contacts and softkeys are written again, the
    // reserved and the pinned settings are refused with their warnings.
    EXPECT_EQ(a.request("import_data", {{"data", document}})["ok"], "3 itens importados");
    // The warnings follow the sorted order of the setting keys. audio.ec is refused because this
    // store still holds the provisioning document that pins it.
    EXPECT_EQ(settings_warnings(a), (std::vector<std::string>{
                                        "import: setting 'audio.ec' skipped (managed by provisioning)",
                                        "import: setting 'prov.config' rejected (reserved namespace)",
                                        "import: setting 'prov.managed' rejected (reserved namespace)",
                                    }));
    EXPECT_EQ(a.finish(), 0);

    // Into a fresh data folder: everything but the prov. keys arrives.
    TempDir home_b;
    // The pin lives in prov.config, which import refuses, so nothing is pinned in the new store:
    // audio.ec is accepted and only two warnings remain.
    HeadlessProcess b({home_b.path()});
    EXPECT_EQ(b.request("import_data", {{"data", document}})["ok"], "3 itens importados");
    EXPECT_EQ(settings_warnings(b), (std::vector<std::string>{
                                        "import: setting 'prov.config' rejected (reserved namespace)",
                                        "import: setting 'prov.managed' rejected (reserved namespace)",
                                    }));
    // The two exports are made at different moments, so exportedAt is removed from both sides; the
    // refused prov. keys are removed only from what is expected.
    json again = json::parse(ok_text(b.request_raw("export_data")));
    json expected = document;
    expected["settings"].erase("prov.config");
    expected["settings"].erase("prov.managed");
    again.erase("exportedAt");
    expected.erase("exportedAt");
    EXPECT_EQ(again, expected);
    EXPECT_EQ(b.finish(), 0);
}

TEST(ConfigExchange, ImportSkipsWhatItCannotReadAndCountsOnlyContacts) {
    TempDir home;
    HeadlessProcess host({home.path()});
    // A document of the wrong shape, or with sections of the wrong type, is no error: it imports
    // nothing and answers with a count of zero.
    for (const json& data : {json::array({json::object()}), json("text"), json(nullptr), json::object(),
                             json::parse(R"({"contacts":{},"softkeys":"x","settings":[]})")})
        EXPECT_EQ(host.request("import_data", {{"data", data}})["ok"], "0 itens importados") << data.dump();
    // A missing data key is an error of the command's arguments, unlike data given as null, which
    // the loop above imports as an empty document.
    EXPECT_EQ(host.request("import_data", json::object())["err"],
              "invalid args `data` for command `import_data`: command import_data missing required key data");

    // Each section mixes good and bad entries, and a bad one must not stop those after it: Bia
    // follows two unreadable contacts, and softkey 4 follows three refused ones. The version 9.9
    // does not stop the import either.
    const json data = {
        {"version", "9.9"},
        {"contacts", json::array({contact("k-1", "Ana"), json{{"name", "no id"}}, 5, contact("k-2", "Bia")})},
        {"softkeys", json::array({
                         {{"id", 1}, {"position", 7}, {"actionType", "none"}, {"isActive", true}},
                         {{"id", 2}, {"position", 8}},
                         {{"id", 3}, {"position", 9}, {"actionType", "dial"}, {"isActive", true}},
                         {{"id", 4}, {"position", 1}, {"actionType", "dtmf"}, {"actionValue", "12#"},
                          {"isActive", true}},
                     })},
        {"settings", {{"a.num", 5}, {"a.bool", true}, {"a.null", nullptr}, {"a.list", json::array({"x"})},
                      {"a.str", "5"}, {"prov.url", "https://evil.example"}, {"prov", "kept"}}},
    };
    // The count covers contacts alone: one softkey and two settings are stored as well, yet the
    // answer says 2.
    EXPECT_EQ(host.request("import_data", {{"data", data}})["ok"], "2 itens importados");
    // Softkey warnings give the position, not the id, so softkey 7 is the entry with id 1. The
    // unreadable contacts and the settings that are not strings are dropped without a warning.
    EXPECT_EQ(settings_warnings(host),
              (std::vector<std::string>{
                  "import: softkey 7 rejected: softkey action 'none' not allowed",
                  "import: softkey skipped (parse): missing field `isActive`",
                  "import: softkey 9 rejected: invalid destination length",
                  "import: setting 'prov.url' rejected (reserved namespace)",
              }));

    // Reading the tables directly shows what was really stored, independent of the host's own
    // answers.
    testsupport::RawSqlite raw(db_path(home));
    EXPECT_EQ(raw.column("SELECT id FROM contacts ORDER BY id"), (std::vector<std::string>{"k-1", "k-2"}));
    EXPECT_EQ(raw.column("SELECT id FROM softkeys"), (std::vector<std::string>{"4"}));
    // Only string values are kept, so a.str with "5" is stored and a.num with 5 is not. The
    // reserved prefix includes the dot, which is why the bare key prov gets through. The
    // migration. rows are not from the import and are filtered out.
    EXPECT_EQ(raw.column("SELECT key || '=' || value FROM settings WHERE key NOT LIKE 'migration.%' ORDER BY key"),
              (std::vector<std::string>{"a.str=5", "prov=kept"}));
    EXPECT_EQ(host.finish(), 0);
}

// Gives the export tests a store opened in this process, with a raw connection for rows the
// commands would not write.
class ConfigExport : public testsupport::StoreTest {};

TEST_F(ConfigExport, WritesEveryContactWithoutACap) {
    auto raw = open_raw();
    // Names run against insertion: row 1 is named 10001 and row 10001 is named 00001, so the first
    // contact exported must be the last inserted. Zero padding makes text order agree with number
    // order.
    raw.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
        "INSERT INTO contacts (id, name, source) SELECT printf('id-%05d', i), printf('name %05d', 10002 - i), 'local' "
        "FROM n");
    auto document = commands::export_configuration(db());
    ASSERT_TRUE(document) << document.message();
    const auto& contacts = (*document)["contacts"];
    ASSERT_EQ(contacts.size(), 10001u);
    EXPECT_EQ(contacts.front()["name"], "name 00001");
    EXPECT_EQ(contacts.back()["name"], "name 10001");

    std::vector<std::string> members;
    // ordered_json does not sort, so the loop sees the top-level members in the order the document
    // hands them over.
    const ordered_json as_sent(*document);
    for (const auto& [key, value] : as_sent.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"contacts", "exportedAt", "settings", "softkeys", "version"}));
}

// SQLite stores the word first as text in the position column, where the export expects a number.
// The export then returns an error naming the column, counted from zero, instead of a document
// without that softkey.
TEST_F(ConfigExport, FailsWholeOnAnUnreadableRow) {
    open_raw().exec("INSERT INTO softkeys (id, position, is_active) VALUES (1, 'first', 1)");
    auto document = commands::export_configuration(db());
    ASSERT_FALSE(document);
    EXPECT_EQ(document.message(), "Invalid column type Text at index: 1, name: position");
}

}  // namespace
