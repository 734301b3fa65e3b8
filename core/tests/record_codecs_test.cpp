// The records' codecs as a table: each record written with its keys in
// order and read back to the same JSON, the refusals of the readers with
// their exact texts, and the TypeScript declarations drawn from the tables.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/records.h"

using api::Codec;
using api::Json;

namespace {

// --- Written and read back -------------------------------------------------

struct RoundTrip {
    std::string record;
    std::function<std::string()> written;
    // Decoded from the written text and written again; or the refusal.
    std::function<std::string()> rewritten;
    std::string expected;
};

template <class T>
RoundTrip round_trip(std::string record, T value, std::string expected) {
    auto write = [value] { return Codec<T>::encode(value).dump(); };
    auto rewrite = [write] {
        auto back = Codec<T>::decode(Json::parse(write()));
        return back ? Codec<T>::encode(*back).dump() : "refused: " + back.message();
    };
    return {std::move(record), write, rewrite, std::move(expected)};
}

TEST(RecordCodecs, WriteEveryKeyInOrderAndReadBackTheSame) {
    database::AccountConfig config;
    config.id = "a";
    config.sip_password = "pw";
    config.port = 65535;
    sip::StreamStats stats;
    stats.codec = "opus";
    stats.clock_rate = 48000;
    stats.stat.rx_packets = 4294967295u;
    stats.stat.rx_jitter_mean_us = -1;
    stats.mos = 4.2f;
    stats.rx_loss_pct = 0.1f;
    stats.quality = "excellent";
    sip::TranscriptionEvent event;
    event.type = "partial";
    event.text = "ola";
    event.isFinal = false;
    event.progress = 0.5;
    event.locales = std::vector<std::string>{"pt-BR", "en-US"};

    const std::vector<RoundTrip> cases = {
        round_trip("AccountRecord",
                   database::AccountRecord{"a", "Desk", "1001", "pbx", true, std::nullopt, "proxy", "TLS", -1, true,
                                           false, "mandatory"},
                   R"({"id":"a","displayName":"Desk","sipUser":"1001","sipDomain":"pbx","hasPassword":true,)"
                   R"("authUser":null,"outboundProxy":"proxy","transport":"TLS","port":-1,"isDefault":true,)"
                   R"("registerOnStart":false,"srtpMode":"mandatory","voicemailNumber":null,"voicemailUri":null,"pickupPrefix":null})"),
        round_trip("AccountConfig", config,
                   R"({"id":"a","displayName":"","sipUser":"","sipDomain":"","sipPassword":"pw","authUser":null,)"
                   R"("outboundProxy":null,"transport":"UDP","port":65535,"registerOnStart":false,)"
                   R"("srtpMode":"disabled","passwordIsHa1":false,"voicemailUri":null,"pickupPrefix":null})"),
        round_trip("Contact",
                   database::Contact{"c", "Ana", "201", std::nullopt, "", std::nullopt, std::nullopt, "9", true, true,
                                     "provisioned"},
                   R"({"id":"c","name":"Ana","extension":"201","phone":null,"email":"","department":null,)"
                   R"("avatarUrl":null,"speedDial":"9","isProvisioned":true,"blfEnabled":true,"source":"provisioned"})"),
        round_trip("CallHistoryEntry",
                   database::CallHistoryEntry{"h", std::nullopt, "missed", "+551140001234", "Bo", std::nullopt,
                                              "1700000000", std::nullopt, "1700000010",
                                              std::numeric_limits<std::int64_t>::min(), "x@h", std::nullopt},
                   R"({"id":"h","accountId":null,"direction":"missed","remoteNumber":"+551140001234",)"
                   R"("remoteName":"Bo","contactId":null,"startedAt":"1700000000","answeredAt":null,)"
                   R"("endedAt":"1700000010","durationSeconds":-9223372036854775808,"sipCallId":"x@h",)"
                   R"("recordingPath":null})"),
        round_trip("Softkey", database::Softkey{.id = -2147483648, .position = 2147483647, .label = "CRM"},
                   R"({"id":-2147483648,"position":2147483647,"label":"CRM","icon":null,"actionType":null,)"
                   R"("actionValue":null,"isActive":true})"),
        round_trip("BlfEntry", database::BlfEntry{"l", "a", "201", "Ana", 0, false, "presence"},
                   R"({"id":"l","accountId":"a","extension":"201","label":"Ana","position":0,"isActive":false,)"
                   R"("mode":"presence"})"),
        round_trip("SipTraceEntry",
                   sip::SipTraceEntry{.timestampMs = 1, .direction = "tx", .kind = "request", .method = "BYE",
                                      .cseqNumber = 4294967295u, .srcPort = 65535, .raw = "BYE sip:x SIP/2.0\r\n"},
                   R"({"timestampMs":1,"direction":"tx","kind":"request","method":"BYE","statusCode":null,)"
                   R"("reason":null,"cseqNumber":4294967295,"cseqMethod":null,"callId":null,"transport":null,)"
                   R"("srcHost":null,"srcPort":65535,"dstHost":null,"dstPort":null,"raw":"BYE sip:x SIP/2.0\r\n"})"),
        round_trip("AudioDevice", sip::AudioDevice{3, "Headset", 1, 2, 48000},
                   R"({"defaultSamplesPerSec":48000,"id":3,"inputCount":1,"name":"Headset","outputCount":2})"),
        round_trip("StreamStats", stats,
                   R"({"codec":"opus","clockRate":48000,"rxPackets":4294967295,"rxBytes":0,"rxLoss":0,)"
                   R"("rxDiscard":0,"rxReorder":0,"rxDup":0,"rxJitterMeanUs":-1,"rxJitterMaxUs":0,"txPackets":0,)"
                   R"("txBytes":0,"txLoss":0,"txJitterMeanUs":0,"txJitterMaxUs":0,"rttMeanUs":0,"rttMaxUs":0,)"
                   R"("mos":4.2,"rxLossPct":0.1,"quality":"excellent"})"),
        round_trip("CallMediaInfo", sip::CallMediaInfo{"PCMU", 8000, std::nullopt},
                   R"({"codec":"PCMU","clockRate":8000,"transport":null})"),
        round_trip("RecordingEntry", sip::RecordingEntry{"a.wav", "/r/a.wav", 44, 1700000000},
                   R"({"name":"a.wav","path":"/r/a.wav","sizeBytes":44,"modifiedAt":1700000000})"),
        round_trip("TranscriptionEvent", event,
                   R"({"type":"partial","text":"ola","isFinal":false,"message":null,"progress":0.5,)"
                   R"("supported":null,"locales":["pt-BR","en-US"],"speaker":null})"),
        round_trip("LogEntry", logs::LogEntry{18446744073709551615u, "WARN", "t", "m"},
                   R"({"level":"WARN","message":"m","target":"t","timestampMs":18446744073709551615})"),
        round_trip("AppInfo", api::AppInfo{"d", "n", "v"}, R"({"description":"d","name":"n","version":"v"})"),
        round_trip("SystemInfo", api::SystemInfo{"linux", "x86_64", "1"},
                   R"({"os":"linux","arch":"x86_64","app_version":"1"})"),
        round_trip("BundleResult", api::BundleResult{"/b.zip", 10, 7}, R"({"path":"/b.zip","bytes":10,"files":7})"),
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.written(), c.expected) << c.record;
        EXPECT_EQ(c.rewritten(), c.expected) << c.record;
    }
}

