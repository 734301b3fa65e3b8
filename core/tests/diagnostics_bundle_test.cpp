/*
 * Saves diagnostic bundles into temporary folders, opens them again with libzip and compares
 * member names, text and metadata with exact expectations. The bundle's sources are callbacks, so
 * a test can feed fixed log lines, trace entries and call dumps, or leave them unset and still get
 * the five members that belong to no call. read_zip is the shared way back from an archive to
 * plain values. The writer is reached directly, through a headless host process, and with a trace
 * recorded by an engine that runs on a fake stack.
 */
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>

#include "commands/diagnostics_bundle.h"
#include "database/database.h"
#include "sip/trace.h"
#include "support/fake_stack.h"
#include "support/headless_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// One archive entry copied into plain values, so the checks can run after the archive is closed.
// The upper 16 bits of attributes hold the Unix file mode.
struct Member {
    std::string name;
    std::string text;
    zip_uint16_t method = 0;
    time_t mtime = 0;
    zip_uint32_t attributes = 0;
};

// Returns the members in archive order, which the tests compare. A function that returns a value
// cannot use ASSERT_*, so a failed open is recorded with EXPECT_NE and gives an empty list.
std::vector<Member> read_zip(const fs::path& path) {
    int status = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &status);
    EXPECT_NE(archive, nullptr);
    std::vector<Member> members;
    if (!archive) return members;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, i, 0, &st);
        Member m;
        // st.name points into memory that the archive owns, so the name has to be copied before
        // zip_close.
        m.name = st.name;
        m.method = st.comp_method;
        m.mtime = st.mtime;
        zip_uint8_t opsys = 0;
        zip_file_get_external_attributes(archive, i, 0, &opsys, &m.attributes);
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        // st.size is the uncompressed size, so the buffer is sized once and zip_fread puts the
        // decompressed bytes straight into it.
        m.text.resize(st.size);
        zip_fread(file, m.text.data(), st.size);
        zip_fclose(file);
        members.push_back(std::move(m));
    }
    zip_close(archive);
    return members;
}

}  // namespace

