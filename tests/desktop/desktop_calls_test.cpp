// The call screens drawn by the real WebKitGTK window, light and dark, with
// alice registered at a kamailio on loopback and sipp calling her: the
// incoming call, the expanded call panel at 1200 and 1300 pixels wide, the
// waiting-call banner, the minimised bar, the compact call screen, a
// conference with its parties, a busy call's end, and the welcome screen of
// a first start. A probe script walks the page and names
// each view on the console once drawn; the test saves the screen then.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "database/accounts.h"
#include "database/contacts.h"
#include "database/database.h"
#include "database/settings.h"
#include "desktop_probe.h"
#include "desktop_process.h"
#include "probe_head.h"
#include "support/kamailio.h"
#include "support/sipp.h"
#include "support/sipp_scenarios.h"
#include "support/temp_dir.h"

using namespace desktoptest;
using testsupport::Kamailio;
using testsupport::Sipp;
using testsupport::TempDir;

namespace {

using namespace std::chrono_literals;

// Bounds one wait, not a whole test: save_shots waits once for the light and once for the dark
// drawing, so one name may take up to 180 seconds. The callers' scripts use 90000 milliseconds
// too, for their wait for an answer and for the time they stay on the line.
const auto kShotTimeout = std::chrono::seconds(90);

// Writes the database the program will find under its home directory, so it has to run before
// DesktopProcess starts. It returns void because the ASSERT macros need that; a failed one leaves
// this function only, and the test that called it goes on. Without an account the port is not
// used, and those tests pass 0.
void prepare_store(const std::filesystem::path& home, const std::string& layout, bool with_account,
                   std::uint16_t registrar_port) {
    const auto dir = home / "data/com.zentavir.orlentic";
    std::filesystem::create_directories(dir);
    auto db = database::Database::open_and_upgrade(dir / "orlentic.db");
    ASSERT_TRUE(db) << db.message();
    // Answered as on a first start, so that the analytics card covers nothing.
    ASSERT_TRUE(database::settings::set_value("tel.enabled", "false", **db));
    // The value is stored with its own double quotes: the layout compact is written as "compact",
    // quotes included, while the boolean above is written bare. Any text setting added here needs
    // the same quoting.
    ASSERT_TRUE(database::settings::set_value("layout.mode", "\"" + layout + "\"", **db));
    if (!with_account) return;
    database::AccountRow row;
    // The script of register_alice names the account by this id, both to recognise its refusal and
    // to register it again with a password. Change the two together.
    row.id = "a1";
    row.display_name = "Alice";
    row.sip_user = "alice";
    row.sip_domain = "127.0.0.1";
    row.transport = "UDP";
    // The port of this test's own kamailio. The script of register_alice gets the same one, so the
    // stored account and the later registration name the same server.
    row.port = registrar_port;
    row.is_active = true;
    row.is_default = true;
    // The start-up registration this asks for is the one whose refusal register_alice waits for.
    // Without it the script would stand at that wait and never register her.
    row.register_on_start = true;
    row.srtp_mode = "disabled";
    ASSERT_TRUE(database::upsert_account(row, **db));
}

// sipp calls alice as `name`; once answered it plays its recorded audio and
// stays on the line.
std::string caller(const std::string& name, const std::string& user) {
    // A copy of the shared INVITE is changed, so other users of the template are not touched. Both
    // replacements look for exact text; if the template no longer holds it, find gives npos and
    // replace throws std::out_of_range, so a changed template cannot pass unnoticed here.
    std::string invite = testsupport::kUacInvite;
    const std::string from = "\"Ana Maria\" <sip:2001@";
    invite.replace(invite.find(from), from.size(), fmt::format("\"{}\" <sip:{}@", name, user));
    // A-law, as the recording sipp plays once answered.
    const std::string media = "RTP/AVP 0\na=rtpmap:0 PCMU/8000";
    invite.replace(invite.find(media), media.size(), "RTP/AVP 8\na=rtpmap:8 PCMA/8000");
    // The 100 and 180 are optional because they may or may not come before the answer. The 200 has
    // 90 seconds to arrive, which must cover all the page does before it clicks the answer button,
    // screenshots included. The rrs attribute keeps the Record-Route headers for the ACK. The
    // audio plays in the background while the final pause holds the call; the script sends no BYE
    // of its own.
    return testsupport::scenario(
        testsupport::send(invite, true) +
        "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
        "<recv response=\"200\" rrs=\"true\" timeout=\"90000\"/>\n" +
        testsupport::send(testsupport::uac_in_dialog("ACK", 1)) +
        "<nop><action><exec play_pcap_audio=\"/usr/share/sip-tester/g711a.pcap\"/></action></nop>\n"
        "<pause milliseconds=\"90000\"/>\n");
}

// The returned object owns the sipp run, so a test keeps it in a variable for as long as the call
// is needed. The call goes to kamailio, not to the window, and the -s option puts alice in the
// request's address; kamailio then finds her by her registration.
std::unique_ptr<Sipp> call_alice(const Kamailio& kamailio, const std::string& name, const std::string& user) {
    return std::make_unique<Sipp>(caller(name, user), Sipp::Transport::Udp,
                                  fmt::format("127.0.0.1:{}", kamailio.udp_port()),
                                  std::vector<std::string>{"-s", "alice"});
}


// As `caller`, and the call may be put on hold once: the hold's re-INVITE
// is answered with the same media, received only.
std::unique_ptr<Sipp> call_alice_holdable(const Kamailio& kamailio, const std::string& name, const std::string& user) {
    // Takes the script of caller and puts the hold exchange in front of its last pause: wait for
    // the INVITE, answer 200, wait for the ACK, then pause as before. The steps run in order, so
    // this caller expects exactly one hold.
    std::string script = caller(name, user);
    // Has to match the last step written by caller to the letter, since it is both searched for
    // and put back after the hold. If the two differ, the replace below throws.
    const std::string wait = "<pause milliseconds=\"90000\"/>\n";
    // The SDP answer keeps payload 8, the A-law the call was set up with, and says recvonly, the
    // counterpart of an offer that only sends. Its Via, From, To, Call-ID and CSeq are copied from
    // the re-INVITE, so the answer belongs to that transaction.
    const std::string hold = std::string("<recv request=\"INVITE\" timeout=\"90000\"/>\n") +
                             testsupport::send(std::string(R"(
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=user1 53655765 2353687638 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 8
a=rtpmap:8 PCMA/8000
a=recvonly
)")) + "<recv request=\"ACK\"/>\n" + wait;
    script.replace(script.find(wait), wait.size(), hold);
    return std::make_unique<Sipp>(script, Sipp::Transport::Udp, fmt::format("127.0.0.1:{}", kamailio.udp_port()),
                                  std::vector<std::string>{"-s", "alice"});
}

// The window's session has no keyring, so alice's stored account has no
// password and its start-up registration is refused. The page draws her
// account before its engine is up, so she registers with her password only
// once that refusal has come: a registration before it would be replaced by
// the start-up's own.
std::string register_alice(std::uint16_t port) {
    // This text goes through fmt::format, so its JavaScript braces are doubled and the single pair
    // is the port. The listener is set before the first wait, so a refusal arriving during that
    // wait is kept. The status text holds "/1 conectada" once one account is loaded, for example
    // "0/1 conectada", and "1/1 conectada" once it is registered. Up to five attempts are made,
    // each watched for 30 times 100 ms, about 3 seconds; the loop stops as soon as one succeeds.
    // The last line tells the test it may start calling.
    return fmt::format(R"(
  let refused = false;
  window.orlentic.listen('sip:registration_state', (e) => {{ if (e.accountId === 'a1' && e.state === 'failed') refused = true; }});
  await until(() => ($('[data-status-pill]')?.textContent ?? '').includes('/1 conectada'), 'the accounts loaded');
  await until(() => refused, "the start-up's registration refused");
  const registered = () => ($('[data-status-pill]')?.textContent ?? '').includes('1/1 conectada');
  for (let attempt = 0; attempt < 5 && !registered(); attempt++) {{
    await window.orlentic.invoke('sip_register', {{ account: {{ id: 'a1', displayName: 'Alice', sipUser: 'alice',
      sipDomain: '127.0.0.1', sipPassword: 'alicepw', transport: 'UDP', port: {}, registerOnStart: true, srtpMode: 'disabled' }} }});
    for (let i = 0; i < 30 && !registered(); i++) await pause(100);
  }}
  await until(registered, 'alice registered');
  console.log('orlentic-shot: registered');
)",
                       port);
}

// The call view's level meter shows the microphone's tone: one of its bars
// is scaled out from the middle as levels arrive. The page counts the
// levels that reach it, so that a test can tell that none come while no
// meter is on screen.
constexpr const char* kMeterFull = R"(
  const meterFull = () =>
    [...document.querySelectorAll('[data-level-meter] [data-level]')].some(
      (bar) => Number(/scaleX\(([\d.]+)\)/.exec(bar.style.transform)?.[1] ?? 0) > 0.02);
  const levels = () => window.__orlentic_delivered('sip:audio_level');
)";

