// The dialling surface and the floating call window in the real WebKitGTK
// window: the expanded home with its busy lamps and account selector, light
// and dark, and the floating window as the shell makes it: its place, size,
// keep-above, no taskbar entry and no frame, as the window manager is told;
// and the ringing screen's note on a call its PBX asked to be answered,
// with the setting for it, in each language.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "common/contract_texts.h"
#include "database/accounts.h"
#include "database/blf_entries.h"
#include "database/call_history.h"
#include "database/contacts.h"
#include "database/database.h"
#include "database/settings.h"
#include "desktop_probe.h"
#include "desktop_process.h"
#include "probe_head.h"
#include "support/temp_dir.h"

using namespace desktoptest;
using testsupport::TempDir;

namespace {

// A port nothing listens on: the registrations fail at once and stay failed.
database::AccountRow account(const std::string& id, const std::string& name, const std::string& user, bool is_default) {
    return {.id = id, .display_name = name, .sip_user = user, .sip_domain = "127.0.0.1", .transport = "TCP",
            .port = 1, .is_active = true, .is_default = is_default, .register_on_start = true,
            .register_interval = 300, .srtp_mode = "disabled"};
}

// The rest of the first line the page wrote after `prefix`.
std::string line_after(const std::string& output, const std::string& prefix) {
    const auto at = output.find(prefix);
    if (at == std::string::npos) return {};
    const auto start = at + prefix.size();
    return output.substr(start, output.find('\n', start) - start);
}

void seed(const std::filesystem::path& dir) {
    auto db = database::Database::open_and_upgrade(dir / "orlentic.db");
    ASSERT_TRUE(db) << db.message();
    // Answered as on a first start, so that the analytics card covers nothing.
    ASSERT_TRUE(database::settings::set_value("tel.enabled", "false", **db));
    ASSERT_TRUE(database::settings::set_value("layout.mode", "\"expanded\"", **db));
    ASSERT_TRUE(database::upsert_account(account("acc-1", "Recepção", "2001", true), **db));
    ASSERT_TRUE(database::upsert_account(account("acc-2", "Vendas", "3001", false), **db));
    const struct {
        const char* extension;
        const char* label;
        bool active;
    } lamps[] = {{"2002", "Ana", true},    {"2003", "Bruno", true}, {"2004", "Carla", true},
                 {"2005", "Diego", true},  {"2006", nullptr, true}, {"2007", "Fora", false}};
    int position = 0;
    for (const auto& l : lamps) {
        database::BlfEntry entry{.id = std::string("blf-") + l.extension, .account_id = "acc-1",
                                 .extension = l.extension, .position = position++, .is_active = l.active};
        if (l.label) entry.label = l.label;
        ASSERT_TRUE(database::upsert_blf_entry(entry, **db));
    }
    for (const auto& [name, ext, dial] : {std::tuple{"Ana Souza", "2002", "1"}, {"Bruno Lima", "2003", "2"}}) {
        database::Contact c{.id = std::string("c-") + ext, .name = name, .extension = std::string(ext)};
        c.speed_dial = dial;
        ASSERT_TRUE(database::upsert_contact(c, **db));
    }
    const auto now = static_cast<long long>(std::time(nullptr));
    const char* directions[] = {"inbound", "outbound", "missed"};
    for (int i = 0; i < 5; ++i) {
        database::CallHistoryEntry row;
        row.id = "h" + std::to_string(i);
        row.direction = directions[i % 3];
        row.remote_number = std::to_string(2002 + i);
        if (i % 2 == 0) row.remote_name = "Contato " + std::to_string(i);
        row.started_at = std::to_string(now - i * 5000);
        row.duration_seconds = 65 * i;
        ASSERT_TRUE(database::insert_call_history(row, **db));
    }
}

std::optional<TopLevel> floating_window() {
    std::optional<TopLevel> found;
    (void)testsupport::wait_until("the floating window", std::chrono::seconds(10), [&] {
        for (const auto& w : find_windows("Orlentic"))
            if (w.viewable && w.width < 600) {
                found = w;
                return true;
            }
        return false;
    }, std::chrono::milliseconds(100));
    return found;
}

}  // namespace

