// The one settings writer: the guards each origin passes, and a pair checked
// together checked against what will stand beside it whoever writes.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/settings.h"
#include "database/statement.h"
#include "database/settings_table.h"
#include "sip/settings_writer.h"
#include "support/store_fixture.h"

namespace {

using Kind = sip::SettingRefusal::Kind;
using sip::SettingOrigin;

class SettingsWriter : public testsupport::StoreTest {
protected:
    std::optional<std::string> stored(std::string_view key) {
        auto value = database::settings::get_value(key, db());
        EXPECT_TRUE(value) << value.message();
        return value ? *value : std::nullopt;
    }
};

TEST_F(SettingsWriter, EachEndOfTheRangeIsCheckedAgainstTheOtherAsItWillBeStored) {
    struct Case {
        const char* what;
        SettingOrigin origin;
        bool max_pinned;
        std::optional<std::string> min, max;
        std::optional<Kind> min_refused, max_refused;
        std::string stored_min, stored_max;
    };
    const Case cases[] = {
        {"a range moved whole", SettingOrigin::Import, false, "30000", "30010", {}, {}, "30000", "30010"},
        {"a pair inverted, though each end alone would go", SettingOrigin::Import, false, "15000", "12000",
         Kind::Check, Kind::Check, "10000", "20000"},
        {"an end that is no port takes the other down", SettingOrigin::Import, false, "30000", "x", Kind::Check,
         Kind::Check, "10000", "20000"},
        {"an end the import may not write", SettingOrigin::Import, true, "30000", "40000", Kind::Check, Kind::Managed,
         "10000", "20000"},
        {"the document that pins it writes it", SettingOrigin::Provisioning, true, "30000", "40000", {}, {}, "30000",
         "40000"},
        {"an end of no setting's type", SettingOrigin::Provisioning, false, std::nullopt, "9000", Kind::NoText,
         Kind::Check, "10000", "20000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(database::settings::set_value(database::keys::kNetRtpMin, "10000", db()));
        ASSERT_TRUE(database::settings::set_value(database::keys::kNetRtpMax, "20000", db()));
        ASSERT_TRUE(database::settings::set_value(
            database::keys::kProvConfig, c.max_pinned ? R"({"managed_settings":{"net.rtpMax":20000}})" : "{}", db()));

        const auto written = sip::write_settings(
            {{std::string(database::keys::kNetRtpMin), c.min}, {std::string(database::keys::kNetRtpMax), c.max}},
            c.origin, db(), nullptr);
        ASSERT_EQ(written.size(), 2u);
        const auto kind = [](const sip::SettingWritten& w) { return w ? std::nullopt : std::optional(w.error().kind); };
        EXPECT_EQ(kind(written[0]), c.min_refused);
        EXPECT_EQ(kind(written[1]), c.max_refused);
        EXPECT_EQ(stored(database::keys::kNetRtpMin), c.stored_min);
        EXPECT_EQ(stored(database::keys::kNetRtpMax), c.stored_max);
    }
}

TEST_F(SettingsWriter, APairTheStoreRefusesHalfWayIsStoredNeitherEnd) {
    ASSERT_TRUE(database::settings::set_value(database::keys::kNetRtpMin, "10000", db()));
    ASSERT_TRUE(database::settings::set_value(database::keys::kNetRtpMax, "20000", db()));
    // The file refuses the second end only, as a full disk could.
    ASSERT_TRUE(db().locked([](sqlite3* connection) {
        return database::exec_batch(connection,
                                    "CREATE TRIGGER refuse_rtp_max BEFORE UPDATE ON settings WHEN NEW.key = 'net.rtpMax' "
                                    "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }));

    const auto written = sip::write_settings({{std::string(database::keys::kNetRtpMin), "30000"},
                                              {std::string(database::keys::kNetRtpMax), "30010"}},
                                             SettingOrigin::Import, db(), nullptr);
    ASSERT_EQ(written.size(), 2u);
    for (const auto& w : written) {
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().kind, Kind::Store);
        EXPECT_NE(w.error().text.find("disk full"), std::string::npos) << w.error().text;
    }
    EXPECT_EQ(stored(database::keys::kNetRtpMin), "10000");
    EXPECT_EQ(stored(database::keys::kNetRtpMax), "20000");

    // The connection is left out of any transaction, so the next write goes.
    EXPECT_TRUE(sip::write_setting(database::keys::kNetRtpMin, "11000", SettingOrigin::Import, db(), nullptr));
    EXPECT_EQ(stored(database::keys::kNetRtpMin), "11000");
}

TEST_F(SettingsWriter, TheNamespaceGuardsComeFirstAndSpeakTheCommandsTexts) {
    ASSERT_TRUE(database::settings::set_value(database::keys::kProvConfig, R"({"managed_settings":{"audio.ec":true}})",
                                              db()));
    const auto reserved = sip::write_settings({{"prov.url", std::nullopt}}, SettingOrigin::Provisioning, db(), nullptr);
    ASSERT_FALSE(reserved.front());
    EXPECT_EQ(reserved.front().error().kind, Kind::Reserved);
    EXPECT_EQ(reserved.front().error().text, "setting key 'prov.url' is reserved");

    const auto managed = sip::write_setting("audio.ec", "false", SettingOrigin::User, db(), nullptr);
    ASSERT_FALSE(managed);
    EXPECT_EQ(managed.error().kind, Kind::Managed);
    EXPECT_EQ(managed.error().text, "setting 'audio.ec' is managed by provisioning");
    EXPECT_EQ(stored("audio.ec"), std::nullopt);

    // A key of no row has nothing to check or apply, and no engine answers nothing.
    const auto plain = sip::write_setting("ui.own", "\"x\"", SettingOrigin::User, db(), nullptr);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, std::nullopt);
    EXPECT_EQ(stored("ui.own"), "\"x\"");
}

}  // namespace