// The incoming call answered, and its level meter showing the tone.
constexpr const char* kAnswerWithTheMeterFull = R"(
  await until(() => $('[data-call-state="incoming"]'), '[data-call-state="incoming"]');
  button('Atender').click();
  await until(() => $('[data-call-state="active"]'), '[data-call-state="active"]');
  await until(meterFull, 'the level meter full');
)";

// Wraps a test's body into one script. The closing line here ends the async function the head
// opens, which is why a body may use await at its top level. The done line is printed only when
// the body runs to its end; a body that throws never prints it, and the test's wait for it fails.
void write_probe(const std::filesystem::path& path, const std::string& body) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and complete before the program is started. The meter helpers go in front of every body, so
    // meterFull and levels can be used without declaring them.
    std::ofstream(path) << kProbeHead << kMeterFull << body << "  console.log('orlentic-shot: done');\n})();\n";
}

// The test's half of a handshake with the page. For welcome it waits for "orlentic-shot:
// welcome-light", saves webkit-welcome-light.png, tells the page so, then does the same for dark.
// Names and order must follow the script, which stands still at each view until it is told.
void save_shots(DesktopProcess& program, const std::string& name) {
    for (const std::string theme : {"-light", "-dark"}) {
        // Fatal, because a picture taken before the page reports its view would show some other
        // screen. It leaves only this function, so after a timeout the calling test still runs its
        // next lines.
        ASSERT_TRUE(program.wait_stderr("orlentic-shot: " + name + theme, kShotTimeout)) << program.stderr_text();
        // Not fatal, so that a picture that could not be saved fails the test but still lets the
        // page go on to its next view.
        EXPECT_TRUE(save_screenshot(std::filesystem::path(ORLENTIC_ARTIFACTS) / ("webkit-" + name + theme + ".png")));
        program.shot_saved(name + theme);
    }
}

