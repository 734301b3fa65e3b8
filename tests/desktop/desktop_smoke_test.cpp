// The real program under a virtual display and a session bus of its own:
// its window, the embedded page and the bridge, single instance and deep
// links, close to tray and back, quit, and the fatal stop of a store that
// cannot open.

#include <fstream>

#include <nlohmann/json.hpp>
#include <thread>

#include <gtest/gtest.h>

#include "database/accounts.h"
#include "database/database.h"
#include "database/settings.h"
#include "desktop_probe.h"
#include "desktop_process.h"
#include "probe_head.h"
#include "support/temp_dir.h"

using namespace desktoptest;
using testsupport::TempDir;

TEST(Desktop, ShowsItsWindowWithTheEmbeddedPageAndAnswersTheBridge) {
    TempDir home;
    DesktopProcess program(home.path());
    const auto window = wait_window("Orlentic", true);
    ASSERT_TRUE(window) << program.stderr_text();
    EXPECT_EQ(window->width, 1200);
    EXPECT_EQ(window->height, 760);
    // The page reports the core's answer to its first invoke on its
    // console, which the web view writes to standard error.
    ASSERT_TRUE(program.wait_stderr("orlentic-page: ready {\"os\":\"linux\"")) << program.stderr_text()
                                                                               << program.stderr_text();
    EXPECT_NE(program.stderr_text().find("\"app_version\":\"0.9.6\""), std::string::npos);
    // The tray and the launcher entry follow once the page is drawn.
    EXPECT_TRUE(program.wait_stderr("[tray] created")) << program.stderr_text();
    EXPECT_TRUE(program.wait_stderr("deep-link: registered URL schemes")) << program.stderr_text();
    std::ifstream entry(home.path() / "data/applications/com.zentavir.orlentic.desktop");
    EXPECT_TRUE(entry.good());
    EXPECT_TRUE(program.wait_stderr("orlentic-page: look expanded dark")) << program.stderr_text();
    EXPECT_TRUE(save_screenshot(ORLENTIC_ARTIFACTS "/desktop-window.png"));
}

// A start like the last one finds its launcher entry and scheme handlers in
// place and writes none of them again.
TEST(Desktop, ASecondStartLeavesTheLauncherEntryAlone) {
    TempDir home;
    const auto entry = home.path() / "data/applications/com.zentavir.orlentic.desktop";
    {
        DesktopProcess first(home.path());
        ASSERT_TRUE(first.wait_stderr("deep-link: registered URL schemes")) << first.stderr_text();
    }
    const auto written = std::filesystem::last_write_time(entry);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DesktopProcess second(home.path());
    ASSERT_TRUE(second.wait_stderr("deep-link: URL schemes registered already")) << second.stderr_text();
    EXPECT_EQ(std::filesystem::last_write_time(entry), written);
}

// The program as it ships takes no configuration from the environment: the
// hooks through which the tests drive and follow the page are not in it.
TEST(Desktop, TheShippedProgramHasNoPageProbeNorConsole) {
    TempDir home;
    const auto probe = home.path() / "probe.js";
    std::ofstream(probe) << "console.log('orlentic-probe: ran');\n";
    DesktopProcess program(home.path(), {},
                           {{"ORLENTIC_PAGE_PROBE", probe.string()}, {"ORLENTIC_PAGE_CONSOLE", "1"}},
                           shipped_binary());
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    ASSERT_TRUE(program.wait_stderr("deep-link: registered URL schemes")) << program.stderr_text();
    // Long enough for the page to load and report itself, as it does on the
    // test window's console within a second.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::string out = program.stdout_text() + program.stderr_text();
    EXPECT_EQ(out.find("orlentic-probe"), std::string::npos) << out;
    EXPECT_EQ(out.find("page probe script"), std::string::npos) << out;
    EXPECT_EQ(out.find("orlentic-page:"), std::string::npos) << out;
}

TEST(Desktop, SecondStartHandsItsUrlToTheRunningProgramAndEnds) {
    TempDir home;
    DesktopProcess program(home.path());
    ASSERT_TRUE(program.wait_stderr("orlentic-page: ready")) << program.stderr_text();
    EXPECT_EQ(run_to_end(home.path(), {"sip:1001"}), 0);
    EXPECT_TRUE(program.wait_stderr("orlentic-page: deep-link [\"sip:1001\"]")) << program.stderr_text();
    // Another scheme only brings the window forward.
    EXPECT_EQ(run_to_end(home.path(), {"https://example.com"}), 0);
    EXPECT_EQ(program.stderr_text().find("example.com"), std::string::npos);
}

