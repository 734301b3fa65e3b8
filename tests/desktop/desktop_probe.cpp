#include "desktop_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include "support/wait.h"

namespace desktoptest {

namespace {

// A window can be destroyed between the listing and the reading of it (a
// program that starts, or ends, while the test looks): the request about it
// fails, as its caller sees, instead of Xlib's default handler ending the
// test. Errors are dropped only while a display of the helpers is open.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct Display_ {
    Display* d = XOpenDisplay(nullptr);
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(ignore_x_error);
    ~Display_() {
        if (d) {
            XSync(d, False);
            XCloseDisplay(d);
        }
        XSetErrorHandler(previous);
    }
};

std::string window_title(Display* d, Window w) {
    // The UTF-8 title first: WM_NAME holds a title outside Latin-1 (or any
    // accent) in another encoding.
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &actual, &format, &items, &left, &data) == Success &&
        data && format == 8 && items > 0) {
        std::string title(reinterpret_cast<char*>(data), items);
        XFree(data);
        return title;
    }
    if (data) XFree(data);
    char* name = nullptr;
    std::string out;
    if (XFetchName(d, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

}  // namespace

std::vector<TopLevel> find_windows(const std::string& title) {
    Display_ display;
    std::vector<TopLevel> found;
    if (!display.d) return found;
    Window root = DefaultRootWindow(display.d), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display.d, root, &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
        if (window_title(display.d, children[i]) != title) continue;
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(display.d, children[i], &attrs)) continue;
        found.push_back({children[i], title, attrs.width, attrs.height, attrs.map_state == IsViewable});
    }
    if (children) XFree(children);
    return found;
}

std::optional<TopLevel> find_window(const std::string& title) {
    std::optional<TopLevel> best;
    for (const auto& w : find_windows(title))
        if (!best || w.width * w.height > best->width * best->height) best = w;
    return best;
}

std::optional<WindowLook> window_look(unsigned long id) {
    Display_ display;
    if (!display.d) return std::nullopt;
    XWindowAttributes attrs{};
    Window child = 0;
    WindowLook look;
    if (!XGetWindowAttributes(display.d, id, &attrs)) return std::nullopt;
    if (!XTranslateCoordinates(display.d, id, DefaultRootWindow(display.d), 0, 0, &look.x, &look.y, &child))
        return std::nullopt;
    look.width = attrs.width;
    look.height = attrs.height;

    auto property = [&](const char* name, Atom type, auto&& each) {
        Atom actual = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display.d, id, XInternAtom(display.d, name, False), 0, 64, False, type, &actual,
                               &format, &items, &left, &data) == Success &&
            data && format == 32)
            each(reinterpret_cast<unsigned long*>(data), items);
        if (data) XFree(data);
    };
    property("_NET_WM_STATE", XA_ATOM, [&](unsigned long* atoms, unsigned long n) {
        for (unsigned long i = 0; i < n; ++i) {
            char* name = XGetAtomName(display.d, atoms[i]);
            if (name) look.states.emplace_back(name);
            XFree(name);
        }
    });
    // flags, functions, decorations, input mode, status; bit 1 of the flags
    // says the decorations field counts.
    property("_MOTIF_WM_HINTS", AnyPropertyType, [&](unsigned long* hints, unsigned long n) {
        if (n >= 3 && (hints[0] & 2)) look.decorations = hints[2];
    });
    XSizeHints* size = XAllocSizeHints();
    long supplied = 0;
    if (size && XGetWMNormalHints(display.d, id, size, &supplied))
        look.fixed_size = (size->flags & PMinSize) && (size->flags & PMaxSize) && size->min_width == size->max_width &&
                          size->min_height == size->max_height;
    if (size) XFree(size);
    return look;
}

