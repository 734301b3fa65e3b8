// The two cards of the start drawn by the real WebKitGTK window, light and
// dark: the analytics question of a first start in a build with an
// analytics service, then, once a PIN is set and the program locks at
// start, the lock screen after a reload. A build without one asks nothing.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "desktop_probe.h"
#include "desktop_process.h"
#include "probe_head.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

using namespace desktoptest;
using testsupport::TempDir;

TEST(DesktopStartup, TheConsentCardAndTheLockScreenLightAndDark) {
    TempDir home;
    const auto probe = home.path() / "probe.js";
    std::ofstream(probe) << kProbeHead << R"(  if (sessionStorage.getItem('probe-phase') !== 'lock') {
    await until(() => document.querySelector('[aria-labelledby="consent-title"]'));
    await shot('consent');
    const deny = [...document.querySelectorAll('[aria-labelledby="consent-title"] button')]
      .find((b) => b.textContent.trim() === 'Não compartilhar');
    deny.click();
    await window.orlentic.invoke('pin_set', { pin: '1234' });
    await window.orlentic.invoke('set_setting', { key: 'security.lock_on_start', value: 'true' });
    sessionStorage.setItem('probe-phase', 'lock');
    location.reload();
    return;
  }
  await until(() => document.querySelector('[data-testid="pin-lock"]'));
  for (const digit of ['1', '2']) window.dispatchEvent(new KeyboardEvent('keydown', { key: digit, bubbles: true }));
  await shot('lock');
  console.log('orlentic-shot: done');
})();
)";
    testsupport::LoopbackHttpServer analytics;
    analytics.route("POST", "/v1/events", testsupport::ScriptedReply::json(200, "{}"));
    DesktopProcess program(home.path(), {},
                           {{"ORLENTIC_PAGE_PROBE", probe.string()},
                            {"LANGUAGE", "pt_BR"},
                            {"ORLENTIC_TEST_ANALYTICS_URL", analytics.base_url()}});
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    for (const std::string name : {"consent", "lock"}) {
        for (const std::string theme : {"-light", "-dark"}) {
            ASSERT_TRUE(program.wait_stderr("orlentic-shot: " + name + theme)) << program.stderr_text();
            EXPECT_TRUE(save_screenshot(std::filesystem::path(ORLENTIC_ARTIFACTS) / ("webkit-" + name + theme + ".png")));
            program.shot_saved(name + theme);
        }
    }
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();
}

TEST(DesktopStartup, WithoutAnAnalyticsServiceNothingIsAsked) {
    TempDir home;
    const auto probe = home.path() / "probe.js";
    // Asked for at once: by the time the page has its accounts read and its
    // own frame up, the card would have been decided.
    std::ofstream(probe) << kProbeHead << R"(  await until(() => $('[data-layout]:not([data-first-frame])'), 'the live frame');
  const available = await window.orlentic.invoke('telemetry_available', {});
  await pause(3000);
  console.log('orlentic-shot: consent ' + available + ' ' + Boolean($('[aria-labelledby="consent-title"]')));
})();
)";
    DesktopProcess program(home.path(), {}, {{"ORLENTIC_PAGE_PROBE", probe.string()}, {"LANGUAGE", "pt_BR"}});
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: consent false false")) << program.stderr_text();
}
