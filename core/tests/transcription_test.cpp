#include <gtest/gtest.h>

#include "support/headless_process.h"
#include "support/temp_dir.h"

TEST(Transcription, RefusedWithTheSupportCheckEvent) {
    testsupport::TempDir tmp;
    testsupport::HeadlessProcess host({tmp.path()});
    for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"callId", "x"}, {"locale", "pt-BR"}}})
        EXPECT_EQ(host.request("transcription_start", args)["err"], "Transcription is only available on macOS");
    EXPECT_TRUE(host.request("transcription_stop").contains("ok"));
    EXPECT_TRUE(host.request("transcription_stop").contains("ok"));
    EXPECT_EQ(host.request("transcription_check_support")["ok"], nullptr);
    const auto payload = host.wait_event_text("transcription:event");
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload,
              R"({"type":"support_check","text":null,"isFinal":null,"message":"Transcription only available on macOS","progress":null,"supported":false,"locales":null,"speaker":null})");
    EXPECT_EQ(host.finish(), 0);
}