// Returned by value, so a test can change its copy before starting the program. The language
// matters to the scripts, which find buttons and states by their Portuguese texts, such as Atender
// and conectada. SIP is bound to loopback, where kamailio and sipp are, and the null audio device
// with its 440 tone is what moves the level meter.
std::map<std::string, std::string> call_env(const std::filesystem::path& probe) {
    return {{"ORLENTIC_PAGE_PROBE", probe.string()},
            {"LANGUAGE", "pt_BR"},
            {"ORLENTIC_TEST_SIP_BIND", "127.0.0.1"},
            {"ORLENTIC_TEST_AUDIO", "null:tone=440"}};
}

}  // namespace

// The store holds no account, which is what brings up the welcome view. Nothing is registered or
// called, so the test needs no kamailio.
TEST(DesktopCalls, WelcomeScreenOfAFirstStart) {
    TempDir home;
    prepare_store(home.path(), "expanded", false, 0);
    const auto probe = home.path() / "probe.js";
    write_probe(probe, R"(
  await until(() => $('[data-view="welcome"]'), '[data-view="welcome"]');
  await shot('welcome');
)");
    DesktopProcess program(home.path(), {}, call_env(probe));
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    save_shots(program, "welcome");
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();
}

// The microphone and speaker stored by name are the devices the window's
// engine opens when the page starts it: two ALSA devices of the test's own
// configuration, listed by PortAudio on a machine without a sound server.
TEST(DesktopCalls, TheDevicesStoredByNameAreOpenedWhenTheEngineStarts) {
    TempDir home;
    prepare_store(home.path(), "expanded", false, 0);
    {
        // The database is opened again in a block of its own, so that this handle is gone before
        // the program opens the same file.
        auto db = database::Database::open_and_upgrade(home.path() / "data/com.zentavir.orlentic/orlentic.db");
        ASSERT_TRUE(db) << db.message();
        ASSERT_TRUE(database::settings::set_value("audio.input", "\"orl_headset_mic\"", **db));
        ASSERT_TRUE(database::settings::set_value("audio.output", "\"orl_desk_speaker\"", **db));
    }
    // Names the two devices in ALSA's per-user configuration, with the same names as stored above.
    // Being of type null they need no hardware and discard what is played.
    std::ofstream(home.path() / ".asoundrc") << "pcm.orl_headset_mic { type null }\npcm.orl_desk_speaker { type null }\n";
    const auto probe = home.path() / "probe.js";
    // The body is empty because the page starts the engine by itself; what is checked is the
    // engine's own log line, not anything the script does.
    write_probe(probe, "");
    auto env = call_env(probe);
    // The test tone would stand in for the sound devices, so this test takes that variable out to
    // have the stored ones opened.
    env.erase("ORLENTIC_TEST_AUDIO");
    // ALSA looks for .asoundrc in HOME, so without this the machine user's own configuration would
    // be read and the two test devices would not exist.
    env["HOME"] = home.path().string();
    // PortAudio's devices are the machine's without a sound server; a desktop
    // running the tests has one, which the engine would take instead.
    env["PULSE_SERVER"] = "unix:" + (home.path() / "no-sound-server").string();
    // Keeps the JACK client library from starting a server of its own while the audio devices are
    // being listed.
    env["JACK_NO_START_SERVER"] = "1";
    DesktopProcess program(home.path(), {}, env);
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    EXPECT_TRUE(program.wait_stderr("opening audio devices: input 'orl_headset_mic', output 'orl_desk_speaker'"))
        << program.stderr_text();
}

