// Files in and out of the real WebKitGTK window through the desktop's own
// dialogs, as a user at the desktop meets them: the page's buttons pressed
// with the pointer, the dialogs answered with the keyboard, and each file
// then looked for on disk (or its rows in the program's store).
//
// The probe walks the screens; before each press it names the button's
// place on the console ("orlentic-click: tag x y") and waits until the test
// has answered the dialog (the test writes the tag where the probe reads
// it, as for the views it saves).

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "database/call_history.h"
#include "database/contacts.h"
#include "database/database.h"
#include "database/settings.h"
#include "desktop_probe.h"
#include "desktop_process.h"
#include "probe_head.h"
#include "support/temp_dir.h"
#include "support/wait.h"

using namespace desktoptest;
using testsupport::TempDir;

namespace {

constexpr int kImports = 10;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// Where the page asked to be pressed for `tag`, in the page's pixels.
std::optional<std::pair<int, int>> click_place(DesktopProcess& program, const std::string& tag) {
    if (!program.wait_stderr("orlentic-click: " + tag + " ")) return std::nullopt;
    const std::regex line("orlentic-click: " + tag + " (-?\\d+) (-?\\d+)");
    std::smatch m;
    const std::string text = program.stderr_text();
    if (!std::regex_search(text, m, line)) return std::nullopt;
    return std::pair{std::stoi(m[1]), std::stoi(m[2])};
}

::testing::AssertionResult no_window(const std::string& title) {
    return testsupport::wait_until("no window \"" + title + "\"", std::chrono::seconds(30), [&] {
        for (const auto& w : find_windows(title))
            if (w.viewable) return false;
        return true;
    }, std::chrono::milliseconds(100));
}

// Presses the page's button for `tag`, then answers the dialog titled
// `dialog` with `path`, pasted into an open dialog's location field
// (Control+L) or over a save dialog's whole suggested name.
void press_and_answer(DesktopProcess& program, const std::string& tag, const std::string& dialog,
                      const std::filesystem::path& path, bool save, const std::filesystem::path& shot = {}) {
    SCOPED_TRACE(tag);
    const auto place = click_place(program, tag);
    ASSERT_TRUE(place) << program.stderr_text();
    const auto main = find_window("Orlentic");
    ASSERT_TRUE(main);
    const auto at = window_look(main->id);
    ASSERT_TRUE(at);
    click_at(at->x + place->first, at->y + place->second);
    const auto shown = wait_window(dialog, true);
    ASSERT_TRUE(shown) << "no dialog \"" << dialog << "\"\n" << program.stderr_text();
    const auto look = window_look(shown->id);
    ASSERT_TRUE(look);
    // Without a window manager the keyboard follows the pointer.
    move_pointer(look->x + look->width / 2, look->y + 12);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!shot.empty()) EXPECT_TRUE(save_screenshot(shot));
    press_key(save ? "a" : "l", true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The field completes what is typed with what the folder holds, a step
    // behind the keys; a path pasted whole is taken as it is.
    const Clipboard copied(path.string());
    press_key("v", true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    press_key("Return");
    ASSERT_TRUE(no_window(dialog)) << program.stderr_text();
    program.shot_saved(tag);
}

}  // namespace

TEST(DesktopFiles, ImportsAndExportsGoThroughTheDesktopsDialogs) {
    TempDir home;
    const auto dir = home.path() / "data/com.zentavir.orlentic";
    std::filesystem::create_directories(dir / "recordings");
    {
        auto db = database::Database::open_and_upgrade(dir / "orlentic.db");
        ASSERT_TRUE(db) << db.message();
        // Answered as on a first start, so that the analytics card covers nothing.
        ASSERT_TRUE(database::settings::set_value("tel.enabled", "false", **db));
        const auto now = static_cast<long long>(std::time(nullptr));
        for (int i = 0; i < 2; ++i) {
            database::CallHistoryEntry row;
            row.id = "h" + std::to_string(i);
            row.direction = i ? "missed" : "inbound";
            row.remote_number = std::to_string(4001 + i);
            row.started_at = std::to_string(now - 60 * (i + 1));
            row.duration_seconds = 30;
            ASSERT_TRUE(database::insert_call_history(row, **db));
        }
    }
    const std::string recording = std::string("RIFF\x24\x00\x00\x00WAVEfmt a recording's bytes \x01\x02\xff", 39);
    std::ofstream(dir / "recordings/2026-03-05T14-30-00_4001.wav", std::ios::binary) << recording;
    const auto in = home.path() / "in";
    const auto out = home.path() / "out";
    std::filesystem::create_directories(in);
    std::filesystem::create_directories(out);

    const auto probe = home.path() / "probe.js";
    std::ofstream(probe) << kProbeHead << R"(  const press = async (tag, element) => {
    element.scrollIntoView({ block: 'center' });
    await settled();
    const r = element.getBoundingClientRect();
    console.log(`orlentic-click: ${tag} ${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`);
    await saved(tag);
  };
  const labelled = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  const toastSays = (text) => until(() => [...document.querySelectorAll('[data-toast]')].some((t) => t.textContent.includes(text)), 'the toast ' + text);
  const stored = async () => (await window.orlentic.invoke('get_contacts', { search: null, limit: 1000, offset: 0 })).length;