TEST(DesktopScreens, HomeWithBusyLampsAndTheAccountSelectorLightAndDark) {
    TempDir home;
    const auto dir = home.path() / "data/com.zentavir.orlentic";
    std::filesystem::create_directories(dir);
    seed(dir);
    if (HasFatalFailure()) return;

    const auto probe = home.path() / "probe.js";
    std::ofstream(probe) << R"((async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
)" << kUntil << kSettled << R"(  await until(() => window.orlentic, 'the bridge', { goOn: true });
  const invoke = window.orlentic.invoke;
  const emit = (event, payload) => invoke('plugin:event|emit', { event, payload });
  await until(() => document.querySelector('[data-blf-panel] [data-lamp]') && document.querySelector('[data-account-selector]'), 'the lamps', { goOn: true });
  // The engine's own registration attempts end first (refused, at once);
  // then the lamps and the account get the states a running exchange would send.
  await until(() => document.querySelector('[data-account-selector] [data-dot="failed"]'), 'the refused registration', { goOn: true });
  for (const [extension, status] of [['2002', 'online'], ['2003', 'busy'], ['2004', 'away'], ['2005', 'offline']])
    await emit('sip:blf_update', { extension, status });
  await emit('sip:registration_state', { accountId: 'acc-1', state: 'registered' });
  const lamps = () => [...document.querySelectorAll('[data-lamp]')].map((l) => l.dataset.lamp + ':' + l.dataset.status).join(' ');
  await until(() => lamps().startsWith('2002:online 2003:busy 2004:away 2005:offline'), 'the lamps\' states', { goOn: true });
  console.log('orlentic-lamps: ' + lamps());
  // Each view stays until the test has saved it (it writes the view's name
  // into the setting "test.shot_saved").
  for (const dark of [false, true]) {
    document.documentElement.classList.toggle('dark', dark);
    await settled();
    const tag = 'home-expanded' + (dark ? '-dark' : '-light');
    console.log('orlentic-shot: ' + tag);
    for (let i = 0; i < 1800 && (await invoke('get_setting', { key: 'test.shot_saved' })) !== tag; i++) await pause(50);
  }
  console.log('orlentic-shot: done');
})();
)";
    DesktopProcess program(home.path(), {}, {{"ORLENTIC_PAGE_PROBE", probe.string()}, {"LANGUAGE", "pt_BR"}});
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    ASSERT_TRUE(program.wait_stderr("orlentic-lamps: ", std::chrono::seconds(60))) << program.stderr_text();
    {
        const std::string err = program.stderr_text();
        const auto at = err.find("orlentic-lamps: ") + 16;
        EXPECT_EQ(err.substr(at, err.find('\n', at) - at), "2002:online 2003:busy 2004:away 2005:offline 2006:unknown");
    }
    for (const std::string theme : {"-light", "-dark"}) {
        ASSERT_TRUE(program.wait_stderr("orlentic-shot: home-expanded" + theme)) << program.stderr_text();
        EXPECT_TRUE(save_screenshot(std::filesystem::path(ORLENTIC_ARTIFACTS) / ("webkit-home-expanded" + theme + ".png")));
        program.shot_saved("home-expanded" + theme);
    }
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();
}