// One pass through the expanded layout with two callers. The page leads and the test follows: each
// save_shots below answers a shot in the script, and each call is placed when the script asks for
// it.
TEST(DesktopCalls, ExpandedCallViewsIncomingPanelWaitingAndMinimised) {
    Kamailio kamailio(Kamailio::Options{"IP:127.0.0.1", 0, true});
    TempDir home;
    prepare_store(home.path(), "expanded", true, kamailio.udp_port());
    const auto probe = home.path() / "probe.js";
    // The script opens and closes the keypad, then widens the window to 1300, where the call
    // information appears, and goes back to 1200, where it must vanish. A control counts as hidden
    // if it sticks out of the window or of its scrolling area, even by a part. The second call is
    // asked for only after the panel shots, so its banner is in none of them. The check that
    // levels had arrived comes before minimising, for otherwise a count that stood at zero all
    // along would pass as having stopped.
    write_probe(probe, register_alice(kamailio.udp_port()) + R"(
  await until(() => $('[data-call-state="incoming"]'), '[data-call-state="incoming"]');
  await shot('call-incoming');
  button('Atender').click();
  await until(() => $('[data-call-state="active"]'), '[data-call-state="active"]');
  await until(meterFull, 'the level meter full');
  await shot('call-panel-1200');
  // The keypad opens between the party and the controls; every control
  // stays in view at the default size.
  $('[data-control="keypad"] button').click();
  await until(() => $('[data-panel="keypad"]') && [...$('[data-panel="keypad"]').querySelectorAll('button')].length >= 12, 'the keypad');
  await settled();
  const hidden = [...document.querySelectorAll('[data-control] button'), button('Desligar (Esc)')].filter((b) => {
    const r = b.getBoundingClientRect();
    const scroller = b.closest('[data-call-scroll]')?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
    return r.top < Math.max(0, scroller.top) || r.bottom > Math.min(window.innerHeight, scroller.bottom);
  });
  if (hidden.length) {
    console.log('orlentic-shot: gave up waiting for the call controls in view with the keypad open: ' + hidden.length + ' hidden');
    throw new Error('controls out of view');
  }
  await shot('call-panel-1200-keypad');
  $('[data-control="keypad"] button').click();
  await until(() => !$('[data-panel="keypad"]'), 'the keypad closed');
  await size(1300, 760);
  await until(() => /kHz/.test($('[data-call-info]')?.textContent ?? ''), 'the call information with its codec');
  await until(meterFull, 'the level meter full at 1300 pixels');
  await shot('call-panel-1300');
  await size(1200, 760);
  await until(() => !$('[data-call-info]'), 'no [data-call-info]');
  console.log('orlentic-shot: second call');
  await until(() => $('[data-waiting-banner]'), '[data-waiting-banner]');
  await shot('call-waiting');
  if (levels() === 0) throw new Error('no levels reached the page while its meter showed');
  button('Minimizar chamada').click();
  await until(() => $('[data-minimized-bar]'), '[data-minimized-bar]');
  await until(() => !$('[data-level-meter]'), 'no level meter once minimised');
  // The page's last listener went; the core hears of it over the bridge.
  await pause(500);
  const quiet = levels();
  // Some 45 levels would come in a second and a half.
  await pause(1500);
  if (levels() !== quiet) {
    console.log('orlentic-shot: gave up waiting for the levels to stop: ' + (levels() - quiet) + ' came while minimised');
    throw new Error('levels while minimised');
  }
  await shot('call-minimised');
)");
    DesktopProcess program(home.path(), {}, call_env(probe));
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    // The call has to wait for this: until alice is registered, kamailio has no contact for her to
    // send it to.
    ASSERT_TRUE(program.wait_stderr("orlentic-shot: registered", kShotTimeout)) << program.stderr_text();
    auto first = call_alice(kamailio, "Ana Maria", "2001");
    save_shots(program, "call-incoming");
    save_shots(program, "call-panel-1200");
    save_shots(program, "call-panel-1200-keypad");
    save_shots(program, "call-panel-1300");
    // Printed once the page is back at 1200 pixels with the first call still up, so the second
    // caller finds her busy and shows as waiting.
    ASSERT_TRUE(program.wait_stderr("orlentic-shot: second call", kShotTimeout)) << program.stderr_text();
    auto second = call_alice(kamailio, "Bruno Lima", "2002");
    save_shots(program, "call-waiting");
    save_shots(program, "call-minimised");
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();
}

// A window closed to the tray during a call shows no meter: its page lets go
// of the levels, so the core sends none, until the window shows again.
TEST(DesktopCalls, AWindowHiddenInTheTrayGetsNoLevelsUntilItShowsAgain) {
    TrayHost tray;  // so that closing the window hides it
    ASSERT_TRUE(tray.wait_owned());
    Kamailio kamailio(Kamailio::Options{"IP:127.0.0.1", 0, true});
    TempDir home;
    prepare_store(home.path(), "expanded", true, kamailio.udp_port());
    const auto probe = home.path() / "probe.js";
    // After the page reports itself hidden, half a second passes for the stop to reach the core,
    // then two counts taken 1.5 seconds apart must be equal. Once shown again the count must pass
    // the one just read by more than five: from 200 it has to reach 206, so a single late level
    // does not count as the meter being back.
    write_probe(probe, register_alice(kamailio.udp_port()) + kAnswerWithTheMeterFull + R"(
  if (levels() === 0) throw new Error('no levels reached the page while its meter showed');
  console.log('orlentic-shot: answered');
  await until(() => document.hidden, 'the page hidden');
  // The page's last listener went; the core hears of it over the bridge.
  await pause(500);
  const quiet = levels();
  await pause(1500);
  if (levels() !== quiet) throw new Error((levels() - quiet) + ' levels came while the window was hidden');
  console.log('orlentic-shot: quiet while hidden');
  await until(() => !document.hidden, 'the page shown again');
  const shown = levels();
  await until(() => levels() > shown + 5, 'the levels coming again');
)");
    DesktopProcess program(home.path(), {}, call_env(probe));
    // Kept in a variable because the close request further down goes to the window by its id.
    const auto window = wait_window("Orlentic", true);
    ASSERT_TRUE(window) << program.stderr_text();
    // The program's tray item has to be there before the window is closed, since closing hides the
    // window only when there is a tray to hide it in.
    ASSERT_TRUE(tray.wait_item(30000)) << program.stderr_text();
    ASSERT_TRUE(program.wait_stderr("orlentic-shot: registered", kShotTimeout)) << program.stderr_text();
    auto call = call_alice(kamailio, "Ana Maria", "2001");
    ASSERT_TRUE(program.wait_stderr("orlentic-shot: answered", kShotTimeout)) << program.stderr_text();
    request_close(window->id);
    ASSERT_TRUE(wait_window("Orlentic", false)) << program.stderr_text();
    // The window stays hidden until the page has finished counting. Showing it earlier would bring
    // the levels back in the middle of the quiet period.
    ASSERT_TRUE(program.wait_stderr("orlentic-shot: quiet while hidden", kShotTimeout)) << program.stderr_text();
    // Brings the window back through the program's own show action. The page then sees
    // document.hidden turn false and goes on to its last check.
    ASSERT_TRUE(activate_action("show"));
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done", kShotTimeout)) << program.stderr_text();
}

