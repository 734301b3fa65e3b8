// The shell's self-contained rules: the crash class, the brand scheme,
// deep-link URLs, the desktop entries, the framework grants, the two
// start-up settings of the main window, its first frame and the lock that
// keeps one program per data folder.

#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "common/fatal_stop.h"
#include "common/log.h"
#include "database/accounts.h"
#include "database/database.h"
#include "database/settings.h"
#include "sip/audio_devices.h"
#include "shell/brand_scheme.h"
#include "shell/crash_report.h"
#include "shell/deep_link.h"
#include "shell/glib_log.h"
#include "shell/instance_lock.h"
#include "shell/desktop_entry.h"
#include "shell/first_frame.h"
#include "shell/framework_grants.h"
#include "shell/manifest.h"
#include "shell/window_settings.h"
#include "support/address_space.h"
#include "support/fake_stack.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

// The word ends at a colon or an opening parenthesis as well as at a blank, so "state() called"
// gives "state", while the hyphen in "deep-link" stays. Blanks beyond ASCII count too, and a
// message that starts with one has an empty class, as an empty message has.
TEST(CrashClass, IsTheFirstWordOfTheMessage) {
    // A run with no blank in it shows the length cap: of the 100 letters 64 are kept.
    const std::string hundred(100, 'a');
    const struct {
        std::string message, expected;
    } cases[] = {
        {"database not initialized", "database"},
        {"state() called before manage() for {}", "state"},
        {"deep-link: registered URL schemes", "deep-link"},
        {" leading blank", ""},
        {"no\u00A0break", "no"},
        {"ideographic\u3000space", "ideographic"},
        {"tab\tsplits", "tab"},
        {hundred, std::string(64, 'a')},
        {shell::kNonStringFailure, "non-string"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::crash_class(c.message), c.expected) << c.message;

    // 70 two-byte characters: cut after 64 characters, never inside one.
    std::string wide;
    // Each of these characters takes two bytes in UTF-8, so the text is 140 bytes long and its
    // first 64 characters fill 128 bytes. A cap counted in bytes would keep only 32 of them.
    for (int i = 0; i < 70; ++i) wide += "\u00e9";
    EXPECT_EQ(shell::crash_class(wide), wide.substr(0, 128));
}

// Events from separate calls add up in the spool and come back in the order they were written.
// Taking them empties the spool, so the second take finds nothing and no event is handed out
// twice.
TEST(CrashSpool, KeepsEventsUntilTheNextStartTakesThem) {
    testsupport::TempDir tmp;
    const auto spool = shell::crash_spool_path(tmp.path());
    // The class is cut from the message by the rule tested above: "boom: now" leaves "boom", and
    // the rest of the message does not reach the event.
    shell::spool_crash_event(spool, shell::crash_properties("boom: now", "src/a.cpp:12"));
    shell::spool_crash_event(spool, shell::crash_properties("second", "src/b.cpp:3"));
    const auto events = shell::take_spooled_crash_events(spool);
    ASSERT_EQ(events.size(), 2u);
    // ordered_json keeps the order in which keys were put in, so comparing the dumped text also
    // fixes that the class comes before the location.
    EXPECT_EQ(events[0].dump(), R"({"class":"boom","location":"src/a.cpp:12"})");
    EXPECT_TRUE(shell::take_spooled_crash_events(spool).empty());
}

namespace {

// The death tests' children are new runs of this program: they find the
// parent's spool through the environment, the parent reads it afterwards.
class CrashReporting : public ::testing::Test {
protected:
    static constexpr const char* kSpoolVariable = "ORLENTIC_TEST_CRASH_SPOOL";

    // Runs in the parent and again in each child. The parent finds no variable, picks a path in
    // its own folder and exports it; the child inherits the variable and so writes to the parent's
    // spool, although its own tmp_ is another folder.
    void SetUp() override {
        // In this style the child starts the program afresh and runs the test up to its death
        // statement, instead of going on from a bare fork. It has to be set before the first
        // EXPECT_EXIT or EXPECT_DEATH of the test.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char* inherited = std::getenv(kSpoolVariable)) {
            spool_ = inherited;
        } else {
            spool_ = shell::crash_spool_path(tmp_.path());
            ::setenv(kSpoolVariable, spool_.c_str(), 1);
        }
    }
    // If the variable stayed set, the next test in this process would take the inherited branch
    // and use a path in a folder that belonged to this one.
    void TearDown() override { ::unsetenv(kSpoolVariable); }

    // Reading also empties the spool, so a test calls this once after the child has ended and
    // keeps the result.
    std::vector<nlohmann::ordered_json> crashes() { return shell::take_spooled_crash_events(spool_); }

    testsupport::TempDir tmp_;
    std::filesystem::path spool_;
};

// The call has to stay on the line right above the constant, which is worked out as __LINE__ - 1.
// A line put between them would make the expected location wrong.
void use_the_store_before_it_opens() { (void)database::instance(); }
constexpr int kStoreUseLine = __LINE__ - 1;

}  // namespace