// A call reaches the main window as the engine's events would tell of it.
// Without a window manager the keyboard focus follows the pointer: with it
// away from the main window, the main window's bridge opens the floating
// window with the page's own options; moving it back in closes the window.
TEST(DesktopScreens, TheFloatingCallWindowIsPlacedSizedOnTopFramelessAndOffTheTaskbar) {
    TempDir home;
    const auto dir = home.path() / "data/com.zentavir.orlentic";
    std::filesystem::create_directories(dir);
    {
        auto db = database::Database::open_and_upgrade(dir / "orlentic.db");
        ASSERT_TRUE(db) << db.message();
        ASSERT_TRUE(database::settings::set_value("tel.enabled", "false", **db));
    }
    const auto probe = home.path() / "probe.js";
    std::ofstream(probe) << R"((async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
)" << kUntil << R"(  await until(() => window.orlentic, 'the bridge', { goOn: true });
  const invoke = window.orlentic.invoke;
  const emit = (event, payload) => invoke('plugin:event|emit', { event, payload });
  const floating = async () => ((await invoke('plugin:window|get_all_windows', {})) || []).includes('floating-call');
  const away = async () => !(await invoke('plugin:window|is_focused', {}));
  let ready = 0;
  window.orlentic.listen('floating:ready', () => ready++);
  // The page listens for calls as soon as its engine is up, which is after
  // its first frame: an event sent before that would find nobody listening.
  // The test says when the engine has started (it writes "engine-up" into
  // the setting "test.shot_saved"); the page's answer to its start came
  // before the answer to the reading of that setting.
  await until(() => document.querySelector('[data-view="welcome"]'), 'the welcome view', { goOn: true });
  await until(async () => (await invoke('get_setting', { key: 'test.shot_saved' })) === 'engine-up', 'the engine up', { goOn: true });
  for (const [n, theme] of [[1, 'light'], [2, 'dark']]) {
    console.log('orlentic-away: ' + (await until(away, 'the window away', { goOn: true })));
    await invoke('set_setting', { key: 'app.theme', value: JSON.stringify(theme) });
    const callId = 'c' + n;
    await emit('sip:incoming_call', { callId, remoteNumber: '2002', remoteName: 'Ana Souza' });
    await pause(300);
    await emit('sip:call_state_changed', { callId, state: 'active' });
    // The bridge answers the floating page's request for its call; on a
    // machine this busy the answer can come after the page's short wait,
    // so this page sends the same call as well, often.
    const call = { id: callId, remoteNumber: '2002', remoteName: 'Ana Souza', state: 'active', startedAt: Date.now() - 75000, muted: false };
    const feeding = setInterval(() => void emit('floating:sync', call), 50);
    console.log('orlentic-opened: ' + (await until(floating, 'the floating window', { goOn: true })));
    const again = await invoke('plugin:webview|create_webview_window', { label: 'floating-call' }).then(() => 'created', (e) => String(e));
    console.log('orlentic-again: ' + again);
    // Drawn a while after the floating page has asked for its call.
    await until(() => ready === n, 'the floating page ready', { goOn: true });
    await pause(1500);
    console.log('orlentic-shot: floating-' + theme);
    clearInterval(feeding);
    if (n === 1) {
      console.log('orlentic-closed-on-focus: ' + (await until(async () => !(await floating()), 'the floating window closed', { goOn: true })));
      await emit('sip:call_state_changed', { callId, state: 'ended' });
    } else {
      // Ended once the test has saved the window (it writes the view's name into the setting "test.shot_saved").
      for (let i = 0; i < 1800 && (await invoke('get_setting', { key: 'test.shot_saved' })) !== 'floating-dark'; i++) await pause(50);
      await emit('sip:call_state_changed', { callId, state: 'ended' });
      console.log('orlentic-closed-on-end: ' + (await until(async () => !(await floating()), 'the floating window closed', { goOn: true })));
    }
  }
  console.log('orlentic-shot: done');
})();
)";
    move_pointer(5, 995);  // outside the main window, which opens in the middle of the screen
    DesktopProcess program(home.path(), {}, {{"ORLENTIC_PAGE_PROBE", probe.string()}, {"LANGUAGE", "pt_BR"}});
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    ASSERT_TRUE(program.wait_stderr(orl::contract::kStackStarted)) << program.stderr_text();
    program.shot_saved("engine-up");
    for (const std::string theme : {"light", "dark"}) {
        ASSERT_TRUE(program.wait_stderr("orlentic-shot: floating-" + theme, std::chrono::seconds(60)))
            << program.stderr_text();
        const auto window = floating_window();
        ASSERT_TRUE(window) << program.stderr_text();
        const auto look = window_look(window->id);
        ASSERT_TRUE(look);
        // The virtual screen is 1600 wide: 360 from its right edge, 40 from the top.
        EXPECT_EQ(std::tuple(look->x, look->y, look->width, look->height), std::tuple(1240, 40, 320, 76));
        const auto has = [&](const std::string& state) {
            return std::find(look->states.begin(), look->states.end(), state) != look->states.end();
        };
        std::string states;
        for (const auto& state : look->states) states += state + " ";
        EXPECT_TRUE(has("_NET_WM_STATE_ABOVE")) << states;
        EXPECT_TRUE(has("_NET_WM_STATE_SKIP_TASKBAR")) << states;
        EXPECT_EQ(look->decorations, 0u);
        EXPECT_TRUE(look->fixed_size);
        EXPECT_TRUE(save_window_screenshot(window->id, std::filesystem::path(ORLENTIC_ARTIFACTS) /
                                                           ("webkit-floating-" + theme + ".png")));
        program.shot_saved("floating-" + theme);
        if (theme == "light") {
            move_pointer(700, 500);  // into the main window
            EXPECT_TRUE(program.wait_stderr("orlentic-closed-on-focus: true")) << program.stderr_text();
            move_pointer(5, 995);
        }
    }
    EXPECT_TRUE(program.wait_stderr("orlentic-closed-on-end: true")) << program.stderr_text();
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();
    const std::string err = program.stderr_text();
    EXPECT_EQ(err.find("orlentic-away: false"), std::string::npos) << err;
    EXPECT_EQ(err.find("orlentic-opened: false"), std::string::npos) << err;
    // A second creation while the window is up fails and leaves it as it is.
    EXPECT_NE(err.find("orlentic-again: window already exists: floating-call"), std::string::npos) << err;
}