// The same answered call as in the expanded layout, with the layout setting stored as compact
// before the start. Waiting for the meter ensures that the picture shows a call with audio
// running.
TEST(DesktopCalls, CompactCallScreen) {
    Kamailio kamailio(Kamailio::Options{"IP:127.0.0.1", 0, true});
    TempDir home;
    prepare_store(home.path(), "compact", true, kamailio.udp_port());
    const auto probe = home.path() / "probe.js";
    write_probe(probe, register_alice(kamailio.udp_port()) + kAnswerWithTheMeterFull + R"(
  await shot('call-compact');
)");
    DesktopProcess program(home.path(), {}, call_env(probe));
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    ASSERT_TRUE(program.wait_stderr("orlentic-shot: registered", kShotTimeout)) << program.stderr_text();
    auto call = call_alice(kamailio, "Ana Maria", "2001");
    save_shots(program, "call-compact");
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();
}

// A call to a window closed to the tray brings it back (the SIP thread hands
// the raise to the UI thread); the notification shows the caller's name as
// text, not as markup; the ringtone and the waiting beeps play through
// GStreamer into ALSA, here a file sink the test reads.
TEST(DesktopCalls, ACallRaisesTheHiddenWindowRingsBeepsAndNotifiesInPlainText) {
    // Both session services are put up and owned before the program starts, so that it finds them
    // when it looks for a notification server and a tray.
    NotificationServer notifications;
    ASSERT_TRUE(notifications.wait_owned());
    TrayHost tray;  // so that closing the window hides it
    ASSERT_TRUE(tray.wait_owned());
    Kamailio kamailio(Kamailio::Options{"IP:127.0.0.1", 0, true});
    TempDir home;
    prepare_store(home.path(), "expanded", true, kamailio.udp_port());
    const auto played = home.path() / "played.raw";
    // Makes ALSA's default device a file writer: the samples are kept raw in played.raw and passed
    // on to the null device, so no sound card is needed. The outer braces are doubled for
    // fmt::format, and the single pair takes the path.
    std::ofstream(home.path() / ".asoundrc")
        << fmt::format("pcm.!default {{ type file slave.pcm \"null\" file \"{}\" format \"raw\" }}\n", played.string());
    const auto probe = home.path() / "probe.js";
    // The two wrappers stand ahead of the registration, so they are in place before any call can
    // make the page play something. Both still call the original, so the sounds work as usual. The
    // ringtone counts as playing once its element is not paused and its position has passed half a
    // second; the beeps report their audio clock at the moment the page closes their context.
    write_probe(probe, R"(
  // What the page's sounds did: the media element that plays, and how far
  // the beeps' audio clock ran before the page closed it.
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    window.__played = this;
    return play.call(this);
  };
  const Context = window.AudioContext;
  window.AudioContext = class extends Context {
    close() {
      console.log('orlentic-sound: beeps ran ' + this.currentTime.toFixed(2) + ' s');
      return super.close();
    }
  };
)" + register_alice(kamailio.udp_port()) + R"(
  await until(() => $('[data-call-state="incoming"]'), '[data-call-state="incoming"]');
  await until(() => window.__played && !window.__played.paused && window.__played.currentTime > 0.5, 'the ringtone playing');
  console.log('orlentic-sound: ringtone ' + window.__played.src);
  button('Atender').click();
  await until(() => $('[data-call-state="active"]'), '[data-call-state="active"]');
  console.log('orlentic-shot: second call');
  await until(() => $('[data-waiting-banner]'), '[data-waiting-banner]');
)");
    auto env = call_env(probe);
    // ALSA finds the .asoundrc written above through HOME, and with it the file that records the
    // sound.
    env["HOME"] = home.path().string();
    DesktopProcess program(home.path(), {}, env);
    const auto window = wait_window("Orlentic", true);
    ASSERT_TRUE(window) << program.stderr_text();
    ASSERT_TRUE(tray.wait_item(30000)) << program.stderr_text();
    ASSERT_TRUE(program.wait_stderr("orlentic-shot: registered", kShotTimeout)) << program.stderr_text();
    // The window is hidden before the call is placed, so that its showing again can only be
    // checked as an effect of the call.
    request_close(window->id);
    ASSERT_TRUE(wait_window("Orlentic", false)) << program.stderr_text();

    auto first = call_alice(kamailio, "Ana & Co", "2001");
    EXPECT_TRUE(wait_window("Orlentic", true)) << "the call raises the window\n" << program.stderr_text();
    const auto shown = notifications.wait_notification("Chamada recebida");
    ASSERT_TRUE(shown) << program.stderr_text();
    // The body of a desktop notification may hold markup, so a plain ampersand has to arrive
    // escaped: the caller "Ana & Co" is sent as "Ana &amp; Co", which a server reading markup
    // shows as the plain name again.
    EXPECT_EQ(shown->body, "Ana &amp; Co");
    EXPECT_TRUE(program.wait_stderr("orlentic-sound: ringtone blob:orlentic://localhost/", kShotTimeout))
        << program.stderr_text();

    ASSERT_TRUE(program.wait_stderr("orlentic-shot: second call", kShotTimeout)) << program.stderr_text();
    auto second = call_alice(kamailio, "Bruno Lima", "2002");
    ASSERT_TRUE(program.wait_stderr("orlentic-sound: beeps ran ", kShotTimeout)) << program.stderr_text();
    const std::string err = program.stderr_text();
    // The 26 is the length of the text searched for, its last space included, so the position
    // lands on the first digit. std::stod stops at the space after the number: "beeps ran 0.85 s"
    // gives 0.85. If the script's wording changes, the text and the 26 change with it.
    const auto at = err.find("orlentic-sound: beeps ran ") + 26;
    EXPECT_GT(std::stod(err.substr(at)), 0.3) << "the beeps' clock stood still:\n" << err;
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << err;
    EXPECT_EQ(err.find("ringtone play failed"), std::string::npos) << err;
    EXPECT_EQ(err.find("call-waiting beep failed"), std::string::npos) << err;
    EXPECT_EQ(err.find("off the UI thread"), std::string::npos) << err;
    std::error_code ec;
    EXPECT_GT(std::filesystem::file_size(played, ec), 16000u) << "nothing reached the sound output";
}