// The pattern is anchored at both ends, so the message and its line end must be all that the child
// writes to stderr. Reporting is installed first because the event is spooled on the way out of
// the fatal stop.
TEST_F(CrashReporting, AStoreUsedBeforeItOpensStopsWithACrashEventFromTheCaller) {
    EXPECT_EXIT(
        {
            shell::install_crash_reporting(spool_);
            use_the_store_before_it_opens();
        },
        ::testing::ExitedWithCode(orl::kFatalExitStatus), "^database not initialized\n$");
    const auto events = crashes();
    ASSERT_EQ(events.size(), 1u);
    // The location is the line of the call in this file, not one inside the database code, and its
    // path starts at the source root.
    EXPECT_EQ(events[0].dump(), nlohmann::ordered_json({{"class", "database"},
                                                        {"location", "core/tests/shell_pieces_test.cpp:" +
                                                                         std::to_string(kStoreUseLine)}})
                                    .dump());
}

// The cap on the address space comes last in the child, after the store and the engine are up, so
// that the poller's thread is what runs short of room for its stack. The limit ends with the child
// and does not touch the parent.
TEST_F(CrashReporting, AThreadThatCannotStartStopsWithACrashEventFromItsPlace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs address space of its own";
#endif
    EXPECT_EXIT(
        {
            shell::install_crash_reporting(spool_);
            auto store = database::Database::open_and_upgrade(tmp_.path() / "orlentic.db");
            if (!store) std::abort();
            sip::EngineOptions options;
            options.make_stack = [] { return std::make_unique<sipstack::FakeStack>(); };
            sip::Engine engine(nullptr, **store, options);
            (void)testsupport::cap_address_space_near_current_use();
            sip::start_audio_level_poller(engine);
        },
        ::testing::ExitedWithCode(orl::kFatalExitStatus), "failed to spawn thread");
    const auto events = crashes();
    ASSERT_EQ(events.size(), 1u);
    // "failed" is the first word of "failed to spawn thread".
    EXPECT_EQ(events[0]["class"], "failed");
    // Only the file is fixed here. The line number may be any, so that edits to the poller's
    // source do not break the test.
    EXPECT_TRUE(std::regex_match(events[0]["location"].get<std::string>(),
                                 std::regex("core/src/sip/audio_level_poller\\.cpp:[0-9]+")))
        << events[0].dump();
}

// An exception that leaves a thread's function ends in std::terminate, so join() never returns
// here. EXPECT_DEATH accepts any end but a clean exit, where the tests above ask for one exact
// status. No source line is known for such an end, hence "unknown:0".
TEST_F(CrashReporting, AnExceptionNothingCaughtLeavesItsEventAndEndsAsBefore) {
    EXPECT_DEATH(
        {
            shell::install_crash_reporting(spool_);
            std::thread([] { throw std::runtime_error("worker: gave up"); }).join();
        },
        "worker: gave up");
    const auto events = crashes();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), R"({"class":"worker","location":"unknown:0"})");
}

TEST_F(CrashReporting, NothingIsReportedBeforeItIsInstalled) {
    // The child never installs the reporting. The stop still prints its message and exits with the
    // same status, but the spool stays empty, and reading a spool that was never written gives no
    // events.
    EXPECT_EXIT(orl::fatal_stop("tray init: no host"), ::testing::ExitedWithCode(orl::kFatalExitStatus),
                "^tray init: no host\n$");
    EXPECT_TRUE(crashes().empty());
}