TEST(DiagnosticsBundle, MembersInOrderWithFixedDatesAndNoSecrets) {
    testsupport::TempDir tmp;
    commands::DiagnosticsSources sources;
    // The second message spans two lines and carries digest credentials; the log member must keep
    // the header's name and lose the rest of that line.
    sources.logs = [] {
        return std::vector<logs::LogEntry>{
            {1772719629042, "INFO", "dorvani_lib::pjsip::engine", "pjsua started"},
            {1772719629043, "DEBUG", "pjsip", "TX REGISTER\nAuthorization: Digest username=\"1001\", response=\"deadbeef\""},
        };
    };
    sources.trace = [] {
        ordered_json trace = ordered_json::array();
        // The SDP line holds a media key. The trace goes into both a text and a JSON member, so
        // the key has to be gone from both.
        trace.push_back({{"timestampMs", 1772719629042}, {"direction", "tx"}, {"kind", "request"}, {"method", "INVITE"},
                         {"raw", "INVITE sip:1002@pbx SIP/2.0\r\n\r\nv=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:S3CRETKEY\r\n"}});
        trace.push_back({{"timestampMs", 1772719629100}, {"direction", "rx"}, {"kind", "response"}, {"statusCode", 200},
                         {"raw", ""}});
        return trace;
    };
    // The second id holds a slash and a space. Both become underscores in the member name,
    // calls/a_b_c.txt; a slash left in place would read as another folder level.
    sources.call_ids = [] { return std::vector<std::string>{"0f8fad5b-d9cb-469f-a165-70867728950e", "a/b c"}; };
    sources.describe_call = [](const std::string& id) -> orl::Result<std::string> {
        // A call whose dump fails does not fail the bundle: its member is still written, with the
        // error text where the dump would be.
        if (id == "a/b c") return orl::make_error("call a/b c not found");
        return std::string("Call 0 state=CONFIRMED");
    };
    sources.call_stats = [](const std::string&) -> orl::Result<ordered_json> { return ordered_json{{"rxPackets", 5}}; };

    // The parent folder does not exist yet and the extension is in capitals: saving has to create
    // the one and accept the other.
    const fs::path path = tmp.path() / "new-folder" / "bundle.ZIP";
    auto result = commands::diag_save_bundle(path.string(), sources);
    ASSERT_TRUE(result) << result.message();
    // Five fixed members plus one for each of the two call ids.
    EXPECT_EQ(result->files, 7u);
    EXPECT_EQ(result->bytes, fs::file_size(path));
    // Comparing the dumped text rather than the values also pins the order of the keys: path,
    // bytes, files.
    EXPECT_EQ(api::Codec<api::BundleResult>::encode(*result).dump(),
              ordered_json({{"path", path.string()}, {"bytes", result->bytes}, {"files", 7}}).dump());

    const auto members = read_zip(path);
    std::vector<std::string> names;
    for (const auto& m : members) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"README.txt", "info.txt", "pjsip_log.txt", "sip_trace.txt",
                                               "sip_trace.json", "calls/0f8fad5b-d9cb-469f-a165-70867728950e.txt",
                                               "calls/a_b_c.txt"}));
    // tm_year counts from 1900, so 80 is 1980, and the zeroed tm_mon is January. This is the
    // earliest date a DOS timestamp can hold, and a fixed one keeps the time of writing out of the
    // member headers.
    std::tm jan1980{};
    jan1980.tm_year = 80;
    jan1980.tm_mday = 1;
    const time_t dos_epoch = std::mktime(&jan1980);  // libzip reads DOS times as local time
    for (const auto& m : members) {
        EXPECT_EQ(m.method, ZIP_CM_DEFLATE) << m.name;
        EXPECT_EQ(m.mtime, dos_epoch) << m.name;
        // 0100644 is a regular file with mode rw-r--r--. It is what an unpacked member gets, apart
        // from the mode of the bundle file itself.
        EXPECT_EQ(m.attributes >> 16, 0100644u) << m.name;
        EXPECT_EQ(m.text.find("deadbeef"), std::string::npos) << m.name;
        EXPECT_EQ(m.text.find("S3CRETKEY"), std::string::npos) << m.name;
    }
    // regex_match has to cover the whole text. The closing [^]* takes the rest of the contents
    // list, since a dot would stop at the first newline.
    EXPECT_TRUE(std::regex_match(members[0].text,
                                 std::regex("Orlentic diagnostic bundle\nGenerated: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:"
                                            "\\d\\d\\.\\d{3}Z\nVersion:   0\\.9\\.6\nPlatform:  linux / \\w+\n\n"
                                            "Contents:\n- info.txt          system \\+ build info\n[^]*")));
    EXPECT_NE(members[0].text.find("- sip_trace.txt     recent SIP messages (INVITE/REGISTER/\u2026) including SDP\n"),
              std::string::npos);
    EXPECT_TRUE(std::regex_match(members[1].text,
                                 std::regex("app_version: 0\\.9\\.6\nos: linux\narch: \\w+\nfamily: unix\n"
                                            "process_id: \\d+\ngenerated: \\S+Z\n")));
    EXPECT_EQ(members[2].text,
              "2026-03-05T14:07:09.042Z [INFO] dorvani_lib::pjsip::engine: pjsua started\n"
              "2026-03-05T14:07:09.043Z [DEBUG] pjsip: TX REGISTER\nAuthorization: [REDACTED]\n");
    // A request is titled by its method and a response by its status code. The first raw text
    // already ends in a newline and gets one more; the empty one gets two, so a blank line follows
    // either way.
    EXPECT_EQ(members[3].text,
              "==== 2026-03-05T14:07:09.042Z tx request INVITE ====\n"
              "INVITE sip:1002@pbx SIP/2.0\r\n\r\nv=0\r\na=crypto: [REDACTED]\r\n\n"
              "==== 2026-03-05T14:07:09.100Z rx response 200 ====\n\n\n");
    EXPECT_EQ(members[5].text, "---- pjsua_call_dump ----\nCall 0 state=CONFIRMED\n\n---- StreamStats (computed) ----\n"
                               "{\n  \"rxPackets\": 5\n}\n");
    // rfind from position 0 can match only at the start, so this is a prefix test; the statistics
    // that follow are not compared.
    EXPECT_EQ(members[6].text.rfind("---- pjsua_call_dump ----\n(dump failed: call a/b c not found)\n", 0), 0u);
}

