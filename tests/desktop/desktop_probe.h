#pragma once
// What a person at the desktop would see and do, for the tests: the
// program's top-level X windows, closing one the way a window manager does,
// a screenshot of the screen, a tray host on the session bus and the
// application's actions.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.h"

namespace desktoptest {

struct TopLevel {
    unsigned long id = 0;
    std::string title;
    int width = 0;
    int height = 0;
    bool viewable = false;
};

// The largest top-level window titled `title`, if any.
std::optional<TopLevel> find_window(const std::string& title);
// Every top-level window titled `title`.
std::vector<TopLevel> find_windows(const std::string& title);

// What the window manager is told about a window and where it is.
struct WindowLook {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<std::string> states;          // _NET_WM_STATE, atom names
    std::optional<unsigned long> decorations;  // _MOTIF_WM_HINTS, when it sets them
    bool fixed_size = false;                   // WM_NORMAL_HINTS: minimum = maximum
};
std::optional<WindowLook> window_look(unsigned long id);
// Waits until the window titled `title` is viewable (or not).
std::optional<TopLevel> wait_window(const std::string& title, bool viewable, int timeout_ms = 30000);
// Moves the pointer to a place on the screen; without a window manager the
// keyboard focus follows it into and out of the windows.
void move_pointer(int x, int y);
// A press and release of the primary button at a place on the screen, as
// a hand on the mouse gives them (XTest), the pointer moved there first.
void click_at(int x, int y);
// One key by its X name ("Return", "Escape") or character, with Control when `ctrl`.
void press_key(const std::string& key, bool ctrl = false);
// Holds `text` on the clipboard while it lives, as a user who copied it:
// a field that completes what is typed takes a paste as it comes.
class Clipboard {
public:
    explicit Clipboard(const std::string& text);
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};
// Asks the window to close (WM_DELETE_WINDOW), as a title bar's close does.
void request_close(unsigned long id);
// The screen, once what the web views draw into it has settled.
bool save_screenshot(const std::filesystem::path& png);
// The window `id` alone, as it shows on the screen once settled.
bool save_window_screenshot(unsigned long id, const std::filesystem::path& png);

// A StatusNotifierWatcher on the session bus: with it the desktop has a
// tray host. Items that register are counted.
class TrayHost {
public:
    TrayHost();
    ~TrayHost();
    ::testing::AssertionResult wait_owned(int timeout_ms = 5000) const;
    // The program makes its tray item once its window's page is up; the
    // page may ask for more.
    ::testing::AssertionResult wait_item(int timeout_ms = 5000, int count = 1) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A notification server (org.freedesktop.Notifications) on the session bus
// that keeps what it is asked to show.
struct Notification {
    std::string summary;
    std::string body;
};
class NotificationServer {
public:
    NotificationServer();
    ~NotificationServer();
    ::testing::AssertionResult wait_owned(int timeout_ms = 5000) const;
    // The last notification titled `summary`, once one came.
    std::optional<Notification> wait_notification(const std::string& summary, int timeout_ms = 30000) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Activates an action of the running program on the session bus.
bool activate_action(const std::string& action);

}  // namespace desktoptest