// What GLib and the libraries on it (GTK, WebKit) log reaches the ring
// under its domain, filtered by the process level like any other line.
TEST(GlibLog, LibraryMessagesReachTheRingUnderTheirDomain) {
    logs::init();
    shell::route_glib_log();
    shell::route_glib_log();  // a second call must not replace (GLib would abort)
    // The list at the end is compared whole, so whatever was logged up to here has to go first.
    logs::clear_log_buffer();
    // g_log and g_log_structured are two ways into GLib's logging, and lines from both have to
    // arrive with their arguments already formatted.
    g_log("Gtk", G_LOG_LEVEL_WARNING, "theme %s not found", "Adwaita-x");
    g_log_structured("WebKit", G_LOG_LEVEL_MESSAGE, "MESSAGE", "page %d ready", 1);
    // A message without a domain is filed under "glib", and GLib's CRITICAL becomes ERROR, as the
    // expected list shows.
    g_log(nullptr, G_LOG_LEVEL_CRITICAL, "assertion failed");
    // The level in force when the message is logged decides: this one is dropped for good and does
    // not turn up after the switch to Debug below.
    g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "hidden at the Info level");
    logs::set_max_level(logs::Level::Debug);
    g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "shown at the Debug level");
    // The level belongs to the whole process, so it is put back for the tests that run after this
    // one.
    logs::set_max_level(logs::Level::Info);

    std::vector<std::string> lines;
    for (const auto& e : logs::snapshot_logs()) lines.push_back(e.level + " " + e.target + " " + e.message);
    EXPECT_EQ(lines, (std::vector<std::string>{"WARN Gtk theme Adwaita-x not found", "INFO WebKit page 1 ready",
                                               "ERROR glib assertion failed", "DEBUG GLib-GIO shown at the Debug level"}));
}

TEST(BrandScheme, ServesTheLogoAndItsLightVariantOnTheirPathsOnly) {
    // The first byte is above 0x7f, so the comparison also shows that the picture's bytes pass
    // through unchanged.
    const std::string logo = "\x89PNG-bytes";
    const std::string light = "\x89PNG-light";
    const auto a = shell::brand_response("/logo", logo, light);
    // The name with its ending gives the same answer as the one without, headers included.
    const auto b = shell::brand_response("/logo.png", logo, light);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, logo);
    EXPECT_EQ(a.body, b.body);
    EXPECT_EQ(a.headers, b.headers);
    ASSERT_EQ(a.headers.size(), 2u);
    EXPECT_EQ(a.headers[0], (std::pair<std::string, std::string>{"Content-Type", "image/png"}));
    // The age is in seconds and makes 365 days. With "immutable" the page may keep the picture all
    // that time without asking again.
    EXPECT_EQ(a.headers[1].second, "public, max-age=31536000, immutable");
    // Paths are matched whole and by case: another ending, a slash behind or one more letter is
    // enough for a 404, which carries neither body nor headers.
    for (const char* path : {"/", "", "/LOGO", "/logo/", "/logo.jpg", "/logos"}) {
        const auto r = shell::brand_response(path, logo, light);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_TRUE(r.body.empty() && r.headers.empty()) << path;
    }
    for (const char* path : {"/logo-light", "/logo-light.png"}) EXPECT_EQ(shell::brand_response(path, logo, light).body, light);
    // A known path whose picture is empty is a 500, not a 404. Only the picture asked for counts,
    // so having the other one does not help.
    EXPECT_EQ(shell::brand_response("/logo", "", light).status, 500);
    EXPECT_EQ(shell::brand_response("/logo-light", logo, "").status, 500);
}