// With no engine running, the trace is empty text in one member and an empty array in the other,
// and no call adds a member, so five files remain.
TEST(DiagnosticsBundle, ThroughTheHostBeforeTheEngineRuns) {
    testsupport::TempDir tmp;
    testsupport::HeadlessProcess host({tmp.path(), {}, {{"HOME", tmp.path().string()}, {"XDG_CONFIG_HOME", ""}}});
    const std::string path = host.request("diag_default_bundle_path")["ok"];
    // The file name's time has dashes where a timestamp has colons and a dot. The folder follows
    // from the HOME given to the process.
    EXPECT_TRUE(std::regex_match(path, std::regex(tmp.path().string() +
                                                  "/Documents/orlentic-diagnostics-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-"
                                                  "\\d\\d-\\d{3}Z\\.zip")))
        << path;
    const auto saved = host.request("diag_save_bundle", {{"path", path}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    EXPECT_EQ(saved["ok"]["files"], 5);
    const auto members = read_zip(path);
    ASSERT_EQ(members.size(), 5u);
    EXPECT_EQ(members[3].text, "");
    EXPECT_EQ(members[4].text, "[]");

    EXPECT_EQ(host.request("diag_save_bundle", {{"path", (tmp.path() / "sub" / "b.zip.txt").string()}})["err"],
              "bundle filename must end with .zip");
    // The folder is there although the request was refused: a bad file name does not keep the
    // parent folder from being created.
    EXPECT_TRUE(fs::is_directory(tmp.path() / "sub"));
    EXPECT_EQ(host.request("diag_save_bundle", {{"path", (tmp.path() / "sub").string() + "/"}})["err"],
              "bundle filename must end with .zip");
    EXPECT_EQ(host.finish(), 0);
}

// Negative times are clamped to the epoch and milliseconds are padded to three digits, so a
// remainder of 42 prints as .042. The last value is the final millisecond of the year 9999, the
// largest that fits a four-digit year.
TEST(DiagnosticsBundle, TimestampFormat) {
    EXPECT_EQ(commands::format_timestamp_ms(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(commands::format_timestamp_ms(-5), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(commands::format_timestamp_ms(1772719629042), "2026-03-05T14:07:09.042Z");
    EXPECT_EQ(commands::format_timestamp_ms(253402300799999), "9999-12-31T23:59:59.999Z");
}

TEST(DiagnosticsBundle, CarriesTheEnginesSipTrace) {
    testsupport::TempDir tmp;
    auto store = database::Database::open_and_upgrade(tmp.path() / "orlentic.db");
    ASSERT_TRUE(store) << store.message();
    sip::EngineOptions options;
    options.make_stack = [] { return std::make_unique<sipstack::FakeStack>(); };
    sip::Engine engine(nullptr, **store, options);
    sip::SipTraceEntry entry;
    entry.timestampMs = 1772719629042;
    entry.direction = "rx";
    entry.kind = "response";
    entry.statusCode = 401;
    entry.raw = "SIP/2.0 401 Unauthorized\r\nWWW-Authenticate: [REDACTED]\n\r\n";
    engine.trace().record(entry);
    const fs::path path = tmp.path() / "b.zip";
    commands::DiagnosticsSources sources;
    // The callback holds the engine by reference and runs during the save, so the engine has to be
    // alive until diag_save_bundle returns.
    sources.trace = [&] { return commands::trace_as_json(engine); };
    ASSERT_TRUE(commands::diag_save_bundle(path.string(), sources));
    const auto members = read_zip(path);
    ASSERT_EQ(members.size(), 5u);
    EXPECT_EQ(members[3].text.rfind("==== 2026-03-05T14:07:09.042Z rx response 401 ====\nSIP/2.0 401", 0), 0u);
    EXPECT_EQ(nlohmann::json::parse(members[4].text)[0]["statusCode"], 401);
}

// The bundle holds the user's logs and traces: it is theirs alone, and the
// path they chose is replaced, never followed.
TEST(DiagnosticsBundle, ReplacesWhatIsAtThePathWithoutFollowingALinkAndIsTheUsersAlone) {
    testsupport::TempDir tmp;
    const fs::path victim = tmp.path() / "victim.txt";
    std::ofstream(victim) << "keep me";
    const fs::path outside = tmp.path() / "nowhere.zip";
    std::ofstream(tmp.path() / "old.zip") << "an older bundle";
    fs::permissions(tmp.path() / "old.zip", fs::perms(0644));
    fs::create_symlink(victim, tmp.path() / "link.zip");
    // Writing through this link would create nowhere.zip, so that file's absence at the end shows
    // that the link itself was replaced.
    fs::create_symlink(outside, tmp.path() / "dangling.zip");

    // The four starting points are a link to a file, a link to nothing, an ordinary file that
    // others can read, and a free path.
    for (const char* name : {"link.zip", "dangling.zip", "old.zip", "new.zip"}) {
        const fs::path path = tmp.path() / name;
        auto saved = commands::diag_save_bundle(path.string(), commands::DiagnosticsSources{});
        ASSERT_TRUE(saved) << name << ": " << saved.message();
        // symlink_status looks at the path itself. fs::status would follow a surviving link to
        // victim.txt and report a regular file.
        const auto status = fs::symlink_status(path);
        EXPECT_EQ(status.type(), fs::file_type::regular) << name;
        // old.zip began as 0644, so this also shows that a replaced file's mode is not carried
        // over.
        EXPECT_EQ(status.permissions() & fs::perms::all, fs::perms(0600)) << name;
        EXPECT_EQ(saved->bytes, fs::file_size(path)) << name;
        EXPECT_EQ(read_zip(path).size(), 5u) << name;
    }
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    EXPECT_FALSE(fs::exists(outside));

    // A path that cannot be replaced fails and leaves nothing behind.
    fs::create_directory(tmp.path() / "folder.zip");
    // The folder's name ends in .zip and so passes the name check; the failure comes from the
    // system, whose text follows the prefix.
    EXPECT_EQ(commands::diag_save_bundle((tmp.path() / "folder.zip").string(), commands::DiagnosticsSources{}).message(),
              "io: Is a directory");
    // The whole folder is listed, so a leftover temporary file would show up as an extra name.
    // Directory order is unspecified, hence the sort.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp.path())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"dangling.zip", "folder.zip", "link.zip", "new.zip", "old.zip",
                                              "victim.txt"}));
}
