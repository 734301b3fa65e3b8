#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/headless_process.h"
#include "support/silent_registrar.h"
#include "support/temp_dir.h"

using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::TempDir;

namespace {

std::vector<std::vector<std::string>> query(const std::string& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            auto text = sqlite3_column_text(stmt, i);
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

}  // namespace

TEST(HeadlessHost, FirstStartCreatesThePrivateFolderAndTheStore) {
    TempDir tmp;
    HeadlessProcess host({tmp.path()});
    const auto logs = host.request("get_logs");
    ASSERT_TRUE(logs.contains("ok")) << logs.dump();
    EXPECT_TRUE(logs["ok"].is_array());
    EXPECT_EQ(host.finish(), 0);

    const auto dir = tmp.path() / "com.zentavir.orlentic";
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string db = (dir / "orlentic.db").string();
    EXPECT_EQ(query(db, "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));
    EXPECT_EQ(query(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              (std::vector<std::vector<std::string>>{
                  {"accounts"}, {"blf_entries"}, {"call_history"}, {"call_history_search"},
                  {"call_history_search_config"}, {"call_history_search_data"}, {"call_history_search_idx"},
                  {"contacts"}, {"settings"}, {"softkeys"}}));
    EXPECT_EQ(query(db, "SELECT key, value FROM settings"),
              (std::vector<std::vector<std::string>>{{"migration.srtp_normalize_to_disabled_v1", "done"}}));
}

TEST(HeadlessHost, AnswersEveryRequestLine) {
    TempDir tmp;
    HeadlessProcess host({tmp.path()});
    EXPECT_EQ(host.request("no_such_command")["err"], "Command no_such_command not found");
    EXPECT_EQ(host.request("set_log_level", {{"level", "x"}})["err"],
              "invalid args `level` for command `set_log_level`: invalid type: string \"x\", expected u32");
    EXPECT_EQ(host.request("clear_logs", {{"unrelated", 1}}), json({{"id", 3}, {"ok", nullptr}}));

    host.send_raw("this is not json");
    auto bad = host.wait_line([](const json& l) { return l.contains("err"); }, std::chrono::seconds(10));
    ASSERT_TRUE(bad);
    EXPECT_TRUE((*bad)["id"].is_null());

    host.send_raw(R"({"id":"bytes-1","cmd":"set_log_level","bytes":true})");
    auto bytes = host.wait_line([](const json& l) { return l.value("id", json()) == "bytes-1"; },
                                std::chrono::seconds(10));
    ASSERT_TRUE(bytes);
    EXPECT_EQ((*bytes)["err"],
              "invalid args `level` for command `set_log_level`: command set_log_level expected a value for key "
              "level but the IPC call used a bytes payload");
    EXPECT_EQ(host.finish(), 0);
}

// A request nested far past the reader's limit is refused with its id, and
// the host, which would once overflow its stack on it, answers on.
TEST(HeadlessHost, DeeplyNestedOrRepeatedRequestsAreRefusedAndTheHostGoesOn) {
    TempDir tmp;
    HeadlessProcess host({tmp.path()});
    const std::size_t levels = 100000;
    host.send_raw(R"({"id":"deep","cmd":"set_log_level","args":{"level":)" + std::string(levels, '[') +
                  std::string(levels, ']') + "}}");
    auto deep = host.wait_line([](const json& l) { return l.value("id", json()) == "deep"; }, std::chrono::seconds(10));
    ASSERT_TRUE(deep) << host.stderr_text();
    EXPECT_EQ((*deep)["err"], "invalid request: nesting deeper than 127 levels");

    host.send_raw(R"({"id":"twice","cmd":"set_log_level","args":{"level":3,"level":"x"}})");
    auto twice = host.wait_line([](const json& l) { return l.value("id", json()) == "twice"; }, std::chrono::seconds(10));
    ASSERT_TRUE(twice);
    EXPECT_EQ((*twice)["err"], "invalid request: duplicate key `level`");

    EXPECT_EQ(host.request("clear_logs")["ok"], nullptr);
    EXPECT_EQ(host.finish(), 0);
}

// set_log_level reaches the running stack at once: its message log (level
// 4 and above) starts and stops with the command, not at the next start.
TEST(HeadlessHost, SetLogLevelChangesTheStacksVerbosityAtOnce) {
    TempDir tmp;
    testsupport::SilentRegistrar registrar;  // only a place for the REGISTERs to go
    HeadlessProcess host({tmp.path(), {"--sip-bind", "127.0.0.1"}});
    ASSERT_EQ(host.request("sip_initialize")["ok"], nullptr);
    const json account = {{"id", "a"},         {"displayName", "Alice"}, {"sipUser", "alice"},
                          {"sipDomain", "127.0.0.1"}, {"sipPassword", ""},  {"transport", "UDP"},
                          {"port", registrar.port()}};
    // The stack's message lines once one more REGISTER went out: its trace
    // event, which follows the log line, is awaited by its new CSeq, since
    // earlier REGISTERs may still be resent meanwhile.
    std::set<long> sent_cseqs;
    long cseq = 0;
    const auto register_once = [&](const std::string& cmd, const json& args) {
        host.request("clear_logs");
        EXPECT_TRUE(host.request(cmd, args).contains("ok")) << cmd;
        const auto sent = host.wait_line(
            [&](const json& l) {
                if (l.value("event", "") != "sip:trace") return false;
                const json& p = l["payload"];
                return p["direction"] == "tx" && p["method"] == "REGISTER" &&
                       !sent_cseqs.count(p["cseqNumber"].get<long>());
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(sent) << cmd;
        if (sent) sent_cseqs.insert(cseq = (*sent)["payload"]["cseqNumber"].get<long>());
        const json logs = host.request("get_logs");
        std::vector<std::string> lines;
        for (const auto& e : logs["ok"])
            if (e["target"] == "pjsip") lines.push_back(e["level"].get<std::string>() + " " + e["message"].get<std::string>());
        return lines;
    };

    EXPECT_EQ(register_once("sip_register", {{"account", account}}), std::vector<std::string>{});

    ASSERT_EQ(host.request("set_log_level", {{"level", 5}})["ok"], nullptr);
    const auto verbose = register_once("sip_force_reregister", {{"accountId", "a"}});
    const auto sent = std::find_if(verbose.begin(), verbose.end(), [&](const std::string& line) {
        return line.find(fmt::format("cseq={} ", cseq)) != std::string::npos;
    });
    ASSERT_NE(sent, verbose.end()) << ::testing::PrintToString(verbose);
    EXPECT_EQ(sent->rfind("INFO TX ", 0), 0u) << *sent;
    EXPECT_NE(sent->find(fmt::format(" bytes Request msg REGISTER/cseq={} to UDP 127.0.0.1:{}:\nREGISTER sip:", cseq,
                                     registrar.port())),
              std::string::npos)
        << *sent;
    EXPECT_NE(sent->find("\r\n\r\n--end msg--"), std::string::npos) << *sent;

    ASSERT_EQ(host.request("set_log_level", {{"level", 3}})["ok"], nullptr);
    EXPECT_EQ(register_once("sip_force_reregister", {{"accountId", "a"}}), std::vector<std::string>{});
    EXPECT_EQ(host.finish(), 0);
}

// The sound libraries' own messages while PortAudio probes the devices (a
// machine without sound cards or a JACK server has dozens) stay off the
// terminal; they are in the log at debug level.
TEST(HeadlessHost, TheSoundLibrariesProbeQuietly) {
    TempDir tmp;
    HeadlessProcess host({tmp.path(), {"--sip-bind", "127.0.0.1"}});
    ASSERT_EQ(host.request("sip_initialize")["ok"], nullptr);
    EXPECT_EQ(host.finish(), 0);
    const std::string err = host.stderr_text();
    for (const char* library : {"ALSA lib", "jack", "Jack", "JACK"})
        EXPECT_EQ(err.find(library), std::string::npos) << library << " in:\n" << err;
}

TEST(HeadlessHost, StoreThatCannotOpenIsAFatalStop) {
    TempDir tmp;
    const auto dir = tmp.path() / "com.zentavir.orlentic";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "orlentic.db") << "this file is not a database, it only pretends to be one......";
    HeadlessProcess host({tmp.path()});
    EXPECT_EQ(host.finish(), 101);
    EXPECT_NE(host.stderr_text().find("database init: "), std::string::npos) << host.stderr_text();
}

TEST(HeadlessHost, MissingHomeIsAFatalStop) {
    TempDir tmp;
    HeadlessProcess host({tmp.path(), {}, {{"XDG_DATA_HOME", ""}, {"HOME", ""}}});
    EXPECT_EQ(host.finish(), 101);
    EXPECT_NE(host.stderr_text().find("app data dir: "), std::string::npos) << host.stderr_text();
}

TEST(HeadlessHost, TheUsageLineNamesEveryOptionTheHelpDescribes) {
    FILE* pipe = ::popen((testsupport::headless_binary() + " --help").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string help;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) help.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0);
    const std::string usage = help.substr(0, help.find("Reads one JSON request"));
    ASSERT_TRUE(usage.starts_with("usage: orlentic-headless")) << help;
    // Every option the text describes, one a line ("  --name ..."), is in the usage.
    std::set<std::string> described;
    for (std::size_t at = help.find("\n  --"); at != std::string::npos; at = help.find("\n  --", at + 1))
        described.insert(help.substr(at + 3, help.find_first_of(" ,\n", at + 3) - at - 3));
    EXPECT_EQ(described.size(), 11u) << help;
    for (const auto& option : described) EXPECT_NE(usage.find("[" + option), std::string::npos) << option;
}