TEST(DeepLink, OnlyOneUrlOfTheProgramsSchemesIsHandedOver) {
    using Args = std::vector<std::string>;
    // The first argument is the program's own name, so a URL is taken only from a list of exactly
    // two; with two URLs neither is used. The scheme comes back in lower case. In the third row
    // the outer blanks and the inner tab go but the inner space stays: "tel:+55 11" and "5555"
    // join to "tel:+55 115555".
    const struct {
        Args args;
        std::optional<std::string> url;
    } cases[] = {
        {{"orlentic", "sip:1001"}, "sip:1001"},
        {{"orlentic", "SIPS:alice@example.com"}, "sips:alice@example.com"},
        {{"orlentic", " tel:+55 11\t5555\n"}, "tel:+55 115555"},
        {{"orlentic"}, std::nullopt},
        {{"orlentic", "sip:1001", "sip:1002"}, std::nullopt},
        {{"orlentic", "https://example.com"}, std::nullopt},
        {{"orlentic", "1001"}, std::nullopt},
        {{"orlentic", "sipx:1001"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The row with the program's name alone has no second argument to print, hence the check
        // on the size.
        EXPECT_EQ(shell::deep_link_from_args(c.args), c.url) << (c.args.size() > 1 ? c.args[1] : "(none)");
    }
}

TEST(DesktopEntry, ExecLineHandsBackThePathExactly) {
    // A path with nothing special in it is written bare; the space in the next one is what brings
    // the quotes.
    EXPECT_EQ(shell::quote_exec_argument("/usr/bin/orlentic"), "/usr/bin/orlentic");
    EXPECT_EQ(shell::quote_exec_argument("/opt/My Apps/orlentic"), "\"/opt/My Apps/orlentic\"");
    // A quoted backslash becomes four: quoting, then the value escaping.
    EXPECT_EQ(shell::quote_exec_argument("/opt/a\\b c"), "\"/opt/a\\\\\\\\b c\"");
    // The dollar sign, the backquote and the double quote each get a backslash from the quoting,
    // and the value escaping doubles it, so two stand before each of them.
    EXPECT_EQ(shell::quote_exec_argument("/opt/$x`y\""), "\"/opt/\\\\$x\\\\`y\\\\\"\"");
    // A percent sign starts a field code in an Exec line, so a literal one is doubled. It does not
    // call for quotes.
    EXPECT_EQ(shell::quote_exec_argument("/opt/100%"), "/opt/100%%");

    const auto entry = shell::launcher_entry_text("/opt/My Apps/orlentic");
    // The %u, which the desktop replaces with the URL, stands outside the quotes. The three
    // schemes below are the ones the deep-link test accepts.
    EXPECT_NE(entry.find("Exec=\"/opt/My Apps/orlentic\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/sip;x-scheme-handler/sips;x-scheme-handler/tel;\n"),
              std::string::npos);
    // The line end right after the path shows that the autostart entry has no %u: a start at login
    // brings no URL.
    EXPECT_NE(shell::autostart_entry_text("/usr/bin/orlentic").find("Exec=/usr/bin/orlentic\n"), std::string::npos);
}

// A grant needs all three inputs to agree. The same set_size is given to "main", refused to
// "other", and refused to "main" again once the last argument is false.
TEST(FrameworkGrants, FollowTheWindowAndTheOrigin) {
    EXPECT_TRUE(shell::framework_command_granted("plugin:window|set_size", "main", true));
    EXPECT_TRUE(shell::framework_command_granted("plugin:window|close", "floating-call", true));
    EXPECT_TRUE(shell::framework_command_granted("plugin:dialog|save", "main", true));
    EXPECT_TRUE(shell::framework_command_granted("plugin:window|start_dragging", "main", true));
    EXPECT_FALSE(shell::framework_command_granted("plugin:window|set_size", "other", true));
    EXPECT_FALSE(shell::framework_command_granted("plugin:window|set_size", "main", false));
    // Grants go by the whole command, not by its plugin: "main" may close or drag its window yet
    // not hide or maximize it.
    for (const char* key : {"plugin:window|maximize", "plugin:window|minimize", "plugin:window|hide",
                            "plugin:shell|execute", "plugin:fs|read_file"})
        EXPECT_FALSE(shell::framework_command_granted(key, "main", true)) << key;

    for (const char* url : {"https://example.com/x", "http://a", "mailto:a@b", "tel:1", "sip:1", "sips:1"})
        EXPECT_TRUE(shell::shell_open_allowed(url)) << url;
    for (const char* url : {"ftp://example.com", "file:///etc/passwd", "javascript:alert(1)", "", "https://a b",
                            "https://a\nb", "https://a\tb", "sip:1\x7f", " https://a", "HTTPS://a"})
        EXPECT_FALSE(shell::shell_open_allowed(url)) << url;
}

TEST(Manifest, PolicyHoldsItsDirectivesInOrder) {
    const auto csp = shell::manifest::content_security_policy();
    // rfind with position 0 can match only at the very start, so this is a prefix test. It stops
    // after "connect-src " and leaves that directive's sources open.
    EXPECT_EQ(csp.rfind("default-src 'self' ipc: http://ipc.localhost; script-src 'self'; connect-src ", 0), 0u);
    EXPECT_NE(csp.find("img-src 'self' data: blob: asset: http://asset.localhost https://asset.localhost brand: "
                       "http://brand.localhost https://brand.localhost; "),
              std::string::npos);
    EXPECT_NE(csp.find("; object-src 'none'; frame-ancestors 'none'; base-uri 'self'; form-action 'none'"),
              std::string::npos);
}

class StartSettingsTest : public testsupport::StoreTest {};

TEST_F(StartSettingsTest, OnlyTheExactTextTrueCounts) {
    // With nothing stored the two settings differ: closing to the tray is on, starting minimized
    // is off.
    EXPECT_TRUE(shell::read_start_settings(db()).minimize_to_tray);
    EXPECT_FALSE(shell::read_start_settings(db()).start_minimized);
    const struct {
        const char* stored;
        bool expected;
    } cases[] = {{"true", true}, {"false", false}, {"1", false}, {"\"true\"", false}, {"TRUE", false}};
    for (const auto& c : cases) {
        // Each row overwrites both keys. The rows that expect false show that a stored value other
        // than the exact text turns even minimize_to_tray off, and does not fall back to its
        // default of true.
        ASSERT_TRUE(database::settings::set_value("sys.minimizeTray", c.stored, db()));
        ASSERT_TRUE(database::settings::set_value("sys.startMin", c.stored, db()));
        const auto s = shell::read_start_settings(db());
        EXPECT_EQ(s.minimize_to_tray, c.expected) << c.stored;
        EXPECT_EQ(s.start_minimized, c.expected) << c.stored;
    }
}

class FirstFrameTest : public testsupport::StoreTest {};

TEST_F(FirstFrameTest, FollowsTheStoredChoicesAndThePagesLanguage) {
    // Joins the three choices into one text, so that one comparison covers a whole row.
    const auto frame = [this](std::string_view locale) {
        const auto f = shell::read_first_frame(db(), locale);
        return f.layout + " " + f.theme + " " + f.language;
    };
    // Nothing stored: the page's own defaults, in the locale's texts.
    EXPECT_EQ(frame("pt_BR.UTF-8"), "expanded dark pt-BR");
    // The part before the country decides: "es_MX" gives "es" and "en_US" gives "en". Every other
    // row, from "C" and the empty text to French and even "pt_PT", ends at "pt-BR".
    const struct {
        const char* locale;
        const char* language;
    } locales[] = {{"en_US.UTF-8", "en"}, {"C", "pt-BR"}, {"", "pt-BR"}, {"POSIX", "pt-BR"}, {"es_MX.UTF-8", "es"},
                   {"pt_PT.UTF-8", "pt-BR"}, {"fr_FR.UTF-8", "pt-BR"}, {"de_DE@euro", "pt-BR"}};
    for (const auto& c : locales) EXPECT_EQ(shell::read_first_frame(db(), c.locale).language, c.language) << c.locale;

    // As the page stores them (JSON texts), or bare; anything else is no choice.
    const struct {
        // Case counts, and a text that merely contains a known word is not enough:
        // {"mode":"compact"} still gives "expanded". A lone quote mark, an empty text and an empty
        // JSON string are no choice either.
        const char* layout;
        const char* theme;
        const char* expected;
    } stored[] = {{"\"compact\"", "\"light\"", "compact light pt-BR"},
                  {"compact", "light", "compact light pt-BR"},
                  {"\"expanded\"", "\"dark\"", "expanded dark pt-BR"},
                  {"\"Compact\"", "\"sepia\"", "expanded dark pt-BR"},
                  {"", "\"\"", "expanded dark pt-BR"},
                  {"{\"mode\":\"compact\"}", "\"", "expanded dark pt-BR"}};
    for (const auto& c : stored) {
        ASSERT_TRUE(database::settings::set_value("layout.mode", c.layout, db()));
        ASSERT_TRUE(database::settings::set_value("app.theme", c.theme, db()));
        EXPECT_EQ(frame("pt_BR.UTF-8"), c.expected) << c.layout << " " << c.theme;
    }
    // A language chosen in the settings wins over the locale.
    ASSERT_TRUE(database::settings::set_value("appearance.lang", "\"es\"", db()));
    // The last row's layout and theme are still stored and count as no choice, which is why the
    // defaults show beside the chosen language.
    EXPECT_EQ(frame("en_US.UTF-8"), "expanded dark es");
    // An empty locale alone would give "pt-BR", so the "es" in the path comes from the stored
    // setting. The last part is "welcome" as long as no account is stored.
    EXPECT_EQ(shell::first_frame_asset(shell::read_first_frame(db(), "")), "/frames/expanded-dark-es-welcome.html");
    // With an account stored the window opens on the dialer.
    database::AccountRow row;
    row.id = "a1";
    row.display_name = "Ramal";
    row.sip_user = "1001";
    row.sip_domain = "pbx.example.com";
    row.transport = "UDP";
    row.port = 5060;
    ASSERT_TRUE(database::upsert_account(row, db()));
    // Only the last part of the path changes with the account; layout, theme and language stay as
    // they were.
    EXPECT_EQ(shell::first_frame_asset(shell::read_first_frame(db(), "")), "/frames/expanded-dark-es-dialer.html");
}

TEST(FirstFrame, GoesInsideTheRootWithTheThemesClass) {
    const std::string page =
        "<!doctype html>\n<html lang=\"pt-BR\">\n  <head><script type=\"module\" src=\"/assets/i.js\"></script>"
        "</head>\n  <body>\n    <div id=\"root\"></div>\n  </body>\n</html>\n";
    // A FirstFrame left at its defaults has the dark theme, so the html tag gains the class and
    // keeps the attribute it had.
    shell::FirstFrame dark;
    EXPECT_EQ(shell::with_first_frame(page, "<div data-layout=\"expanded\">x</div>", dark),
              "<!doctype html>\n<html class=\"dark\" lang=\"pt-BR\">\n  <head><script type=\"module\" "
              "src=\"/assets/i.js\"></script></head>\n  <body>\n    <div id=\"root\"><div "
              "data-layout=\"expanded\">x</div></div>\n  </body>\n</html>\n");
    shell::FirstFrame light;
    light.theme = "light";
    // Neither the page nor this frame has a class attribute, so finding none means that the light
    // theme added none.
    EXPECT_EQ(shell::with_first_frame(page, "<p>x</p>", light).find("class="), std::string::npos);
    EXPECT_NE(shell::with_first_frame(page, "<p>x</p>", light).find("<div id=\"root\"><p>x</p></div>"),
              std::string::npos);
    // A document without its root element (or with a frame already) is left as it is.
    for (const std::string other : {std::string("<html><body><main></main></body></html>"),
                                    std::string("<div id=\"root\"></div>"),
                                    shell::with_first_frame(page, "<p>x</p>", light)})
        EXPECT_EQ(shell::with_first_frame(other, "<p>y</p>", dark), other);
}

TEST(InstanceLock, OneHolderPerFolderTakesTheHandOversUntilItEnds) {
    testsupport::TempDir dir;
    // Without a holder the call comes back with false, which lets a start tell that it is the
    // first one.
    EXPECT_FALSE(shell::hand_over_to_running(dir.path(), {"orlentic"})) << "nobody listens yet";
    auto first = shell::InstanceLock::acquire(dir.path());
    // Two things are checked: the outer result says whether the attempt worked at all, the pointer
    // inside whether the lock was won. A folder held by someone else is a success with a null
    // pointer, as the second attempt shows.
    ASSERT_TRUE(first && *first) << (first ? "held already" : first.message());
    ASSERT_GE((*first)->socket_fd(), 0);
    // Both attempts come from the same process, and the second is refused all the same.
    auto second = shell::InstanceLock::acquire(dir.path());
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, nullptr) << "a second holder of the same folder";
    // The call returns at once when nobody is waiting, so the loop below has to ask again and
    // again.
    EXPECT_EQ((*first)->accept_hand_over(), std::nullopt) << "nothing is waiting";

    // Each argument comes over as it was, the empty one too.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"/usr/bin/orlentic", "sip:1001@example.com"},
                                                 std::vector<std::string>{"orlentic", "", "tel:+55 11 5555"}}) {
        bool delivered = false;
        // The hand-over reports whether it was taken, so it runs on a thread of its own while this
        // one accepts. delivered is read only after the join, so it needs no lock.
        std::thread start([&] { delivered = shell::hand_over_to_running(dir.path(), args); });
        std::optional<std::vector<std::string>> handed;
        (void)testsupport::wait_until("the second start's hand-over", std::chrono::seconds(5), [&] {
            handed = (*first)->accept_hand_over();
            return handed.has_value();
        });
        start.join();
        // If the wait runs out, handed is still empty and this comparison fails.
        EXPECT_EQ(handed, args);
        EXPECT_TRUE(delivered) << "the second start learns that it was taken";
    }

    // Destroys the lock itself and leaves the result around it in place. The socket file goes with
    // it, and the folder is free for the next holder.
    first->reset();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "instance.sock"));
    EXPECT_FALSE(shell::hand_over_to_running(dir.path(), {"orlentic"}));
    auto next = shell::InstanceLock::acquire(dir.path());
    ASSERT_TRUE(next);
    EXPECT_NE(*next, nullptr) << "the lock goes with its holder";
}