TEST(RecordCodecs, FloatsAreShortAndNonFiniteNumbersAreNull) {
    sip::TranscriptionEvent event;
    event.progress = std::nan("");
    EXPECT_TRUE(Codec<sip::TranscriptionEvent>::encode(event)["progress"].is_null());
    event.progress = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(Codec<sip::TranscriptionEvent>::encode(event)["progress"].is_null());
    sip::StreamStats stats;
    stats.mos = std::numeric_limits<float>::quiet_NaN();
    stats.rx_loss_pct = 1.0f / 3.0f;
    const auto written = Codec<sip::StreamStats>::encode(stats);
    EXPECT_TRUE(written["mos"].is_null());
    EXPECT_EQ(written["rxLossPct"].dump(), "0.33333334");
}

// --- Refused ---------------------------------------------------------------

struct Refusal {
    std::string record;
    std::function<std::string(const Json&)> read;  // "" when accepted
    Json given;
    std::string error;
};

template <class T>
std::function<std::string(const Json&)> reader() {
    return [](const Json& value) {
        auto read = Codec<T>::decode(value);
        return read ? std::string() : read.message();
    };
}

Json input() {
    return Json::parse(R"({"id":"a","displayName":"D","sipUser":"u","sipDomain":"d","transport":"UDP","port":5060,)"
                       R"("registerOnStart":true})");
}
Json input_with(const char* key, Json value) {
    Json v = input();
    v[key] = std::move(value);
    return v;
}
Json input_without(const char* key) {
    Json v = input();
    v.erase(key);
    return v;
}
Json config_with(const char* key, Json value) {
    Json v = Json::parse(R"({"id":"a","displayName":"","sipUser":"u","sipDomain":"d"})");
    if (key) v[key] = std::move(value);
    return v;
}

