// The benchmark's baseline: a bare GTK window with a WebKitGTK web view
// showing a trivial page, without the core, bridge, tray or interface. The
// page reports when its navigation began and its first drawn frame on the
// console as the program's does.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html lang="pt-BR"><head><meta charset="UTF-8"><title>Orlentic</title></head>
<body><p>Orlentic</p>
<script>console.log('orlentic-page: navigation ' + performance.timeOrigin);
requestAnimationFrame(() => requestAnimationFrame(() => console.log('orlentic-page: painted')));</script>
</body></html>)";

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Orlentic");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 760);
    GtkWidget* view = webkit_web_view_new();
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                                TRUE);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