// Started where there is no session bus (a plain X session, a remote
// shell), a second start still finds the running program: it hands over its
// URL through the data folder's lock and ends before any window or store.
TEST(Desktop, WithoutASessionBusASecondStartIsRefusedAndHandsOverItsUrl) {
    TempDir home;
    const std::map<std::string, std::string> no_bus{
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()}};
    DesktopProcess program(home.path(), {}, no_bus);
    ASSERT_TRUE(program.wait_stderr("orlentic-page: ready")) << program.stderr_text();
    EXPECT_EQ(run_to_end(home.path(), {"sip:1001"}, std::chrono::seconds(30), no_bus), 0);
    std::ifstream second_log(home.path() / "second-stderr.log");
    const std::string second((std::istreambuf_iterator<char>(second_log)), std::istreambuf_iterator<char>());
    EXPECT_NE(second.find("handed over to the running program"), std::string::npos) << second;
    EXPECT_EQ(second.find("orlentic-page:"), std::string::npos) << "the second start opened a window:\n" << second;
    EXPECT_TRUE(program.wait_stderr("orlentic-page: deep-link [\"sip:1001\"]")) << program.stderr_text();
    EXPECT_FALSE(program.wait_exit(std::chrono::milliseconds(300))) << "the running program goes on";
}

TEST(Desktop, CloseHidesToTheTrayShowBringsItBackQuitEnds) {
    TrayHost tray;
    ASSERT_TRUE(tray.wait_owned());
    TempDir home;
    DesktopProcess program(home.path());
    auto window = wait_window("Orlentic", true);
    ASSERT_TRUE(window) << program.stderr_text();
    ASSERT_TRUE(program.wait_stderr("orlentic-page: ready"));
    ASSERT_TRUE(tray.wait_item()) << program.stderr_text();
    // The host sees the item before the program has its answer.
    ASSERT_TRUE(program.wait_stderr("[tray] host connected")) << program.stderr_text();

    request_close(window->id);
    ASSERT_TRUE(wait_window("Orlentic", false)) << program.stderr_text();
    EXPECT_FALSE(program.wait_exit(std::chrono::milliseconds(300)));

    ASSERT_TRUE(activate_action("show"));
    EXPECT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    EXPECT_TRUE(program.wait_stderr("[tray] menu: show"));

    ASSERT_TRUE(activate_action("quit"));
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_NE(program.stderr_text().find("[tray] menu: quit"), std::string::npos);
}

namespace {

// A page probe that says "orlentic-shot: live" once the page's own frame
// (not the one served with the document) is up, so that the page takes a
// close of the window from then on, and then runs `action`.
std::filesystem::path live_page_probe(const TempDir& home, const char* action = nullptr) {
    const auto probe = home.path() / "probe.js";
    std::ofstream(probe) << kProbeHead << R"(  await until(() => $('[data-layout]:not([data-first-frame]) [data-action="quit"]'), 'the live frame');
  console.log('orlentic-shot: live');
  )" << (action ? action : "") << "\n})();\n";
    return probe;
}

}  // namespace

// Without a tray host (a stock GNOME session) the window is the only way
// out: its quit button, Ctrl+Q and closing it each end the program.
TEST(Desktop, WithoutATrayHostTheWindowQuitsTheProgram) {
    const struct {
        const char* way;
        const char* action;  // run in the page once its own frame is up; none: the test closes the window
    } ways[] = {
        {"quit button", "$('[data-action=\"quit\"]').click();"},
        // The shortcuts come with the rest of the window once its first frame
        // is drawn: pressed until the program ends.
        {"Ctrl+Q", "for (;;) { window.dispatchEvent(new KeyboardEvent('keydown', { key: 'q', ctrlKey: true, bubbles: true })); await pause(500); }"},
        {"close", nullptr},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        TempDir home;
        DesktopProcess program(home.path(), {}, {{"ORLENTIC_PAGE_PROBE", live_page_probe(home, way.action).string()}});
        if (!way.action) {
            auto window = wait_window("Orlentic", true);
            ASSERT_TRUE(window) << program.stderr_text();
            ASSERT_TRUE(program.wait_stderr("orlentic-shot: live")) << program.stderr_text();
            request_close(window->id);
        }
        EXPECT_EQ(program.wait_exit(std::chrono::seconds(90)), 0) << program.stderr_text();
    }
}