// File bytes: an array of numbers for the headless host, padded base64
// text for the page's transports, at every remainder of three.
TEST(RecordCodecs, FileBytesAreNumbersOrBase64ByTransport) {
    using api::FileBytes;
    const std::pair<std::vector<std::uint8_t>, std::string> table[] = {
        {{}, ""},
        {{'R'}, "Ug=="},
        {{'R', 'I'}, "Ukk="},
        {{'R', 'I', 'F'}, "UklG"},
        {{0x00, 0xFF, 0xFE, 0x80}, "AP/+gA=="},
    };
    for (const auto& [bytes, text] : table) {
        EXPECT_EQ(Codec<FileBytes>::encode(FileBytes{bytes, true}), api::OJson(text)) << text;
        EXPECT_EQ(Codec<FileBytes>::encode(FileBytes{bytes, false}).size(), bytes.size()) << text;
    }
    EXPECT_EQ(Codec<FileBytes>::encode(FileBytes{{0, 255}, false}).dump(), "[0,255]");
    EXPECT_EQ(Codec<FileBytes>::ts_type(), "number[]");
}

TEST(RecordCodecs, ReadersRefuseWithTheFirstFailingFieldsText) {
    const auto account_input = reader<database::AccountInput>();
    const auto config = reader<database::AccountConfig>();
    const auto contact = reader<database::Contact>();
    const auto softkey = reader<database::Softkey>();
    const auto stats = reader<sip::StreamStats>();
    const std::vector<Refusal> cases = {
        // The account form's input: every required member, an i32 port, optional texts.
        {"AccountInput", account_input, "acc", "invalid type: string \"acc\", expected struct AccountInput"},
        {"AccountInput", account_input, Json::parse(R"({"id":"a"})"), "missing field `displayName`"},
        {"AccountInput", account_input, input_without("port"), "missing field `port`"},
        {"AccountInput", account_input, input_with("port", "5060"), "invalid type: string \"5060\", expected i32"},
        {"AccountInput", account_input, input_with("port", 2147483648LL),
         "invalid value: integer `2147483648`, expected i32"},
        {"AccountInput", account_input, input_with("port", -2147483649LL),
         "invalid value: integer `-2147483649`, expected i32"},
        {"AccountInput", account_input, input_with("transport", nullptr), "invalid type: null, expected a string"},
        {"AccountInput", account_input, input_with("authUser", 7), "invalid type: integer `7`, expected a string"},
        {"AccountInput", account_input, input_with("sipPassword", nullptr), ""},
        {"AccountInput", account_input, input_with("other", Json::array()), ""},
        // Strictly in table order: a missing name comes before a later wrong value.
        {"AccountInput", account_input, Json::parse(R"({"displayName":"D","port":"x"})"), "missing field `id`"},
        // The engine's account: defaults for what is absent, but no null for them.
        {"AccountConfig", config, config_with(nullptr, nullptr), ""},
        {"AccountConfig", config, config_with("port", nullptr), "invalid type: null, expected u16"},
        {"AccountConfig", config, config_with("port", 65536), "invalid value: integer `65536`, expected u16"},
        {"AccountConfig", config, config_with("srtpMode", nullptr), "invalid type: null, expected a string"},
        {"AccountConfig", config, config_with("sipPassword", nullptr), ""},
        {"AccountConfig", config, Json::parse(R"({"id":"a","sipUser":"u","sipDomain":"d"})"),
         "missing field `displayName`"},
        // A contact's wrong value wins over a missing field met earlier.
        {"Contact", contact, Json::parse(R"({"isProvisioned":false,"blfEnabled":false,"source":"local","name":5})"),
         "invalid type: integer `5`, expected a string"},
        {"Contact", contact, Json::parse(R"({"name":"n","phone":4000})"),
         "invalid type: integer `4000`, expected a string"},
        {"Contact", contact, Json::parse(R"({"name":"n"})"), "missing field `id`"},
        {"Contact", contact, nullptr, "invalid type: null, expected struct Contact"},
        // A softkey reads in table order, 32-bit integers only.
        {"Softkey", softkey, Json::parse(R"({"position":"x","isActive":true})"), "missing field `id`"},
        {"Softkey", softkey, Json::parse(R"({"id":1.5,"position":1,"isActive":true})"),
         "invalid type: floating point `1.5`, expected i32"},
        {"Softkey", softkey, Json::parse(R"({"id":1,"position":1,"isActive":true,"icon":false})"),
         "invalid type: boolean `false`, expected a string"},
        {"Softkey", softkey, Json::parse(R"({"id":1,"position":1,"isActive":null})"),
         "invalid type: null, expected a boolean"},
        // Members of a held struct are read with their own kinds.
        {"StreamStats", stats, Json::parse(R"({"codec":null,"rxPackets":-1})"),
         "invalid value: integer `-1`, expected u32"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.given), c.error) << c.record << " " << c.given.dump();
}

