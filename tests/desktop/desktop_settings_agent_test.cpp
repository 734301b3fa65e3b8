// The settings screen and the agent's page drawn by the real WebKitGTK
// window, light and dark: a probe script walks the page and names each view
// on the console once drawn; the window is then saved from the virtual
// display into the build's artifacts.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/settings.h"
#include "desktop_probe.h"
#include "desktop_process.h"
#include "probe_head.h"
#include "support/temp_dir.h"

using namespace desktoptest;
using testsupport::TempDir;

namespace {

const char* const kTabs[] = {"accounts",      "network",  "integrations", "audio",       "video",    "recording",
                             "notifications", "appearance", "softkeys",   "diagnostics", "security", "system"};

// The data folder of a first start whose analytics question was answered,
// so that its card covers nothing.
void prepare_store(const std::filesystem::path& home) {
    const auto dir = home / "data/com.zentavir.orlentic";
    std::filesystem::create_directories(dir);
    auto db = database::Database::open_and_upgrade(dir / "orlentic.db");
    ASSERT_TRUE(db) << db.message();
    ASSERT_TRUE(database::settings::set_value("tel.enabled", "false", **db));
}

// The shared part of every probe: waiting, and one view saved light then
// dark, each named on the console for the test to take.
const std::string kProbeHelpers = std::string(R"(
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
)" + std::string(kUntil) + std::string(kSettled) + R"(  // The theme through the button a user presses, so that the screens show
  // the theme they were told of.
  const setDark = async (dark) => {
    const shown = () => document.documentElement.classList.contains('dark') === dark;
    for (let i = 0; i < 3 && !shown(); i++) {
      document.querySelector('[data-action="theme"]').click();
      for (let j = 0; j < 6 && !shown(); j++) await pause(50);
    }
  };
  // A view announced on the console stays until the test has saved it: the
  // test writes the view's name into the setting "test.shot_saved".
  const saved = async (tag) => {
    for (let i = 0; i < 1800; i++) {
      if ((await window.orlentic.invoke('get_setting', { key: 'test.shot_saved' })) === tag) return;
      await pause(50);
    }
    console.log('orlentic-shot: timed out waiting for the test to save ' + tag);
  };
  const shot = async (name) => {
    for (const dark of [false, true]) {
      await setDark(dark);
      await settled();
      const tag = name + (dark ? '-dark' : '-light');
      console.log('orlentic-shot: ' + tag);
      await saved(tag);
    }
    await setDark(false);
  };
)");

// Takes each named view the probe announces from the program's window.
void take_shots(DesktopProcess& program, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        for (const std::string theme : {"-light", "-dark"}) {
            ASSERT_TRUE(program.wait_stderr("orlentic-shot: " + name + theme))
                << program.stderr_text();
            const auto window = find_window("Orlentic");
            ASSERT_TRUE(window);
            EXPECT_TRUE(save_window_screenshot(window->id, std::filesystem::path(ORLENTIC_ARTIFACTS) /
                                                               ("webkit-" + name + theme + ".png")));
            program.shot_saved(name + theme);
        }
    }
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();
    EXPECT_EQ(program.stderr_text().find("orlentic-shot: timed out"), std::string::npos) << program.stderr_text();
}

// The loopback call-centre server of the browser tests, run by node for the
// length of a test and stopped by its process id.
class CallCentre {
public:
    explicit CallCentre(const std::filesystem::path& dir) : out_(dir / "call-centre.out") {
        const std::string script =
            std::string("import('") + ORLENTIC_CALL_CENTRE +
            "').then(async ({ FakeCallCentre }) => { const c = await new FakeCallCentre().start();"
            " console.log('url ' + c.url); });";
        pid_ = fork();
        if (pid_ == 0) {
            const int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(o, 2);
            execl(ORLENTIC_NODE, ORLENTIC_NODE, "--input-type=module", "-e", script.c_str(), nullptr);
            _exit(127);
        }
    }
    ~CallCentre() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    CallCentre(const CallCentre&) = delete;
    CallCentre& operator=(const CallCentre&) = delete;

    // Its address once it listens; empty when it did not come up in time.
    std::string url() const {
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(out_);
            std::stringstream ss;
            ss << in.rdbuf();
            const auto text = ss.str();
            if (const auto at = text.find("url "); at != std::string::npos && text.find('\n', at) != std::string::npos)
                return text.substr(at + 4, text.find('\n', at) - at - 4);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }

private:
    std::filesystem::path out_;
    pid_t pid_ = -1;
};


