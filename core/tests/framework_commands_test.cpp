/*
 * Sends the commands for windows, dialogs, files, links and the tray through a command surface,
 * with a host that only records what it is asked in place of a desktop. Fixture registers the
 * commands, passes JSON arguments to them and keeps each answer as text. It also adds a mark to
 * the host's list at each answer, so that one list shows what came before the answer and what
 * after. A dialog stays open until the test runs the callback that the host kept. The file tests
 * then compare the disk with the answer.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/file_commands.h"
#include "shell/framework_commands.h"
#include "support/temp_dir.h"

using api::Answer;
using api::Json;
using api::OJson;

namespace {

// Stands in for the desktop's windows: records what the commands asked of
// it, in order.
class RecordingHost final : public shell::FrameworkHost {
public:
    // Holds the requests and also the "answered" marks that Fixture adds. Tests compare the whole
    // list, so an extra call or a changed wording makes them fail.
    std::vector<std::string> calls;
    // The callback of the latest dialog, whether for saving or opening. It is empty until a dialog
    // is asked for, and a second dialog replaces the first one's.
    std::function<void(std::optional<std::string>)> pending_save;

    std::vector<std::string> window_labels() override { return {"main", "floating-call"}; }
    // An unknown label is refused before anything is recorded, so a refused command leaves no
    // entry in the list.
    orl::Result<OJson> window_command(const std::string& label, const std::string& command,
                                      const shell::WindowArgs& args) override {
        if (label != "main" && label != "floating-call") return orl::make_error("window not found: " + label);
        // The value is written only if it was given, so false differs from not set. The size
        // appears only for a width other than zero, cut to whole numbers because to_string would
        // print 320 as 320.000000.
        calls.push_back(label + " " + command + (args.value ? (*args.value ? " true" : " false") : "") +
                        (args.width ? " " + std::to_string(static_cast<int>(args.width)) + "x" +
                                          std::to_string(static_cast<int>(args.height))
                                    : ""));
        if (command == "is_visible") return OJson(true);
        return OJson(nullptr);
    }
    // Writes the label, size and title each time but the look only where it departs from the usual
    // one. An entry without extra words therefore means a window on top of others, decorated,
    // resizable and shown in the taskbar.
    orl::Status create_window(const shell::NewWindow& w) override {
        std::string call = "create " + w.label + " " + std::to_string(w.width) + "x" + std::to_string(w.height);
        // Both coordinates or none: a lone x leaves no trace in the entry.
        if (w.x && w.y) call += " at " + std::to_string(*w.x) + "," + std::to_string(*w.y);
        if (!w.always_on_top) call += " below";
        if (!w.decorations) call += " undecorated";
        if (!w.resizable) call += " fixed";
        if (w.skip_taskbar) call += " no-taskbar";
        calls.push_back(call + " \"" + w.title + "\"");
        return {};
    }
    orl::Status enable_autostart() override { return {}; }
    orl::Status disable_autostart() override { return {}; }
    bool autostart_enabled() override { return true; }
    std::optional<std::string> current_deep_link() override { return std::nullopt; }
    void save_dialog(const std::string& window, const std::string& title, const std::string& path,
                     std::function<void(std::optional<std::string>)> done) override {
        calls.push_back("save " + window + " " + title + " " + path);
        // The callback is kept and not called, so the command stays unanswered after dispatch
        // returns, as it does while a user is still choosing.
        pending_save = std::move(done);
    }
    // Shares pending_save with the save dialog, so tests finish both kinds in the same way.
    void open_dialog(const std::string& window, const std::string& title, const std::vector<std::string>& extensions,
                     std::function<void(std::optional<std::string>)> done) override {
        std::string call = "open " + window + " " + title;
        for (const auto& e : extensions) call += " " + e;
        calls.push_back(call);
        pending_save = std::move(done);
    }
    // Exit and restart are only noted down; the test process has to live on to check the order.
    void request_exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
    void request_restart() override { calls.push_back("restart"); }
    orl::Status open_uri(const std::string& uri) override {
        calls.push_back("open " + uri);
        return {};
    }
    // The handle number is always 7, and a tray without an id is named after it. A dash in the
    // entry stands for an option that was not given.
    orl::Result<shell::TrayHandle> create_tray(const shell::NewTray& tray) override {
        calls.push_back("tray " + tray.id.value_or("-") + " " + tray.title.value_or("-"));
        return shell::TrayHandle{7, tray.id.value_or("tray-7")};
    }
};

// A command surface with the framework commands on it and the recording host behind them. Members
// are destroyed in reverse order, so the surface and the commands in it go before the host that
// they call.
struct Fixture {
    RecordingHost host;
    shell::AnalyticsClient analytics{shell::AnalyticsConfig{}};
    api::CommandSurface surface;
    std::vector<std::string> answers;  // "ok <json>" or "err <text>", in the order they came

    Fixture() { shell::register_framework_commands(surface, host, update::default_updater_config(), analytics); }

    // Sends one command as if from the given window and files its answer. The answer may come
    // during the call or later from a dialog's callback, so the fixture has to outlive a dialog
    // that is still open.
    void call(const std::string& name, const char* args, const std::string& window = "main") {
        api::ArgBody body;
        body.value = Json::parse(args);
        // The result tells only that the surface knows the command; a refusal arrives through the
        // callback like any other answer.
        const bool handled = surface.dispatch({nullptr, window}, {name, body}, [this](Answer a) {
            answers.push_back(a.ok ? "ok " + a.value.dump() : "err " + a.value.get<std::string>());
            // The mark goes into the host's own list, because two separate lists could not show
            // whether an action came before its answer.
            host.calls.push_back("answered");
        });
        ASSERT_TRUE(handled) << name;
    }
};

}  // namespace

TEST(FrameworkCommands, ArgumentsAreDecodedLikeEveryOtherCommand) {
    struct Case {
        const char* name;
        const char* args;
        const char* answer;
    };
    // Values are not converted: the string "800" is no number, and 1 is no boolean. A null counts
    // as not given, which is why "with":null passes while a named program is refused. A link can
    // be refused for its scheme or for a blank in it, and a new window for its label.
    const Case cases[] = {
        {"plugin:window|set_size", R"({"width":800,"height":600})", "ok null"},
        {"plugin:window|set_size", R"({"width":"800","height":600})",
         "err invalid args `width` for command `plugin:window|set_size`: invalid type: string \"800\", expected f64"},
        {"plugin:window|set_size", R"({"width":800})",
         "err invalid args `height` for command `plugin:window|set_size`: command plugin:window|set_size missing "
         "required key height"},
        {"plugin:window|set_fullscreen", R"({"value":1})",
         "err invalid args `value` for command `plugin:window|set_fullscreen`: invalid type: integer `1`, expected a "
         "boolean"},
        {"plugin:window|show", R"({"label":7})",
         "err invalid args `label` for command `plugin:window|show`: invalid type: integer `7`, expected a string"},
        {"plugin:window|show", R"({"label":"other"})", "err window not found: other"},
        {"plugin:window|is_visible", R"({})", "ok true"},
        {"plugin:shell|open", R"({"path":"file:///etc/passwd"})", "err url not allowed: file:///etc/passwd"},
        {"plugin:shell|open", R"({"path":"https://a.example/x y"})", "err url not allowed: https://a.example/x y"},
        {"plugin:shell|open", R"({"path":"https://a.example/","with":"/bin/sh"})",
         "err opening with a chosen program is not allowed"},
        {"plugin:shell|open", R"({"path":"tel:+5511","with":null})", "ok null"},
        {"plugin:window|start_dragging", R"({})", "ok null"},
        {"plugin:shell|open", R"({})",
         "err invalid args `path` for command `plugin:shell|open`: command plugin:shell|open missing required key "
         "path"},
        {"plugin:webview|create_webview_window", R"({"label":"evil"})", "err window label not allowed: evil"},
        {"plugin:path|join", R"({"paths":["a","b"]})", "ok \"a/b\""},
        {"plugin:path|join", R"({"paths":"a"})",
         "err invalid args `paths` for command `plugin:path|join`: invalid type: string \"a\", expected a sequence"},
        {"plugin:app|name", R"({})", "ok \"Orlentic\""},
    };
    // Each case gets a fixture of its own, so that the single answer expected can only be that of
    // this call.
    for (const auto& c : cases) {
        Fixture f;
        f.call(c.name, c.args);
        ASSERT_EQ(f.answers.size(), 1u) << c.name << " " << c.args;
        EXPECT_EQ(f.answers[0], c.answer) << c.name << " " << c.args;
    }
}

// A mailto URL reaches the mail program with the fields that fill in a
// message only: none that could have it attach a file of the user's.
TEST(FrameworkCommands, ShellOpenDropsTheFieldsOfAMailtoUrlThatReadFiles) {
    // Field names are compared after percent decoding and without regard to case: %61 is the
    // letter a, so %61ttach is dropped like ATTACHMENT. The fields that stay keep their order and
    // spelling, even subject without a value, and the question mark goes when none is left. An
    // https link keeps its attach field.
    const std::pair<const char*, const char*> cases[] = {
        {"mailto:?attach=/etc/passwd", "mailto:"},
        {"mailto:a@b?subject=hi&attach=%2Fetc%2Fpasswd&body=x", "mailto:a@b?subject=hi&body=x"},
        {"mailto:a@b?ATTACHMENT=/etc/passwd&Cc=c@d", "mailto:a@b?Cc=c@d"},
        {"mailto:a@b?%61ttach=/etc/passwd&to=e@f&In-Reply-To=%3Cx%3E", "mailto:a@b?to=e@f&In-Reply-To=%3Cx%3E"},
        {"mailto:a@b?bcc=g@h&file=/etc/passwd&subject", "mailto:a@b?bcc=g@h&subject"},
        {"mailto:a@b", "mailto:a@b"},
        {"https://a.example/?attach=x", "https://a.example/?attach=x"},
    };
    for (const auto& [url, opened] : cases) {
        Fixture f;
        // The text made by dump is a temporary that lives until the end of this statement, which
        // is long enough because call parses it before it returns.
        f.call("plugin:shell|open", Json{{"path", url}}.dump().c_str());
        EXPECT_EQ(f.host.calls, (std::vector<std::string>{std::string("open ") + opened, "answered"})) << url;
    }
}

TEST(FrameworkCommands, WindowCommandsActOnTheCallerUnlessALabelIsGiven) {
    Fixture f;
    // The third argument is the calling window. Without a label the command goes to that window,
    // and the next call shows that a label overrides it.
    f.call("plugin:window|set_focus", "{}", "floating-call");
    f.call("plugin:window|set_focus", R"({"label":"main"})", "floating-call");
    f.call("plugin:window|set_size", R"({"width":320,"height":420})", "floating-call");
    // Called from main with a width only, so the missing height and title are filled in, giving
    // 300x420 and the title Orlentic.
    f.call("plugin:webview|create_webview_window", R"({"label":"floating-call","width":300})");
    EXPECT_EQ(f.host.calls,
              (std::vector<std::string>{"floating-call set_focus", "answered", "main set_focus", "answered",
                                        "floating-call set_size 320x420", "answered", "create floating-call 300x420 \"Orlentic\"",
                                        "answered"}));
}

TEST(FrameworkCommands, TheFloatingWindowGetsItsPlaceSizeAndLook) {
    Fixture f;
    // The two raw strings are joined into one JSON object. The shadow option is accepted, though
    // the host's entry has no word for it.
    f.call("plugin:webview|create_webview_window",
           R"({"label":"floating-call","title":"Chamada","width":320,"height":76,"x":1240,"y":40,"alwaysOnTop":true,)"
           R"("decorations":false,"resizable":false,"skipTaskbar":true,"shadow":true})");
    // A corner needs both coordinates; with one the desktop places the window.
    f.call("plugin:webview|create_webview_window", R"({"label":"floating-call","x":10,"alwaysOnTop":false})");
    // The second window falls back to 320x420, keeps its decorations, and has no place in its
    // entry because x came without y.
    EXPECT_EQ(f.host.calls,
              (std::vector<std::string>{"create floating-call 320x76 at 1240,40 undecorated fixed no-taskbar \"Chamada\"",
                                        "answered", "create floating-call 320x420 below \"Orlentic\"", "answered"}));
}

TEST(FrameworkCommands, DialogAnswersWhenTheUserHasChosenAndExitAnswersFirst) {
    Fixture f;
    f.call("plugin:dialog|save", R"({"defaultPath":"/home/u/log.txt"})");
    // The command has returned by now but its caller is still waiting, since the answer depends on
    // a choice not made yet.
    EXPECT_TRUE(f.answers.empty());
    ASSERT_TRUE(f.host.pending_save);
    f.host.pending_save(std::string("/home/u/chosen.txt"));
    EXPECT_EQ(f.answers, (std::vector<std::string>{"ok \"/home/u/chosen.txt\""}));

    f.call("plugin:process|exit", R"({"code":3})");
    // The first mark belongs to the dialog and the second to the exit command, whose answer must
    // stand before the exit: once the process is gone, nobody could send it. The dialog was given
    // no title and so got Salvar.
    EXPECT_EQ(f.host.calls, (std::vector<std::string>{"save main Salvar /home/u/log.txt", "answered", "answered",
                                                      "exit 3"}));
}

namespace {

// A file that does not exist reads as an empty text, so a test that a file is absent has to ask
// for its existence instead.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// The page names only what to save and a suggested name; the file is what
// the user chose in the dialog, written whole, and a cancelled dialog
// writes nothing.
TEST(FrameworkCommands, SaveFileWritesWhereTheUserChoseOrSaysWhyNot) {
    testsupport::TempDir dir;
    // The whole course of one save: the arguments, the user's choice, and what the dialog, the
    // answer and the disk must show afterwards.
    struct Case {
        const char* args;
        std::optional<std::string> chosen;  // none: the dialog is cancelled
        const char* dialog;                 // what the dialog was asked, "" when it was not shown
        std::string answer;
        std::optional<std::string> written;
    };
    const std::string target = (dir.path() / "history.csv").string();
    // The folder gone is never made, so writing there fails and the system's own message has to
    // reach the answer.
    const std::string missing = (dir.path() / "gone/history.csv").string();
    // The decoded recording holds a zero byte, so its expected text is given with its length of 7;
    // without it the string would stop after RIFF. Contents that are not base64 are refused before
    // any dialog appears, so the user is not asked for a place that would not be used.
    const Case cases[] = {
        {R"({"title":"Exportar","fileName":"history.csv","contents":"a,b\nç,d\n"})", target,
         "save main Exportar history.csv", "ok \"" + target + "\"", std::string("a,b\nç,d\n")},
        // The bytes of a recording: base64, decoded before they are written.
        {R"({"title":"Baixar","fileName":"call.wav","contents":"UklGRgABAg==","base64":true})", target,
         "save main Baixar call.wav", "ok \"" + target + "\"", std::string("RIFF\0\1\2", 7)},
        {R"({"title":"Exportar","fileName":"history.csv","contents":"x"})", std::nullopt,
         "save main Exportar history.csv", "ok null", std::nullopt},
        // A suggested name with folders of its own steers the dialog nowhere.
        {R"({"title":"T","fileName":"../../etc/passwd","contents":"x"})", std::nullopt, "save main T passwd",
         "ok null", std::nullopt},
        {R"({"title":"T","fileName":"a.csv","contents":"x"})", missing, "save main T a.csv",
         "err cannot save " + missing + ": No such file or directory", std::nullopt},
        {R"({"title":"T","fileName":"a.wav","contents":"not base64!","base64":true})", std::nullopt, "",
         "err contents are not base64", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The cases share one directory, and a file left by the case before would upset both the
        // check for absence and the count of files.
        std::filesystem::remove(target);
        Fixture f;
        f.call("save_file", c.args);
        if (*c.dialog) {
            // At this point the list holds the dialog and no answer, so the command is really
            // waiting for the choice. Passing no path to the callback below stands for a cancelled
            // dialog.
            ASSERT_EQ(f.host.calls, std::vector<std::string>{c.dialog});
            ASSERT_TRUE(f.answers.empty());
            f.host.pending_save(c.chosen);
        }
        EXPECT_EQ(f.answers, std::vector<std::string>{c.answer});
        if (c.written) EXPECT_EQ(file_text(target), *c.written);
        else EXPECT_FALSE(std::filesystem::exists(target));
        // Nothing half-written is left beside the chosen file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), c.written ? 1 : 0);
    }
}

TEST(FrameworkCommands, SavedFilesReplaceWholeAndTakeTheUsualRights) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "contacts.vcf";
    // The unnamed stream is closed at the end of this statement, so the old text is on disk before
    // the next save. It is longer than the new one, so a save that only wrote over its beginning
    // would leave a tail behind.
    std::ofstream(path) << "an older and much longer export";
    ASSERT_TRUE(shell::write_chosen_file(path, "BEGIN:VCARD\r\n"));
    EXPECT_EQ(file_text(path), "BEGIN:VCARD\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process: a file made by another thread in between would get wider rights.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022, for example, the rights must be 0644. A file left with the 0600 of a
    // private temporary file would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(FrameworkCommands, OpenTextFileReadsTheChosenFile) {
    testsupport::TempDir dir;
    const auto csv = dir.path() / "contatos.csv";
    std::ofstream(csv) << "name,phone\nAna,1\n";
    const auto big = dir.path() / "big.csv";
    {
        // The inner block closes the stream, so that all the bytes are on disk before the command
        // looks at the file. One byte over the limit is enough to be refused.
        std::ofstream out(big);
        out << std::string(shell::kMaxOpenedFileBytes + 1, 'x');
    }
    struct Case {
        std::optional<std::string> chosen;
        std::string answer;
    };
    // A cancelled dialog is a success with null, while a folder, a missing file and one that is
    // too large are errors, each with its path and reason.
    const Case cases[] = {
        {csv.string(), "ok " + OJson{{"path", csv.string()}, {"text", "name,phone\nAna,1\n"}}.dump()},
        {std::nullopt, "ok null"},
        {dir.path().string(), "err cannot read " + dir.path().string() + ": not a file"},
        {(dir.path() / "none.csv").string(),
         "err cannot read " + (dir.path() / "none.csv").string() + ": No such file or directory"},
        {big.string(), "err cannot read " + big.string() + ": larger than 16 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Fixture f;
        f.call("open_text_file", R"({"title":"Importar contatos","extensions":[".csv"]})");
        ASSERT_EQ(f.host.calls, std::vector<std::string>{"open main Importar contatos .csv"});
        ASSERT_TRUE(f.answers.empty());
        // Passes on the choice as the desktop would; the command reads the file only now, and its
        // answer is there when the callback returns.
        f.host.pending_save(c.chosen);
        EXPECT_EQ(f.answers, std::vector<std::string>{c.answer});
    }
}

// Slashes and a single dot at the end are passed over, so /home/u/rec/./ gives rec. The extension
// is cut only when the name ends with it and something is left before it: call.wav becomes call,
// but .wav stays whole. The root, an empty path and one that ends in two dots have no base name
// and give an error.
TEST(FrameworkCommands, PathBaseNames) {
    struct Case {
        const char* args;
        const char* answer;
    } cases[] = {
        {R"({"path":"/home/u/rec/call.wav"})", R"(ok "call.wav")"},
        {R"({"path":"/home/u/rec/call.wav","ext":".wav"})", R"(ok "call")"},
        {R"({"path":"/home/u/rec/call.wav","ext":".mp3"})", R"(ok "call.wav")"},
        {R"({"path":"/home/u/rec/"})", R"(ok "rec")"},
        {R"({"path":"/home/u/rec/./"})", R"(ok "rec")"},
        {R"({"path":"call.wav"})", R"(ok "call.wav")"},
        {R"({"path":".wav","ext":".wav"})", R"(ok ".wav")"},
        {R"({"path":"/"})", "err path has no base name: /"},
        {R"({"path":""})", "err path has no base name: "},
        {R"({"path":"/home/.."})", "err path has no base name: /home/.."},
        {R"({})", "err invalid args `path` for command `plugin:path|basename`: command plugin:path|basename missing required key path"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.call("plugin:path|basename", c.args);
        ASSERT_EQ(f.answers.size(), 1u) << c.args;
        EXPECT_EQ(f.answers[0], c.answer) << c.args;
    }
}

TEST(FrameworkCommands, TrayIconsTakeTheirIdAndTitleFromTheOptions) {
    Fixture f;
    // The answer is a pair of the handle number and the id, here 7 and calls. The second call has
    // no options at all and gets the id that the host made up.
    f.call("plugin:tray|new", R"({"options":{"id":"calls","title":"Chamadas","tooltip":"x"},"handler":12})");
    f.call("plugin:tray|new", R"({})");
    f.call("plugin:tray|new", R"({"options":{"id":5}})");
    f.call("plugin:tray|new", R"({"options":"calls"})");
    EXPECT_EQ(f.answers, (std::vector<std::string>{R"(ok [7,"calls"])", R"(ok [7,"tray-7"])", "err tray id must be a string",
                                                   "err tray options must be an object"}));
    // Only the first two calls reach the host. The two with malformed options are refused
    // beforehand and leave nothing but their answers.
    EXPECT_EQ(f.host.calls, (std::vector<std::string>{"tray calls Chamadas", "answered", "tray - -", "answered",
                                                      "answered", "answered"}));
    // Without a desktop there is no tray.
    shell::AnalyticsClient analytics{shell::AnalyticsConfig{}};
    api::CommandSurface surface;
    // The command is registered for this host as well, so a page gets a readable reason instead of
    // being told that the command is not found.
    auto windowless = shell::windowless_framework_host();
    shell::register_framework_commands(surface, *windowless, update::default_updater_config(), analytics);
    std::string answer;
    api::ArgBody body;
    body.value = Json::object();
    // The callback writes into a local variable that is read right after the call, so this relies
    // on the answer coming before dispatch returns.
    surface.dispatch({nullptr, "main"}, {"plugin:tray|new", body},
                     [&answer](Answer a) { answer = a.value.get<std::string>(); });
    EXPECT_EQ(answer, "plugin:tray|new is not available on this platform");
}