TEST(RecordCodecs, ReadsTheFieldsIntoTheirMembers) {
    auto config = Codec<database::AccountConfig>::decode(Json::parse(
        R"({"id":"a","displayName":"D","sipUser":"u","sipDomain":"d","sipPassword":null,"authUser":"au",)"
        R"("port":5061,"passwordIsHa1":true})"));
    ASSERT_TRUE(config) << config.message();
    EXPECT_EQ(config->display_name, "D");
    EXPECT_EQ(config->sip_password, std::nullopt);
    EXPECT_EQ(config->auth_user, "au");
    EXPECT_EQ(config->transport, "UDP");
    EXPECT_EQ(config->port, 5061);
    EXPECT_EQ(config->srtp_mode, "disabled");
    EXPECT_TRUE(config->password_is_ha1);

    auto in = Codec<database::AccountInput>::decode(input_with("srtpMode", "optional"));
    ASSERT_TRUE(in) << in.message();
    EXPECT_EQ(in->port, 5060);
    EXPECT_EQ(in->srtp_mode, "optional");
    EXPECT_EQ(in->sip_password, std::nullopt);

    // A list fails with its first refused element's text.
    auto listed = Codec<std::vector<database::Softkey>>::decode(
        Json::parse(R"([{"id":1,"position":1,"isActive":true},{"id":2,"position":1}])"));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.message(), "missing field `isActive`");
}

// --- TypeScript ------------------------------------------------------------

TEST(RecordCodecs, TypeScriptInterfacesFollowTheTables) {
    EXPECT_EQ(Codec<database::Contact>::ts_type(), "Contact");
    EXPECT_EQ(Codec<std::vector<database::Contact>>::ts_type(), "Contact[]");
    // Only read: what the reader does not require may be left out.
    EXPECT_EQ(Codec<database::AccountInput>::ts_interface(),
              "export interface AccountInput {\n"
              "  id: string;\n  displayName: string;\n  sipUser: string;\n  sipDomain: string;\n"
              "  sipPassword?: string | null;\n  authUser?: string | null;\n  outboundProxy?: string | null;\n"
              "  transport: Transport;\n  port: number;\n  registerOnStart: boolean;\n  srtpMode?: SrtpMode | null;\n"
              "  voicemailNumber?: string | null;\n  voicemailUri?: string | null;\n  pickupPrefix?: string | null;\n"
              "}\n");
    // Read and written, but the page only writes it: what has a default may be left out, and a
    // defaulted member, unlike an optional one, is never null.
    EXPECT_EQ(Codec<database::AccountConfig>::ts_interface(),
              "export interface AccountConfig {\n"
              "  id: string;\n  displayName: string;\n  sipUser: string;\n  sipDomain: string;\n"
              "  sipPassword?: string | null;\n  authUser?: string | null;\n  outboundProxy?: string | null;\n"
              "  transport?: Transport;\n  port?: number;\n  registerOnStart?: boolean;\n  srtpMode?: SrtpMode;\n"
              "  passwordIsHa1?: boolean;\n  voicemailUri?: string | null;\n  pickupPrefix?: string | null;\n"
              "}\n");
    // Written: every key is there, an absent value as null.
    EXPECT_EQ(Codec<sip::TranscriptionEvent>::ts_interface(),
              "export interface TranscriptionEvent {\n"
              "  type: string;\n  text: string | null;\n  isFinal: boolean | null;\n  message: string | null;\n"
              "  progress: number | null;\n  supported: boolean | null;\n  locales: string[] | null;\n"
              "  speaker: string | null;\n"
              "}\n");

    const std::string all = api::record_ts_declarations();
    for (const char* name : {"AccountInput", "AccountRecord", "AccountConfig", "Contact", "CallHistoryEntry",
                             "Softkey", "BlfEntry", "SipTraceEntry", "AudioDevice", "StreamStats", "CallMediaInfo",
                             "RecordingEntry", "TranscriptionEvent", "LogEntry", "AppInfo", "SystemInfo",
                             "BundleResult"}) {
        const std::string head = std::string("export interface ") + name + " {\n";
        const auto at = all.find(head);
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_EQ(all.find(head, at + 1), std::string::npos) << name;
    }
    EXPECT_NE(all.find("  rxJitterMeanUs: number;\n  rxJitterMaxUs: number;\n"), std::string::npos);
    EXPECT_NE(all.find("  passwordIsHa1?: boolean;\n"), std::string::npos);
    EXPECT_NE(all.find("export interface ExportDocument {\n  contacts: Contact[];\n"), std::string::npos);
}

}  // namespace
