// Screens in states a user reaches on the way, drawn by the real WebKitGTK
// window, light and dark: the softkeys tab after a row was saved, and a tab
// whose settings a provisioning document pins, and the critical update's
// dialog after its install failed. A probe script walks the page and names each view
// on the console once drawn; the test saves the screen then.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/settings.h"
#include "desktop_probe.h"
#include "desktop_process.h"
#include "probe_head.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "update/config.h"

using namespace desktoptest;
using testsupport::TempDir;

namespace {

// These runs send no telemetry.
void turn_telemetry_off(const std::filesystem::path& home) {
    const auto dir = home / "data/com.zentavir.orlentic";
    std::filesystem::create_directories(dir);
    auto db = database::Database::open_and_upgrade(dir / "orlentic.db");
    ASSERT_TRUE(db) << db.message();
    ASSERT_TRUE(database::settings::set_value("tel.enabled", "false", **db));
}

}  // namespace

TEST(DesktopStates, SoftkeysAfterASaveAndAManagedTab) {
    TempDir home;
    ASSERT_NO_FATAL_FAILURE(turn_telemetry_off(home.path()));
    const auto probe = home.path() / "probe.js";
    // The probe runs at every load of the page: before the document is
    // applied it saves a softkey, applies the document and reloads; after,
    // it shows the managed tab.
    std::ofstream(probe) << kProbeHead << R"(
  const real = window.orlentic.invoke.bind(window.orlentic);
  const managed = ((await real('provisioning_get_state', {})).managedSettings ?? {})['rec.auto'] !== undefined;
  // One click as soon as the tab's button is drawn.
  const open = async (tab, shown) => {
    location.hash = '#/settings';
    await until(() => $('[data-tab-button="' + tab + '"]'), 'the ' + tab + ' button');
    $('[data-tab-button="' + tab + '"]').click();
    await until(shown, 'the ' + tab + ' tab');
  };
  if (!managed) {
    await open('softkeys', () => document.querySelectorAll('[data-softkey]').length === 6);
    const value = $('[data-softkey="2"] input[aria-label="Valor"]');
    value.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(value, '2002');
    value.dispatchEvent(new Event('input', { bubbles: true }));
    value.blur();
    for (let i = 0; i < 50 && (await real('get_softkeys', {})).length === 0; i++) await pause(100);
    location.hash = '#/';
    await until(() => !$('[data-softkey]'), 'the home screen');
    await open('softkeys', () => document.querySelectorAll('[data-softkey]').length === 6);
    await until(() => $('[data-softkey="2"] input[aria-label="Valor"]').value === '2002', 'the saved value');
    await shot('softkeys-after-save');
    await real('provisioning_import_content', { content: JSON.stringify({ version: '1.0',
      managed_settings: { 'rec.auto': true, 'rec.stereo': false, 'rec.format': 'wav' } }) });
    location.reload();
    return;
  }
  await open('recording', () => document.querySelectorAll('[role="switch"][aria-disabled="true"]').length >= 2);
  await shot('managed-recording-tab');
  console.log('orlentic-shot: done');
})();
)";
    DesktopProcess program(home.path(), {}, {{"ORLENTIC_PAGE_PROBE", probe.string()}, {"LANGUAGE", "pt_BR"}});
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    for (const std::string name : {"softkeys-after-save", "managed-recording-tab"}) {
        for (const std::string theme : {"-light", "-dark"}) {
            ASSERT_TRUE(program.wait_stderr("orlentic-shot: " + name + theme, std::chrono::seconds(90)))
                << program.stderr_text();
            EXPECT_TRUE(save_screenshot(std::filesystem::path(ORLENTIC_ARTIFACTS) / ("webkit-" + name + theme + ".png")));
            program.shot_saved(name + theme);
        }
    }
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();
}

TEST(DesktopStates, CriticalUpdateAfterAFailedInstall) {
    TempDir home;
    ASSERT_NO_FATAL_FAILURE(turn_telemetry_off(home.path()));
    // A per-user installation, so the dialog offers to install; the package
    // it names is not there, so the install fails.
    const auto running = update::default_updater_config();
    const auto root = home.path() / "install";
    std::filesystem::create_directories(root / "versions" / running.current_version / "bin");
    std::filesystem::create_directory_symlink(std::filesystem::path("versions") / running.current_version, root / "current");
    testsupport::TestCa ca;
    const auto certificate = ca.issue("updates", "IP:127.0.0.1");
    testsupport::LoopbackHttpServer updates({certificate.cert_file, certificate.key_file});
    updates.route("GET", "/updates/stable/meta.json", testsupport::ScriptedReply::json(200, R"({"critical":true})"));
    updates.route("GET", "/updates/stable/linux/" + running.arch + "/" + running.current_version,
                  testsupport::ScriptedReply::json(200, R"({"version":"9.9.9","notes":"Correções de segurança",)"
                                                        R"("pub_date":"2026-01-01T00:00:00Z","platforms":{"linux-)" +
                                                            running.arch + R"(":{"url":")" + updates.base_url() +
                                                            R"(/pkg.tar.gz","signature":"c2lnbmF0dXJl"}}})"));
    const auto probe = home.path() / "probe.js";
    // The page's first update check runs half a minute after its first
    // frame: the probe, which comes before that frame, runs that one timer
    // at once (a probe that came later would only wait the half minute).
    std::ofstream(probe) << R"((() => {
  const pageSetTimeout = window.setTimeout;
  window.setTimeout = (fn, ms, ...rest) => pageSetTimeout(fn, ms === 30000 ? 0 : ms, ...rest);
})();
)" << kProbeHead << R"(
  await until(() => $('[data-critical-update]'), 'the critical update');
  const install = [...document.querySelectorAll('[data-critical-update] button')].find((b) => b.textContent.includes('Instalar e reiniciar'));
  install.click();
  await until(() => $('[data-critical-update="error"]'), 'the failed install');
  await shot('critical-update-failed');
  console.log('orlentic-shot: done');
})();
)";
    DesktopProcess program(home.path(), {},
                           {{"ORLENTIC_PAGE_PROBE", probe.string()},
                            {"LANGUAGE", "pt_BR"},
                            {"ORLENTIC_TEST_UPDATE_URL", updates.base_url() + "/updates"},
                            // A release key (a minisign public key file, in base64): without
                            // one the program never checks. The package is not signed with it.
                            {"ORLENTIC_TEST_UPDATE_PUBKEY", "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkQ0N0I5RTA3MEU0NEE4RQpSV1NPU3VSdzRMbEh2U3hISklCTDE2ZnRqYWVMQUZKWitMeFlnSmgvblRqWWo4Y2dBM3g1VS9JRAo="},
                            {"ORLENTIC_TEST_CA_FILE", ca.ca_file().string()},
                            {"ORLENTIC_TEST_INSTALL_ROOT", root.string()}});
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    for (const std::string theme : {"-light", "-dark"}) {
        ASSERT_TRUE(program.wait_stderr("orlentic-shot: critical-update-failed" + theme, std::chrono::seconds(180)))
            << program.stderr_text();
        EXPECT_TRUE(save_screenshot(std::filesystem::path(ORLENTIC_ARTIFACTS) / ("webkit-critical-update-failed" + theme + ".png")));
        program.shot_saved("critical-update-failed" + theme);
    }
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();
}