namespace {

// GDK_BACKEND as the program's own child processes (its web processes)
// inherited it: what the program itself ran with once it had started.
std::optional<std::string> children_gdk_backend(pid_t parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t ppid = 0;
        if (!(rest >> state >> ppid) || ppid != parent) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        for (std::string var; std::getline(environ, var, '\0');)
            if (var.rfind("GDK_BACKEND=", 0) == 0) return var.substr(12);
        return std::string();
    }
    return std::nullopt;
}

}  // namespace

TEST(DesktopScreens, OnAWaylandSessionWithAnX11ServerTheWindowsRunOnX11UnlessTheUserChose) {
    for (const auto& [chosen, expected] : {std::pair<std::string, std::string>{"", "x11"}, {"*", "*"}}) {
        TempDir home;
        std::map<std::string, std::string> env{{"WAYLAND_DISPLAY", "orlentic-no-such-wayland"}};
        if (!chosen.empty()) env["GDK_BACKEND"] = chosen;
        DesktopProcess program(home.path(), {}, env);
        ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
        ASSERT_TRUE(program.wait_stderr("orlentic-page: ready")) << program.stderr_text();
        EXPECT_EQ(children_gdk_backend(program.pid()), expected) << chosen;
    }
}

// A call its PBX asked to be answered, in each language the user picks:
// the ringing screen says when it will be answered, and the notifications
// tab offers the setting beside auto-answer.
TEST(DesktopScreens, TheRingingScreenSaysWhenThePbxAskedForTheAnswerInEachLanguage) {
    TempDir home;
    const auto dir = home.path() / "data/com.zentavir.orlentic";
    std::filesystem::create_directories(dir);
    seed(dir);
    if (HasFatalFailure()) return;
    const auto probe = home.path() / "probe.js";
    std::ofstream(probe) << R"((async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
)" << kUntil << kSettled << R"(  await until(() => window.orlentic, 'the bridge', { goOn: true });
  const invoke = window.orlentic.invoke;
  const emit = (event, payload) => invoke('plugin:event|emit', { event, payload });
  const shot = async (tag) => {
    await settled();
    console.log('orlentic-shot: ' + tag);
    for (let i = 0; i < 1800 && (await invoke('get_setting', { key: 'test.shot_saved' })) !== tag; i++) await pause(50);
  };
  const open = async (tab) => {
    location.hash = '#/';
    await until(() => !document.querySelector('[data-view="settings"]'), 'the settings left', { goOn: true });
    location.hash = '#/settings';
    await until(() => document.querySelector('[data-tab-button="' + tab + '"]'), 'the button of ' + tab, { goOn: true });
    document.querySelector('[data-tab-button="' + tab + '"]').click();
    await until(() => document.querySelector('[data-tab="' + tab + '"]'), 'the tab ' + tab, { goOn: true });
  };
  // The page takes calls once its engine is up: its registrations have failed by then.
  await until(() => document.querySelector('[data-account-selector] [data-dot="failed"]'), 'the refused registration', { goOn: true });
  let n = 0;
  for (const [lang, label] of [['pt-BR', 'Português'], ['en', 'English'], ['es', 'Español']]) {
    await open('appearance');
    const texts = () => document.querySelector('[data-tab="appearance"]').textContent;
    const before = texts();
    [...document.querySelectorAll('[data-tab="appearance"] button')].find((b) => b.textContent.trim() === label).click();
    // The page starts in Portuguese; another language shows once its texts have loaded.
    await until(() => lang === 'pt-BR' || texts() !== before, 'the texts of ' + lang, { goOn: true });
    location.hash = '#/';
    await until(() => !document.querySelector('[data-view="settings"]'), 'the settings left', { goOn: true });
    const callId = 'c' + ++n;
    await emit('sip:incoming_call', { callId, remoteNumber: '2002', remoteName: 'Portaria', accountId: 'acc-1', answerAfterSeconds: 3 });
    await until(() => document.querySelector('[data-answer-note]'), 'the note', { goOn: true });
    console.log('orlentic-note: ' + lang + ': ' + document.querySelector('[data-answer-note]').textContent);
    await shot('ringing-' + lang);
    await emit('sip:call_state_changed', { callId, state: 'ended' });
    await until(() => !document.querySelector('[data-answer-note]'), 'the call gone', { goOn: true });
    await open('notifications');
    await shot('settings-' + lang);
  }
  console.log('orlentic-shot: done');
})();
)";
    DesktopProcess program(home.path(), {}, {{"ORLENTIC_PAGE_PROBE", probe.string()}, {"LANGUAGE", "pt_BR"}});
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    const struct {
        std::string lang, note;
    } languages[] = {{"pt-BR", "Atendimento automático em 3 s, a pedido do PBX"},
                     {"en", "Answers automatically in 3 s, as the PBX asks"},
                     {"es", "Respuesta automática en 3 s, a petición de la PBX"}};
    for (const auto& [lang, note] : languages) {
        SCOPED_TRACE(lang);
        const std::string line = "orlentic-note: " + lang + ": ";
        ASSERT_TRUE(program.wait_stderr(line, std::chrono::seconds(60))) << program.stderr_text();
        EXPECT_EQ(line_after(program.stderr_text(), line), note);
        for (const std::string tag : {"ringing-" + lang, "settings-" + lang}) {
            ASSERT_TRUE(program.wait_stderr("orlentic-shot: " + tag)) << program.stderr_text();
            EXPECT_TRUE(save_screenshot(std::filesystem::path(ORLENTIC_ARTIFACTS) / ("webkit-answer-by-header-" + tag + ".png")));
            program.shot_saved(tag);
        }
    }
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();
}

