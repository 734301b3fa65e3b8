#include "desktop_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace desktoptest {

namespace {

struct Display_ {
    Display* d = XOpenDisplay(nullptr);
    ~Display_() {
        if (d) XCloseDisplay(d);
    }
};

std::string window_title(Display* d, Window w) {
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        auto w = find_window(title);
        if (w && w->viewable == viewable) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

void move_pointer(int x, int y) {
    Display_ display;
    if (!display.d) return;
    XWarpPointer(display.d, None, DefaultRootWindow(display.d), 0, 0, 0, 0, x, y);
    XFlush(display.d);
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

bool save_screenshot(const std::filesystem::path& png) {
    static const bool ready = gdk_init_check(nullptr, nullptr);
    if (!ready) return false;
    GdkWindow* root = gdk_get_default_root_window();
    const int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
    if (!shot) return false;
    std::filesystem::create_directories(png.parent_path());
    const bool saved = gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return saved;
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
    static const bool ready = gdk_init_check(nullptr, nullptr);
    if (!ready || width <= 0 || height <= 0) return false;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
    if (!shot) return false;
    std::filesystem::create_directories(png.parent_path());
    const bool saved = gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return saved;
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

}  // namespace

struct TrayHost::State {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    std::atomic<bool> owned{false};
    std::atomic<int> items{0};
    guint owner_id = 0;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
};

TrayHost::TrayHost() : state_(std::make_unique<State>()) {
    State* s = state_.get();
    std::atomic<bool> started{false};
    s->thread = std::thread([s, &started] {
        g_main_context_push_thread_default(s->context);
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                GDBusMethodInvocation* invocation, gpointer data) {
                auto* st = static_cast<State*>(data);
                if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) st->items++;
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                gpointer) -> GVariant* {
                if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
                if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
                return g_variant_new_strv(nullptr, 0);
            },
            nullptr,
            {nullptr}};
        s->owner_id = g_bus_own_name(
            G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection* connection, const gchar*, gpointer data) {
                auto* st = static_cast<State*>(data);
                g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", st->node->interfaces[0],
                                                  &vtable, st, nullptr, nullptr);
            },
            +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->owned = true; },
            nullptr, s, nullptr);
        started = true;
        g_main_loop_run(s->loop);
        g_bus_unown_name(s->owner_id);
        g_main_context_pop_thread_default(s->context);
    });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TrayHost::~TrayHost() {
    g_main_loop_quit(state_->loop);
    state_->thread.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    g_dbus_node_info_unref(state_->node);
}

bool TrayHost::wait_owned(int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!state_->owned && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return state_->owned;
}

bool TrayHost::wait_item(int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (state_->items < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return state_->items >= 1;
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