// The window's first frame is the screen that follows: the welcome on a
// first start, the dialer once an account is stored; the page never draws
// another screen before it.
TEST(Desktop, TheFirstFrameDrawnIsTheScreenThatFollows) {
    const struct {
        bool account;
        const char* view;
    } starts[] = {{false, "welcome"}, {true, "home-expanded"}};
    for (const auto& start : starts) {
        SCOPED_TRACE(start.view);
        TempDir home;
        if (start.account) {
            const auto dir = home.path() / "data/com.zentavir.orlentic";
            std::filesystem::create_directories(dir);
            auto db = database::Database::open_and_upgrade(dir / "orlentic.db");
            ASSERT_TRUE(db) << db.message();
            database::AccountRow row;
            row.id = "a1";
            row.display_name = "Ramal 1001";
            row.sip_user = "1001";
            row.sip_domain = "127.0.0.1";
            row.transport = "UDP";
            row.port = 5060;
            ASSERT_TRUE(database::upsert_account(row, **db));
        }
        DesktopProcess program(home.path(), {}, {{"LANGUAGE", "pt_BR"}});
        ASSERT_TRUE(program.wait_stderr("orlentic-page: painted view ")) << program.stderr_text();
        const std::string out = program.stderr_text();
        // The document carried the frame, whether or not the window was on screen yet.
        EXPECT_NE(out.find(std::string("orlentic-page: served view ") + start.view + " "), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("orlentic-page: painted view ") + start.view), std::string::npos) << out;
    }
}

TEST(Desktop, StoreThatCannotOpenEndsTheStartWithTheDatabaseText) {
    TempDir home;
    // The data folder's place is taken by a file: nothing can be written.
    std::filesystem::create_directories(home.path() / "data");
    std::ofstream(home.path() / "data/com.zentavir.orlentic") << "not a folder";
    DesktopProcess program(home.path());
    EXPECT_EQ(program.wait_exit(), 101);
    EXPECT_NE(program.stderr_text().find("database init: "), std::string::npos) << program.stderr_text();
}

namespace {

void store_setting(const std::filesystem::path& home, const std::string& key, const std::string& value) {
    const auto dir = home / "data/com.zentavir.orlentic";
    std::filesystem::create_directories(dir);
    auto db = database::Database::open_and_upgrade(dir / "orlentic.db");
    ASSERT_TRUE(db) << db.message();
    ASSERT_TRUE(database::settings::set_value(key, value, **db));
}

}  // namespace

// A window started minimised paints no frame, and its page starts all the
// same: it does not wait for a first paint that never comes.
TEST(Desktop, AWindowStartedMinimisedRunsItsPage) {
    TempDir home;
    store_setting(home.path(), "sys.startMin", "true");
    const auto probe = home.path() / "probe.js";
    std::ofstream(probe) << kProbeHead << R"(  console.log('orlentic-shot: started ' + document.visibilityState);
  await until(() => $('[data-layout]:not([data-first-frame])'), 'the page drawn');
  console.log('orlentic-shot: drawn ' + document.visibilityState);
})();
)";
    DesktopProcess program(home.path(), {}, {{"ORLENTIC_PAGE_PROBE", probe.string()}});
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: drawn hidden")) << program.stderr_text();
    EXPECT_NE(program.stderr_text().find("orlentic-shot: started hidden"), std::string::npos) << program.stderr_text();
}