// sipp as a called party: answers with `status` ("200 OK" with its media,
// then waits for our BYE; any other status refuses the call).
std::unique_ptr<Sipp> called_party(const std::string& status) {
    // The headers both kinds of answer share. The To tag is built from sipp's process id and call
    // number, so parties running side by side give different tags. The text ends with a line
    // break, so the content headers can be added straight after it.
    const std::string head = "\nSIP/2.0 " + status + R"(
[last_Via:]
[last_Record-Route:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>
)";
    // True when the status begins with 200: "200 OK" answers the call, "486 Busy Here" refuses it.
    const bool answers = status.rfind("200", 0) == 0;
    std::string steps = "<recv request=\"INVITE\"/>\n";
    if (answers) {
        // The party never hangs up itself. It waits up to 90 seconds for the BYE and answers it,
        // so its script is completed only if the window ends the call.
        steps += testsupport::send(head + "Content-Type: application/sdp\nContent-Length: [len]\n\n" + testsupport::kSippSdp, true) +
                 "<recv request=\"ACK\"/>\n<recv request=\"BYE\" timeout=\"90000\"/>\n" +
                 testsupport::send("\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
                                   "Content-Length: 0\n\n");
    } else {
        // A refusal to an INVITE is acknowledged too, so the script ends with the ACK and has no
        // BYE to wait for.
        steps += testsupport::send(head + "Content-Length: 0\n\n") + "<recv request=\"ACK\"/>\n";
    }
    // It waits for the window to start and reach it: longer than sipp's usual bound.
    return std::make_unique<Sipp>(testsupport::scenario(steps), Sipp::Transport::Udp, "",
                                  std::vector<std::string>{"-timeout", "300s"});
}

// Typing into one of the page's inputs as a user would, and pressing Enter.
constexpr const char* kTypeInto = R"(
  const typeText = (input, text) => {
    input.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const pressEnter = (input) => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  const typeInto = (input, text) => {
    typeText(input, text);
    pressEnter(input);
  };
)";