std::optional<TopLevel> wait_window(const std::string& title, bool viewable, int timeout_ms) {
    std::optional<TopLevel> found;
    (void)testsupport::wait_until("the window \"" + title + "\"", std::chrono::milliseconds(timeout_ms), [&] {
        found = find_window(title);
        return found && found->viewable == viewable;
    }, std::chrono::milliseconds(100));
    if (found && found->viewable != viewable) found.reset();
    return found;
}

void move_pointer(int x, int y) {
    Display_ display;
    if (!display.d) return;
    XWarpPointer(display.d, None, DefaultRootWindow(display.d), 0, 0, 0, 0, x, y);
    XFlush(display.d);
}

void click_at(int x, int y) {
    Display_ display;
    if (!display.d) return;
    XTestFakeMotionEvent(display.d, -1, x, y, CurrentTime);
    XSync(display.d, False);
    // A moment on the spot, as a hand would take: the page sees the pointer
    // arrive (its hover) before the press.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    XTestFakeButtonEvent(display.d, 1, True, CurrentTime);
    XTestFakeButtonEvent(display.d, 1, False, CurrentTime);
    XSync(display.d, False);
}

namespace {

void key_stroke(Display* d, KeySym sym, bool ctrl) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) return;
    // A character that the key gives only shifted ("_", ":") is typed with Shift.
    const bool shift = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
    const KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
    const KeyCode ctrl_code = XKeysymToKeycode(d, XK_Control_L);
    if (ctrl) XTestFakeKeyEvent(d, ctrl_code, True, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
    if (ctrl) XTestFakeKeyEvent(d, ctrl_code, False, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

void press_key(const std::string& key, bool ctrl) {
    Display_ display;
    if (!display.d) return;
    const KeySym sym = key.size() == 1 ? static_cast<KeySym>(static_cast<unsigned char>(key[0])) : XStringToKeysym(key.c_str());
    key_stroke(display.d, sym, ctrl);
}

struct Clipboard::State {
    Display* d = XOpenDisplay(nullptr);
    Window w = 0;
    std::string text;
    std::atomic<bool> stop{false};
    std::thread thread;

    void answer(const XSelectionRequestEvent& request) {
        const Atom targets = XInternAtom(d, "TARGETS", False);
        const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = request.property == None ? request.target : request.property;
        if (request.target == targets) {
            const Atom offered[] = {targets, utf8, XA_STRING};
            XChangeProperty(d, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 3);
        } else if (request.target == utf8 || request.target == XA_STRING) {
            XChangeProperty(d, request.requestor, reply.property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        } else {
            reply.property = None;
        }
        XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
    }
};

Clipboard::Clipboard(const std::string& text) : state_(std::make_unique<State>()) {
    State& s = *state_;
    if (!s.d) return;
    s.text = text;
    s.w = XCreateSimpleWindow(s.d, DefaultRootWindow(s.d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(s.d, XInternAtom(s.d, "CLIPBOARD", False), s.w, CurrentTime);
    XFlush(s.d);
    s.thread = std::thread([&s] {
        while (!s.stop) {
            while (XPending(s.d)) {
                XEvent event;
                XNextEvent(s.d, &event);
                if (event.type == SelectionRequest) s.answer(event.xselectionrequest);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

Clipboard::~Clipboard() {
    if (!state_->d) return;
    state_->stop = true;
    if (state_->thread.joinable()) state_->thread.join();
    XDestroyWindow(state_->d, state_->w);
    XCloseDisplay(state_->d);
}

void request_close(unsigned long id) {
    Display_ display;
    if (!display.d) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(display.d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.d, id, False, NoEventMask, &event);
    XFlush(display.d);
}

namespace {

// GDK opens its own connection to the display on first use.
bool gdk_ready() {
    static const bool ready = gdk_init_check(nullptr, nullptr);
    return ready;
}

bool same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
    if (gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) || gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
        gdk_pixbuf_get_rowstride(a) != gdk_pixbuf_get_rowstride(b))
        return false;
    guint a_length = 0, b_length = 0;
    const guint8* a_pixels = gdk_pixbuf_get_pixels_with_length(a, &a_length);
    const guint8* b_pixels = gdk_pixbuf_get_pixels_with_length(b, &b_length);
    return a_length == b_length && std::memcmp(a_pixels, b_pixels, a_length) == 0;
}

// The area of the screen once the web view has finished drawing into it:
// two captures a moment apart that agree. A view that keeps moving (a
// timer, a level meter) is taken as it is after a second.
bool save_area_when_still(int x, int y, int width, int height, const std::filesystem::path& png) {
    if (!gdk_ready() || width <= 0 || height <= 0) return false;
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, width, height);
    if (!shot) return false;
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        GdkPixbuf* again = gdk_pixbuf_get_from_window(root, x, y, width, height);
        if (!again) break;
        const bool still = same_pixels(shot, again);
        g_object_unref(shot);
        shot = again;
        if (still) break;
    }
    std::filesystem::create_directories(png.parent_path());
    const bool saved = gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return saved;
}

}  // namespace

bool save_screenshot(const std::filesystem::path& png) {
    if (!gdk_ready()) return false;
    GdkWindow* root = gdk_get_default_root_window();
    return save_area_when_still(0, 0, gdk_window_get_width(root), gdk_window_get_height(root), png);
}

bool save_window_screenshot(unsigned long id, const std::filesystem::path& png) {
    int x = 0, y = 0, width = 0, height = 0;
    {
        Display_ display;
        if (!display.d) return false;
        XWindowAttributes attrs{};
        Window child = 0;
        if (!XGetWindowAttributes(display.d, id, &attrs)) return false;
        if (!XTranslateCoordinates(display.d, id, DefaultRootWindow(display.d), 0, 0, &x, &y, &child)) return false;
        width = attrs.width;
        height = attrs.height;
    }
    return save_area_when_still(x, y, width, height, png);
}

// -- tray host --------------------------------------------------------------

namespace {

constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// A service of the test on the session bus: one object under a well-known
// name, answered on a thread of its own. `answer` gets each method call and
// returns its reply (null: no values); properties read as `property` says.
class BusService {
public:
    using Answer = std::function<GVariant*(const std::string& method, GVariant* parameters)>;
    using Property = std::function<GVariant*(const std::string& name)>;

    BusService(const char* name, const char* path, const char* xml, Answer answer, Property property)
        : path_(path), node_(g_dbus_node_info_new_for_xml(xml, nullptr)), answer_(std::move(answer)),
          property_(std::move(property)) {
        std::atomic<bool> started{false};
        thread_ = std::thread([this, name, &started] {
            g_main_context_push_thread_default(context_);
            owner_id_ = g_bus_own_name(
                G_BUS_TYPE_SESSION, name, G_BUS_NAME_OWNER_FLAGS_NONE,
                +[](GDBusConnection* connection, const gchar*, gpointer data) {
                    auto* self = static_cast<BusService*>(data);
                    self->connection_ = connection;
                    self->object_id_ = g_dbus_connection_register_object(
                        connection, self->path_.c_str(), self->node_->interfaces[0], &kVtable, self, nullptr, nullptr);
                },
                +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<BusService*>(data)->owned_ = true; },
                nullptr, this, nullptr);
            started = true;
            g_main_loop_run(loop_);
            // The session bus connection is the process's own and outlives
            // this service: the next service of the name registers anew.
            if (connection_ && object_id_) g_dbus_connection_unregister_object(connection_, object_id_);
            g_bus_unown_name(owner_id_);
            g_main_context_pop_thread_default(context_);
        });
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~BusService() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        g_dbus_node_info_unref(node_);
    }
    ::testing::AssertionResult wait_owned(int timeout_ms) const {
        return testsupport::wait_until("the bus name " + path_ + " owned", std::chrono::milliseconds(timeout_ms),
                                       [&] { return owned_.load(); }, std::chrono::milliseconds(20));
    }

private:
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        g_dbus_method_invocation_return_value(invocation, static_cast<BusService*>(data)->answer_(method, parameters));
    }
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError**, gpointer data) {
        return static_cast<BusService*>(data)->property_(property);
    }
    static constexpr GDBusInterfaceVTable kVtable = {&on_method, &on_property, nullptr, {nullptr}};

    std::string path_;
    GDBusNodeInfo* node_;
    Answer answer_;
    Property property_;
    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    std::thread thread_;
    std::atomic<bool> owned_{false};
    guint owner_id_ = 0;
    GDBusConnection* connection_ = nullptr;
    guint object_id_ = 0;
};


constexpr const char* kNotificationsXml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

struct TrayHost::State {
    std::atomic<int> items{0};
    BusService service{"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml,
                       [this](const std::string& method, GVariant*) -> GVariant* {
                           if (method == "RegisterStatusNotifierItem") items++;
                           return nullptr;
                       },
                       [](const std::string& property) -> GVariant* {
                           if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
                           if (property == "ProtocolVersion") return g_variant_new_int32(0);
                           return g_variant_new_strv(nullptr, 0);
                       }};
};

TrayHost::TrayHost() : state_(std::make_unique<State>()) {}
TrayHost::~TrayHost() = default;

::testing::AssertionResult TrayHost::wait_owned(int timeout_ms) const { return state_->service.wait_owned(timeout_ms); }

::testing::AssertionResult TrayHost::wait_item(int timeout_ms, int count) const {
    return testsupport::wait_until(std::to_string(count) + " tray item(s)", std::chrono::milliseconds(timeout_ms),
                                   [this, count] { return state_->items >= count; }, std::chrono::milliseconds(20));
}

struct NotificationServer::State {
    std::mutex mutex;
    std::vector<Notification> shown;
    BusService service{"org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsXml,
                       [this](const std::string& method, GVariant* parameters) -> GVariant* {
                           if (method == "GetCapabilities") {
                               const char* caps[] = {"body", "body-markup", nullptr};
                               return g_variant_new("(^as)", caps);
                           }
                           if (method == "GetServerInformation")
                               return g_variant_new("(ssss)", "test", "orlentic", "1", "1.2");
                           if (method != "Notify") return nullptr;
                           const gchar* summary = nullptr;
                           const gchar* body = nullptr;
                           g_variant_get_child(parameters, 3, "&s", &summary);
                           g_variant_get_child(parameters, 4, "&s", &body);
                           std::lock_guard lock(mutex);
                           shown.push_back({summary ? summary : "", body ? body : ""});
                           return g_variant_new("(u)", static_cast<guint32>(shown.size()));
                       },
                       [](const std::string&) -> GVariant* { return nullptr; }};
};

NotificationServer::NotificationServer() : state_(std::make_unique<State>()) {}
NotificationServer::~NotificationServer() = default;

::testing::AssertionResult NotificationServer::wait_owned(int timeout_ms) const { return state_->service.wait_owned(timeout_ms); }

std::optional<Notification> NotificationServer::wait_notification(const std::string& summary, int timeout_ms) const {
    std::optional<Notification> found;
    (void)testsupport::wait_until(
        "the notification \"" + summary + "\"", std::chrono::milliseconds(timeout_ms),
        [&] {
            std::lock_guard lock(state_->mutex);
            for (const auto& n : state_->shown)
                if (n.summary == summary) found = n;
            return found.has_value();
        },
        std::chrono::milliseconds(20));
    return found;
}

bool activate_action(const std::string& action) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariantBuilder params;
    g_variant_builder_init(&params, G_VARIANT_TYPE("av"));
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "com.zentavir.orlentic", "/com/zentavir/orlentic", "org.gtk.Actions", "Activate",
        g_variant_new("(sava{sv})", action.c_str(), &params, &platform), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    g_object_unref(bus);
    return reply != nullptr;
}

}  // namespace desktoptest