// The interface in the real web view: the expanded and the compact layout,
// each in the light and the dark theme, saved as screenshots to look at.
TEST(Desktop, DrawsBothLayoutsInBothThemes) {
    struct Look {
        std::string mode;
        std::string theme;
        int width;
        int height;
    };
    for (const Look& look : {Look{"expanded", "light", 1200, 760}, Look{"expanded", "dark", 1200, 760},
                             Look{"compact", "light", 480, 720}, Look{"compact", "dark", 480, 720}}) {
        SCOPED_TRACE(look.mode + " " + look.theme);
        TempDir home;
        store_setting(home.path(), "layout.mode", "\"" + look.mode + "\"");
        store_setting(home.path(), "app.theme", "\"" + look.theme + "\"");
        // Answered as on a first start, so that the analytics card covers nothing.
        store_setting(home.path(), "tel.enabled", "false");
        DesktopProcess program(home.path());
        ASSERT_TRUE(program.wait_stderr("orlentic-page: look " + look.mode + " " + look.theme))
            << program.stderr_text();
        // The document came with the frame in the stored look, and the page
        // drew no other look before it.
        const std::string text = program.stderr_text();
        EXPECT_NE(text.find("orlentic-page: served " + look.mode + " " + look.theme), std::string::npos) << text;
        EXPECT_EQ(text.find("orlentic-page: look "), text.find("orlentic-page: look " + look.mode + " " + look.theme))
            << text;
        ASSERT_TRUE(program.wait_stderr("orlentic-page: settled")) << program.stderr_text();
        // The layout sizes the window for itself.
        std::optional<TopLevel> window;
        (void)testsupport::wait_until("the window at the layout's size", std::chrono::seconds(10), [&] {
            window = find_window("Orlentic");
            return window && window->width == look.width && window->height == look.height;
        }, std::chrono::milliseconds(100));
        ASSERT_TRUE(window);
        EXPECT_EQ(window->width, look.width);
        EXPECT_EQ(window->height, look.height);
        EXPECT_TRUE(save_window_screenshot(window->id, std::string(ORLENTIC_ARTIFACTS) + "/desktop-" + look.mode +
                                                           "-" + look.theme + ".png"));
        EXPECT_EQ(program.stderr_text().find("render failed"), std::string::npos) << program.stderr_text();
    }
}

TEST(Desktop, StartMinimisedStaysHiddenUntilASecondStart) {
    TempDir home;
    store_setting(home.path(), "sys.startMin", "true");
    DesktopProcess program(home.path());
    ASSERT_TRUE(program.wait_stderr("deep-link: registered URL schemes")) << program.stderr_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto window = find_window("Orlentic");
    EXPECT_FALSE(window && window->viewable && window->width >= 380);
    EXPECT_EQ(run_to_end(home.path(), {}), 0);
    EXPECT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
}

TEST(Desktop, WithoutMinimizeToTrayCloseEndsTheProgram) {
    TempDir home;
    store_setting(home.path(), "sys.minimizeTray", "false");
    DesktopProcess program(home.path(), {}, {{"ORLENTIC_PAGE_PROBE", live_page_probe(home).string()}});
    auto window = wait_window("Orlentic", true);
    ASSERT_TRUE(window) << program.stderr_text();
    ASSERT_TRUE(program.wait_stderr("orlentic-shot: live")) << program.stderr_text();
    request_close(window->id);
    EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
}

// The same table of edge cases as the headless host and the browser test
// bridge answer, here through the web view's own bridge.
TEST(Desktop, BridgeAnswersTheDispatcherCasesWithPlainTexts) {
    std::ifstream in(ORLENTIC_DISPATCHER_CASES);
    const auto cases = nlohmann::json::parse(in);
    TempDir home;
    const auto probe = home.path() / "probe.js";
    std::ofstream(probe) << "(async () => {\n  const cases = " << cases.dump() << ";\n"
                         << R"(  const out = [];
  for (const c of cases) {
    try { out.push({ ok: await window.orlentic.invoke(c.cmd, c.args) }); }
    catch (error) { out.push({ err: error, type: typeof error }); }
  }
  console.log('orlentic-probe: ' + JSON.stringify(out));
})();
)";
    DesktopProcess program(home.path(), {}, {{"ORLENTIC_PAGE_PROBE", probe.string()}});
    ASSERT_TRUE(program.wait_stderr("orlentic-probe: ")) << program.stderr_text();
    const std::string err = program.stderr_text();
    const auto at = err.find("orlentic-probe: ") + 16;
    const auto answers = nlohmann::json::parse(err.substr(at, err.find('\n', at) - at));
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto& a = answers[i];
        if (c.contains("err")) {
            EXPECT_EQ(a.value("type", ""), "string") << c["name"];
            EXPECT_EQ(a.value("err", nlohmann::json()), c["err"]) << c["name"];
        } else {
            ASSERT_TRUE(a.contains("ok")) << c["name"] << a.dump();
            if (c["ok"].is_object()) {
                for (auto it = c["ok"].begin(); it != c["ok"].end(); ++it)
                    if (it.value() != "*") EXPECT_EQ(a["ok"][it.key()], it.value()) << c["name"];
            } else {
                EXPECT_EQ(a["ok"], c["ok"]) << c["name"];
            }
        }
    }
}