// A conference of the call alice answered and a party she added, with
// both listed; then a call to a busy number, whose end says so, once in
// each theme.
TEST(DesktopCalls, ConferencePartiesAndABusyCallsEnd) {
    Kamailio kamailio(Kamailio::Options{"IP:127.0.0.1", 0, true});
    TempDir home;
    prepare_store(home.path(), "expanded", true, kamailio.udp_port());
    // The three parties are made before the script and the contacts because their ports go into
    // them: the first into the address typed in the conference panel, the others into the
    // contacts' numbers. There is a busy party for each theme, as the call is made anew for each.
    auto party = called_party("200 OK");
    auto busy_light = called_party("486 Busy Here");
    auto busy_dark = called_party("486 Busy Here");
    const auto probe = home.path() / "probe.js";
    // Only this part goes through fmt::format, with doubled braces and the first party's port. The
    // busy view is not taken with shot, since each theme needs a call of its own: the script sets
    // the dark class, prints the call-busy-light or call-busy-dark line itself and waits until the
    // picture is saved. Those are the lines save_shots waits for under the name call-busy, light
    // first.
    write_probe(probe, std::string(kTypeInto) + register_alice(kamailio.udp_port()) + fmt::format(R"(
  await until(() => $('[data-call-state="incoming"]'), '[data-call-state="incoming"]');
  button('Atender').click();
  await until(() => $('[data-call-state="active"]'), '[data-call-state="active"]');
  $('[data-control="conference"] button').click();
  await until(() => $('[data-panel="conference"] input'), 'the conference input');
  typeInto($('[data-panel="conference"] input'), 'sip:bob@127.0.0.1:{}');
  await until(() => document.querySelectorAll('[data-party-state="active"]').length === 2, 'both legs active');
  await until(meterFull, 'the level meter full');
  await shot('call-conference');
  button('Desligar (Esc)').click();
  await until(() => $('[data-view="home-expanded"]'), 'the home screen');
  for (const [name, dark] of [['Carla Souza', false], ['Carlos Lima', true]]) {{
    document.documentElement.classList.toggle('dark', dark);
    const search = () => $('input[placeholder="Buscar contato ou discar número"]');
    typeText(search(), name);
    // The home screen loads its contacts anew each time it comes; a name is
    // no number, so Enter dials nothing until the contact is suggested, and
    // on a busy machine the list can come well after the screen.
    await until(() => [...document.querySelectorAll('[data-suggestions] li')].some((row) => row.textContent.includes(name)),
                'the contact ' + name + ' suggested');
    pressEnter(search());
    await until(() => $('[data-call-failed="486"]'), 'the busy call');
    await settled();
    const tag = 'call-busy' + (dark ? '-dark' : '-light');
    console.log('orlentic-shot: ' + tag);
    await saved(tag);
    button('Fechar').click();
    await until(() => $('[data-view="home-expanded"]'), 'the home screen again');
  }}
  document.documentElement.classList.remove('dark');
)",
                                                                                                party->port()));
    // The busy numbers are two contacts', called from the home screen's search.
    {
        // A block of its own again, so the handle is closed before the program starts and the
        // contacts are there when the home screen loads them.
        auto db = database::Database::open_and_upgrade(home.path() / "data/com.zentavir.orlentic/orlentic.db");
        ASSERT_TRUE(db) << db.message();
        // Each contact is tied to its own busy party. The names must be those the script types,
        // and their order gives Carla Souza the light theme and Carlos Lima the dark one.
        for (const auto& [name, port] : {std::pair{"Carla Souza", busy_light->port()}, std::pair{"Carlos Lima", busy_dark->port()}}) {
            database::Contact contact;
            contact.id = std::string("c-") + name;
            contact.name = name;
            contact.phone = fmt::format("sip:carol@127.0.0.1:{}", port);
            ASSERT_TRUE(database::upsert_contact(contact, **db));
        }
    }
    DesktopProcess program(home.path(), {}, call_env(probe));
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    ASSERT_TRUE(program.wait_stderr("orlentic-shot: registered", kShotTimeout)) << program.stderr_text();
    auto first = call_alice(kamailio, "Ana Maria", "2001");
    save_shots(program, "call-conference");
    // An exit code of 0 means sipp went through its whole script, the BYE included: hanging up the
    // conference also ended the call of the party alice had added. The page hangs up only after
    // the conference pictures are saved, so the wait has to come after them.
    EXPECT_EQ(party->wait(std::chrono::seconds(60)), 0) << party->messages();
    save_shots(program, "call-busy");
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();
    // The dark theme's call is the last one. A code of 0 shows that its refusal was sent and
    // acknowledged.
    EXPECT_EQ(busy_dark->wait(), 0) << busy_dark->messages();
}

// The compact screen with the keypad and the transfer panel open keeps the
// party's avatar and name, both rows of controls and the hang-up button in
// view; answering a second call keeps the first, held, in its banner with
// resume and hang-up.
TEST(DesktopCalls, CompactPanelsAndTheHeldCallBanner) {
    Kamailio kamailio(Kamailio::Options{"IP:127.0.0.1", 0, true});
    TempDir home;
    prepare_store(home.path(), "compact", true, kamailio.udp_port());
    const auto probe = home.path() / "probe.js";
    // Both panels are open at once for the first picture, the tightest case for the compact
    // height. The hang-up row must end above the bottom bar, and the party, the meter side and the
    // controls must lie between the top of main and that row. The result is printed as "in view"
    // or "hidden", so the page goes on either way. The panels are closed before the second call is
    // asked for; clicking the last button of the ringing banner then answers it, and the same
    // banner turns to held.
    write_probe(probe, register_alice(kamailio.udp_port()) + R"(
  await until(() => $('[data-call-state="incoming"]'), '[data-call-state="incoming"]');
  button('Atender').click();
  await until(() => $('[data-call-state="active"]'), '[data-call-state="active"]');
  for (const id of ['keypad', 'transfer']) $('[data-control="' + id + '"] button').click();
  await until(() => $('[data-panel="keypad"]'), 'the keypad');
  await until(meterFull, 'the level meter full');
  const hangup = $('[data-hangup-row]').getBoundingClientRect();
  const nav = $('nav[data-nav="bottom"]').getBoundingClientRect();
  console.log('orlentic-shot: hang-up ' + (hangup.bottom <= nav.top ? 'in view' : 'hidden'));
  // Who is on the line and both rows of controls stay in view above it.
  const top = $('main').getBoundingClientRect().top;
  const shown = ['[data-call-identity]', '[data-remote]', '[data-controls]'].every((selector) => {
    const box = $(selector).getBoundingClientRect();
    return box.top >= top && box.bottom <= hangup.top;
  });
  console.log('orlentic-shot: the party and the controls ' + (shown ? 'in view' : 'hidden'));
  await shot('call-compact-panels');
  for (const id of ['keypad', 'transfer']) $('[data-control="' + id + '"] button').click();
  console.log('orlentic-shot: second call');
  await until(() => $('[data-waiting-banner="ringing"]'), 'the waiting banner');
  [...$('[data-waiting-banner]').querySelectorAll('button')].at(-1).click();
  await until(() => $('[data-waiting-banner="held"]'), 'the held call banner');
  await until(meterFull, "the answered call's level meter full");
  await shot('call-held-banner');
)");
    DesktopProcess program(home.path(), {}, call_env(probe));
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    ASSERT_TRUE(program.wait_stderr("orlentic-shot: registered", kShotTimeout)) << program.stderr_text();
    // Answering the second call puts this one on hold, which sends it a re-INVITE, so it needs the
    // caller that can answer one. The second caller is never held and uses the plain script.
    auto first = call_alice_holdable(kamailio, "Ana Maria", "2001");
    // Not fatal: if the row is hidden, the picture is still taken and shows what the layout looked
    // like.
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: hang-up in view", kShotTimeout)) << program.stderr_text();
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: the party and the controls in view", kShotTimeout))
        << program.stderr_text();
    save_shots(program, "call-compact-panels");
    ASSERT_TRUE(program.wait_stderr("orlentic-shot: second call", kShotTimeout)) << program.stderr_text();
    auto second = call_alice(kamailio, "Bruno Lima", "2002");
    save_shots(program, "call-held-banner");
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();
}