// The busy lamps as a PBX's dialog states turn them (ringing with the
// caller's name in the ringing lamp's tip, busy, idle) beside the dial
// screen's voicemail key lit with the count, a lamp's menu of what it
// follows, and the accounts list's mark of waiting voicemail, in each
// language the user picks.
TEST(DesktopScreens, RingingBusyAndIdleLampsAndTheVoicemailKeyInEachLanguage) {
    TempDir home;
    const auto dir = home.path() / "data/com.zentavir.orlentic";
    std::filesystem::create_directories(dir);
    seed(dir);
    if (HasFatalFailure()) return;
    {
        auto db = database::Database::open_and_upgrade(dir / "orlentic.db");
        ASSERT_TRUE(db) << db.message();
        database::AccountRow row = account("acc-1", "Recepção", "2001", true);
        row.voicemail_number = "*97";
        ASSERT_TRUE(database::upsert_account(row, **db));
    }
    const auto probe = home.path() / "probe.js";
    std::ofstream(probe) << R"((async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
)" << kUntil << kSettled << R"(  await until(() => window.orlentic, 'the bridge', { goOn: true });
  const invoke = window.orlentic.invoke;
  const emit = (event, payload) => invoke('plugin:event|emit', { event, payload });
  const shot = async (tag) => {
    await settled();
    console.log('orlentic-shot: ' + tag);
    for (let i = 0; i < 1800 && (await invoke('get_setting', { key: 'test.shot_saved' })) !== tag; i++) await pause(50);
  };
  const open = async (tab) => {
    location.hash = '#/';
    await until(() => !document.querySelector('[data-view="settings"]'), 'the settings left', { goOn: true });
    location.hash = '#/settings';
    await until(() => document.querySelector('[data-tab-button="' + tab + '"]'), 'the button of ' + tab, { goOn: true });
    document.querySelector('[data-tab-button="' + tab + '"]').click();
    await until(() => document.querySelector('[data-tab="' + tab + '"]'), 'the tab ' + tab, { goOn: true });
  };
  const home = async () => {
    location.hash = '#/';
    await until(() => !document.querySelector('[data-view="settings"]'), 'the settings left', { goOn: true });
    await until(() => document.querySelector('[data-blf-panel] [data-lamp]'), 'the lamps', { goOn: true });
  };
  await until(() => document.querySelector('[data-account-selector] [data-dot="failed"]'), 'the refused registration', { goOn: true });
  await emit('sip:registration_state', { accountId: 'acc-1', state: 'registered' });
  const lampStates = async () => {
    for (const [extension, status, caller] of [['2002', 'ringing', 'Carol Dias'], ['2003', 'busy', null], ['2004', 'online', null]])
      await emit('sip:blf_update', { extension, status, caller });
    await emit('sip:message_waiting', { accountId: 'acc-1', waiting: true, newMessages: 3, oldMessages: 1, urgentNew: null, urgentOld: null });
  };
  for (const [lang, label] of [['pt-BR', 'Português'], ['en', 'English'], ['es', 'Español']]) {
    await open('appearance');
    const texts = () => document.querySelector('[data-tab="appearance"]').textContent;
    const before = texts();
    [...document.querySelectorAll('[data-tab="appearance"] button')].find((b) => b.textContent.trim() === label).click();
    await until(() => lang === 'pt-BR' || texts() !== before, 'the texts of ' + lang, { goOn: true });
    await home();
    await lampStates();
    const lamps = () => [...document.querySelectorAll('[data-lamp]')].slice(0, 3).map((l) => l.dataset.lamp + ':' + l.dataset.status).join(' ');
    await until(() => lamps() === '2002:ringing 2003:busy 2004:online', 'the lamps\' states', { goOn: true });
    await until(() => document.querySelector('[data-voicemail-key="waiting"]'), 'the lit voicemail key', { goOn: true });
    // The ringing lamp's tip, as a pointer over it or the keyboard on it opens it.
    document.querySelector('[data-lamp="2002"]').focus();
    await pause(600);
    console.log('orlentic-lamp: ' + lang + ': ' + document.querySelector('[data-lamp="2002"]').getAttribute('aria-label'));
    await shot('lamps-' + lang);
    // A lamp's menu of what it follows.
    document.querySelector('[data-lamp="2003"]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    await until(() => document.querySelector('[data-lamp-menu="2003"]'), 'the lamp\'s menu', { goOn: true });
    await shot('lamp-menu-' + lang);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await until(() => !document.querySelector('[data-lamp-menu="2003"]'), 'the menu closed', { goOn: true });
    await open('accounts');
    await until(() => document.querySelector('[data-voicemail-indicator]'), 'the accounts list\'s mark', { goOn: true });
    await shot('accounts-' + lang);
  }
  console.log('orlentic-shot: done');
})();
)";
    DesktopProcess program(home.path(), {}, {{"ORLENTIC_PAGE_PROBE", probe.string()}, {"LANGUAGE", "pt_BR"}});
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    const struct {
        std::string lang, label;
    } languages[] = {{"pt-BR", "Ana · Tocando: Carol Dias · clique para capturar"},
                     {"en", "Ana · Ringing: Carol Dias · click to pick up"},
                     {"es", "Ana · Sonando: Carol Dias · clic para capturar"}};
    for (const auto& [lang, label] : languages) {
        SCOPED_TRACE(lang);
        const std::string line = "orlentic-lamp: " + lang + ": ";
        ASSERT_TRUE(program.wait_stderr(line, std::chrono::seconds(90))) << program.stderr_text();
        EXPECT_EQ(line_after(program.stderr_text(), line), label);
        for (const std::string tag : {"lamps-" + lang, "lamp-menu-" + lang, "accounts-" + lang}) {
            ASSERT_TRUE(program.wait_stderr("orlentic-shot: " + tag)) << program.stderr_text();
            EXPECT_TRUE(save_screenshot(std::filesystem::path(ORLENTIC_ARTIFACTS) / ("webkit-" + tag + ".png")));
            program.shot_saved(tag);
        }
    }
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();
}