// Framework commands from the main window follow the grants; the floating
// call window opens, and closes once however many times both pages ask; the
// page's tray icon joins the program's; the page cannot leave the program's
// own origin.
TEST(Desktop, FrameworkCommandsFollowTheGrantsAndThePageStaysHome) {
    TrayHost tray;
    ASSERT_TRUE(tray.wait_owned());
    TempDir home;
    const auto probe = home.path() / "probe.js";
    std::ofstream(probe) << R"((async () => {
  const r = {};
  const t = async (k, f) => { try { r[k] = { ok: await f() }; } catch (e) { r[k] = { err: String(e) }; } };
  const invoke = window.orlentic.invoke;
  await t('version', () => invoke('plugin:app|version', {}));
  await t('maximize', () => invoke('plugin:window|maximize', {}));
  await t('size', () => invoke('plugin:window|inner_size', {}));
  await t('floating', () => invoke('plugin:webview|create_webview_window',
                                   { label: 'floating-call', title: 'Chamada', width: 320, height: 76, x: 1240, y: 40,
                                     decorations: false, resizable: false, skipTaskbar: true }));
  // Asked at once: the floating page closes its window soon when no call is up.
  const f = { label: 'floating-call' };
  await t('floatingLook', () => Promise.all([invoke('plugin:window|get_all_windows', {}),
    invoke('plugin:window|outer_position', f), invoke('plugin:window|inner_size', f),
    invoke('plugin:window|is_decorated', f)]));
  await t('closed', async () => {
    // The floating page may have closed its window first.
    const close = () => invoke('plugin:window|close', f).catch(() => null);
    await Promise.all([close(), close(), close()]);
    for (let i = 0; i < 100 && (await invoke('plugin:window|get_all_windows', {})).length > 1; i++)
      await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => setTimeout(r, 500));
    return invoke('plugin:window|get_all_windows', {});
  });
  await t('tray', () => invoke('plugin:tray|new', { options: { id: 'calls', title: 'Chamadas' } }));
  await t('trayAgain', () => invoke('plugin:tray|new', { options: { id: 'calls' } }));
  await t('basename', () => invoke('plugin:path|basename', { path: '/tmp/rec/call.wav', ext: '.wav' }));
  await t('other', () => invoke('plugin:webview|create_webview_window', { label: 'other' }));
  await t('ftp', () => invoke('plugin:shell|open', { path: 'ftp://example.com' }));
  console.log('orlentic-probe: ' + JSON.stringify(r));
  location.href = 'https://example.com/';
})();
)";
    DesktopProcess program(home.path(), {}, {{"ORLENTIC_PAGE_PROBE", probe.string()}});
    ASSERT_TRUE(program.wait_stderr("orlentic-probe: ")) << program.stderr_text();
    const std::string err = program.stderr_text();
    const auto at = err.find("orlentic-probe: ") + 16;
    const auto r = nlohmann::json::parse(err.substr(at, err.find('\n', at) - at));
    EXPECT_EQ(r["version"]["ok"], "0.9.6");
    EXPECT_EQ(r["maximize"]["err"], "plugin:window|maximize not allowed on window \"main\"");
    EXPECT_EQ(r["size"]["ok"], (nlohmann::json{{"width", 1200}, {"height", 760}}));
    EXPECT_TRUE(r["floating"].contains("ok")) << r.dump();
    EXPECT_EQ(r["floatingLook"]["ok"], (nlohmann::json{{"floating-call", "main"}, {{"x", 1240}, {"y", 40}},
                                                       {{"width", 320}, {"height", 76}}, false}))
        << r.dump();
    EXPECT_EQ(r["closed"]["ok"], nlohmann::json::array({"main"})) << r.dump();
    EXPECT_EQ(r["tray"]["ok"], (nlohmann::json{1, "calls"})) << r.dump();
    EXPECT_EQ(r["trayAgain"]["err"], "tray icon already exists: calls") << r.dump();
    EXPECT_TRUE(tray.wait_item(30000, 2)) << "the program's icon and the page's\n" << program.stderr_text();
    EXPECT_EQ(r["basename"]["ok"], "call") << r.dump();
    EXPECT_EQ(r["other"]["err"], "window label not allowed: other");
    EXPECT_EQ(r["ftp"]["err"], "url not allowed: ftp://example.com");
    EXPECT_TRUE(program.wait_stderr("navigation refused: https://example.com/")) << program.stderr_text();
    EXPECT_EQ(program.stderr_text().find("invalid unclassed pointer"), std::string::npos) << program.stderr_text();
}