namespace {

// A voicemail server's report of alice's mailbox, published to kamailio's presence server.
void publish_voicemail(std::uint16_t kamailio_port, const std::string& body) {
    // One datagram sent by hand is enough here, as the reply is not read. Whether kamailio took
    // the report shows later, when the page lights its voicemail key.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kamailio_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Content-Length is worked out from the body, whose lines must end in CRLF like the headers.
    // The branch, Call-ID and CSeq are fixed, so this suits one report per server: a second one
    // with the same branch would count as a repeat of the first.
    const std::string request = fmt::format(
        "PUBLISH sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKvmshot\r\n"
        "From: <sip:voicemail@127.0.0.1>;tag=vm\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: vmshot@127.0.0.1\r\n"
        "CSeq: 1 PUBLISH\r\nMax-Forwards: 70\r\nEvent: message-summary\r\nExpires: 600\r\n"
        "Content-Type: application/simple-message-summary\r\nContent-Length: {}\r\n\r\n{}",
        body.size(), body);
    // Comparing with the full size also catches an error, which sendto gives as -1.
    EXPECT_EQ(::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(request.size()));
    ::close(fd);
}

}  // namespace

// The dial screen's voicemail key, lit with the count kamailio's presence
// server notifies, and the accounts list's mark.
TEST(DesktopCalls, VoicemailKeyLitOnTheDialScreen) {
    Kamailio::Options options;
    // Turns on the presence side of kamailio that this test needs for mailbox reports; the other
    // options keep their defaults.
    options.message_summary = true;
    Kamailio kamailio(options);
    TempDir home;
    prepare_store(home.path(), "expanded", true, kamailio.udp_port());
    {
        auto db = database::Database::open_and_upgrade(home.path() / "data/com.zentavir.orlentic/orlentic.db");
        ASSERT_TRUE(db) << db.message();
        // The stored row is read back and written again with one field changed, so the account
        // keeps everything prepare_store gave it, the id a1 that the script relies on included.
        auto rows = database::list_accounts(**db);
        ASSERT_TRUE(rows && rows->size() == 1u);
        database::AccountRow row = rows->front();
        row.voicemail_number = "*97";
        ASSERT_TRUE(database::upsert_account(row, **db));
    }
    const auto probe = home.path() / "probe.js";
    // The first view is the dial screen with its key lit. The script then moves to the settings by
    // changing the address hash, without loading the page anew, so the count already received is
    // still there for the mark in the accounts list.
    write_probe(probe, register_alice(kamailio.udp_port()) + R"(
  await until(() => $('[data-voicemail-key="waiting"]'), '[data-voicemail-key="waiting"]');
  await shot('voicemail-dial');
  location.hash = '#/settings';
  await until(() => $('[data-tab-button="accounts"]'), 'the accounts tab button');
  $('[data-tab-button="accounts"]').click();
  await until(() => $('[data-voicemail-indicator]'), '[data-voicemail-indicator]');
  await shot('voicemail-accounts');
)");
    DesktopProcess program(home.path(), {}, call_env(probe));
    ASSERT_TRUE(wait_window("Orlentic", true)) << program.stderr_text();
    ASSERT_TRUE(program.wait_stderr("orlentic-shot: registered", kShotTimeout)) << program.stderr_text();
    // The report is published only after the program has subscribed, so the count reaches it as a
    // change notified to a running subscription.
    ASSERT_TRUE(kamailio.wait_log("SUBSCRIBE message-summary")) << kamailio.log_text();
    // In a message summary the figures are new/old, with the urgent ones in brackets: 3 new and 1
    // old voice messages, of which 1 new and no old one is urgent.
    publish_voicemail(kamailio.udp_port(), "Messages-Waiting: yes\r\nVoice-Message: 3/1 (1/0)\r\n");
    save_shots(program, "voicemail-dial");
    save_shots(program, "voicemail-accounts");
    EXPECT_TRUE(program.wait_stderr("orlentic-shot: done")) << program.stderr_text();
}
