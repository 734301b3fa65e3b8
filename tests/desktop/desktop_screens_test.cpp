// The list screens and the palette drawn by the real WebKitGTK window,
// light and dark: the page is walked through its routes by a probe script,
// which names each view on the console once drawn; each is then saved from
// the virtual display into the build's artifacts.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/call_history.h"
#include "database/database.h"
#include "database/settings.h"
#include "desktop_probe.h"
#include "desktop_process.h"
#include "probe_head.h"
#include "support/temp_dir.h"

using namespace desktoptest;
using testsupport::TempDir;

namespace {

// Two seconds of a stereo 8 kHz tone, a different one on each side.
void write_stereo_wav(const std::filesystem::path& path) {
    const std::uint32_t rate = 8000, frames = 16000;
    std::vector<std::int16_t> samples;
    for (std::uint32_t i = 0; i < frames; ++i) {
        samples.push_back(static_cast<std::int16_t>(std::sin(2 * M_PI * 440 * i / rate) * 12000));
        samples.push_back(static_cast<std::int16_t>(std::sin(2 * M_PI * 660 * i / rate) * 5000 * (i % 4000) / 4000));
    }
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    u32(36 + data);
    out << "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    out << "data";
    u32(data);
    out.write(reinterpret_cast<const char*>(samples.data()), data);
}

}  // namespace

TEST(DesktopScreens, HistoryContactsRecordingsAndThePaletteLightAndDark) {
    TempDir home;
    const auto dir = home.path() / "data/com.zentavir.orlentic";
    std::filesystem::create_directories(dir / "recordings");
    {
        auto db = database::Database::open_and_upgrade(dir / "orlentic.db");
        ASSERT_TRUE(db) << db.message();
        // Answered as on a first start, so that the analytics card covers nothing.
        ASSERT_TRUE(database::settings::set_value("tel.enabled", "false", **db));
        const auto now = static_cast<long long>(std::time(nullptr));
        const char* directions[] = {"inbound", "outbound", "missed"};
        for (int i = 0; i < 9; ++i) {
            database::CallHistoryEntry row;
            row.id = "h" + std::to_string(i);
            row.direction = directions[i % 3];
            row.remote_number = std::to_string(2001 + i);
            if (i % 2 == 0) row.remote_name = "Contato " + std::to_string(i);
            row.started_at = std::to_string(now - i * 20000);
            row.duration_seconds = 37 * i;
            ASSERT_TRUE(database::insert_call_history(row, **db));
        }
    }
    write_stereo_wav(dir / "recordings/2026-03-05T14-30-00_2001.wav");

    const auto probe = home.path() / "probe.js";
    std::ofstream(probe) << kProbeHead << R"(  for (const [name, ext, dept] of [['Ana Souza', '2001', 'Vendas'], ['Bruno Lima', '2002', 'Suporte'], ['Carla Dias', '', 'Financeiro']])
    await window.orlentic.invoke('save_contact', { contact: { id: 'c-' + name, name, extension: ext || null, phone: ext ? null : '11 5555-0101', email: null, department: dept, avatarUrl: null, speedDial: name === 'Bruno Lima' ? '1' : null, isProvisioned: false, blfEnabled: false, source: 'local' }, accountId: null });
  location.hash = '#/history';
  await until(() => document.querySelector('[data-testid="history-row"]'));
  await shot('history');
  location.hash = '#/contacts';
  await until(() => document.querySelector('[data-testid="contact-row"] button'));
  document.querySelector('[data-testid="contact-row"] button').click();
  await until(() => document.querySelector('[data-testid="contact-detail"]'));
  await shot('contacts');
  location.hash = '#/recordings';
  await until(() => document.querySelector('[data-testid="recording-row"] button'));
  document.querySelector('[data-testid="recording-row"] button').click();
  await until(() => document.querySelector('[data-testid="waveform"] canvas, [data-testid="waveform"] div'));
  await pause(1500);
  await shot('recordings');
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true }));
  await until(() => document.querySelector('[data-testid="command-palette"]'));
  await shot('palette');
  console.log('orlentic-shot: done');
})();
)";
    DesktopProcess program(home.path(), {}, {{"ORLENTIC_PAGE_PROBE", probe.string()}, {"LANGUAGE", "pt_BR"}});
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    for (const std::string name : {"history", "contacts", "recordings", "palette"}) {
        for (const std::string theme : {"-light", "-dark"}) {
            ASSERT_TRUE(program.wait_stderr("orlentic-shot: " + name + theme)) << program.stderr_text();
            EXPECT_TRUE(save_screenshot(std::filesystem::path(ORLENTIC_ARTIFACTS) / ("webkit-" + name + theme + ".png")));
            program.shot_saved(name + theme);
        }
    }
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();
}