// Every tab of the settings in `layout` ("expanded", or "compact", reached
// through the appearance tab as a user would), light and dark.
void walk_settings_tabs(const std::string& layout) {
    TempDir home;
    prepare_store(home.path());
    std::string tabs;
    for (const char* tab : kTabs) tabs += std::string(tabs.empty() ? "'" : ", '") + tab + "'";
    const auto probe = home.path() / "probe.js";
    std::ofstream(probe) << "(async () => {" << kProbeHelpers << "  const tabs = [" << tabs << "];\n  const layout = '"
                         << layout << "';\n" << R"(
  await until(() => window.orlentic && document.querySelector('[data-layout]:not([data-first-frame])'), 'the frame', { goOn: true });
  const open = async (tab) => {
    // Leaving the screen forgets the open tab: the compact layout shows its cards again.
    location.hash = '#/';
    await until(() => !document.querySelector('[data-view="settings"]'), 'the settings left', { goOn: true });
    location.hash = '#/settings';
    await until(() => document.querySelector('[data-tab-button="' + tab + '"]'), 'the button of ' + tab, { goOn: true });
    document.querySelector('[data-tab-button="' + tab + '"]').click();
    await until(() => document.querySelector('[data-tab="' + tab + '"]'), 'the tab ' + tab, { goOn: true });
  };
  if (layout === 'compact') {
    await open('appearance');
    document.querySelectorAll('[data-tab="appearance"] button[aria-pressed]')[1].click();
    await until(() => document.querySelector('[data-layout="compact"]:not([data-first-frame])'), 'the compact layout', { goOn: true });
    location.hash = '#/';
    await until(() => !document.querySelector('[data-view="settings"]'), 'the settings left', { goOn: true });
    location.hash = '#/settings';
    await until(() => document.querySelector('[data-tab-button="accounts"]'), 'the cards', { goOn: true });
    await shot('settings-cards-compact');
  }
  for (const tab of tabs) {
    await open(tab);
    await shot('settings-' + tab + '-' + layout);
  }
  console.log('orlentic-shot: done');
})();
)";
    DesktopProcess program(home.path(), {}, {{"ORLENTIC_PAGE_PROBE", probe.string()}, {"LANGUAGE", "pt_BR"}});
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    std::vector<std::string> names;
    if (layout == "compact") names.push_back("settings-cards-compact");
    for (const char* tab : kTabs) names.push_back("settings-" + std::string(tab) + "-" + layout);
    take_shots(program, names);
}

}  // namespace

// Two tests, so that the two layouts can be walked side by side.
TEST(DesktopSettings, EveryTabInTheExpandedLayoutLightAndDark) { walk_settings_tabs("expanded"); }

TEST(DesktopSettings, EveryTabInTheCompactLayoutLightAndDark) { walk_settings_tabs("compact"); }

TEST(DesktopAgent, ThePageOfALoggedInAgentLightAndDark) {
    TempDir home;
    prepare_store(home.path());
    CallCentre centre(home.path());
    const std::string url = centre.url();
    ASSERT_FALSE(url.empty());
    const auto probe = home.path() / "probe.js";
    std::ofstream(probe) << "(async () => {" << kProbeHelpers << "  const server = '" << url << R"(';
  await until(() => window.orlentic && document.querySelector('[data-layout]:not([data-first-frame])'), 'the frame', { goOn: true });
  location.hash = '#/agent';
  await until(() => document.querySelector('input'), 'the log-in form', { goOn: true });
  const answer = await window.orlentic.invoke('agent_login', { server, login: 'ana', password: 'pw', ramal: '2001' })
    .then(() => 'ok', (e) => String(e));
  console.log('orlentic-shot: login ' + answer);
  const pill = () => document.querySelector('[data-testid="agent-ws-pill"]');
  await until(() => pill() && pill().className.includes('emerald'), 'the live connection', { goOn: true });
  await shot('agent-page');
  console.log('orlentic-shot: done');
})();
)";
    DesktopProcess program(home.path(), {}, {{"ORLENTIC_PAGE_PROBE", probe.string()}, {"LANGUAGE", "pt_BR"}});
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    ASSERT_TRUE(program.wait_stderr("orlentic-shot: login ok")) << program.stderr_text();
    take_shots(program, {"agent-page"});
}