  location.hash = '#/contacts';
  await until(() => labelled('Importar CSV'), 'the import button');
  for (let round = 0; round < )" << kImports << R"(; round++) {
    await press('import-' + round, labelled('Importar CSV'));
    await until(async () => (await stored()) === 3 * (round + 1), 'the contacts of round ' + round);
    await toastSays('3 contatos importados');
  }
  await press('export-contacts-csv', labelled('Exportar CSV'));
  await toastSays('contacts.csv');
  await press('export-contacts-vcard', labelled('Exportar vCard'));
  await toastSays('contacts.vcf');

  location.hash = '#/history';
  await until(() => document.querySelector('[data-testid="history-row"]'), 'the history rows');
  await press('export-history', labelled('Exportar CSV'));
  await toastSays('history.csv');

  location.hash = '#/recordings';
  await until(() => document.querySelector('[data-testid="recording-row"] [title="Baixar"]'), 'the recording row');
  await press('download-recording', document.querySelector('[data-testid="recording-row"] [title="Baixar"]'));
  await toastSays('call.wav');
  console.log('orlentic-shot: done');
})();
)";
    DesktopProcess program(home.path(), {}, {{"ORLENTIC_PAGE_PROBE", probe.string()}, {"LANGUAGE", "pt_BR"}});
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    const std::filesystem::path artifacts(ORLENTIC_ARTIFACTS);

    for (int round = 0; round < kImports; ++round) {
        // Each round's file has rows of its own, so that every lost import shows in the count.
        const std::string r = std::to_string(round);
        std::ofstream(in / "agenda.csv") << "name,extension,phone,email,department\n"
                                         << "Ana " << r << ",30" << r << "1,,,Vendas\n"
                                         << "Bruno " << r << ",30" << r << "2,,,Suporte\n"
                                         << "Carla " << r << ",,11 5555-00" << r << "0,,Financeiro\n";
        press_and_answer(program, "import-" + r, "Importar contatos", in / "agenda.csv", false,
                         round == 0 ? artifacts / "webkit-files-open-dialog.png" : std::filesystem::path());
        if (HasFatalFailure()) return;
    }
    press_and_answer(program, "export-contacts-csv", "Exportar contatos", out / "contacts.csv", true,
                     artifacts / "webkit-files-save-dialog.png");
    if (HasFatalFailure()) return;
    press_and_answer(program, "export-contacts-vcard", "Exportar contatos", out / "contacts.vcf", true);
    if (HasFatalFailure()) return;
    press_and_answer(program, "export-history", "Exportar histórico", out / "history.csv", true);
    if (HasFatalFailure()) return;
    press_and_answer(program, "download-recording", "Salvar gravação", out / "call.wav", true);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();

    const std::string contacts_csv = file_text(out / "contacts.csv");
    EXPECT_EQ(count_of(contacts_csv, "\n"), 1u + 3 * kImports) << contacts_csv;
    EXPECT_NE(contacts_csv.find("Carla 9,"), std::string::npos) << contacts_csv;
    const std::string vcard = file_text(out / "contacts.vcf");
    EXPECT_EQ(count_of(vcard, "BEGIN:VCARD"), 3u * kImports);
    EXPECT_NE(vcard.find("FN:Bruno 4"), std::string::npos);
    const std::string history = file_text(out / "history.csv");
    EXPECT_EQ(history.rfind("direction,remote_number,remote_name,started_at,ended_at,duration_seconds\n", 0), 0u)
        << history;
    EXPECT_EQ(count_of(history, "\n"), 3u) << history;
    EXPECT_NE(history.find("4002"), std::string::npos);
    EXPECT_EQ(file_text(out / "call.wav"), recording);
}
