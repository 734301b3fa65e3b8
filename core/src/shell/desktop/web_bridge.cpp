// The web view's side of the program: the app and brand schemes, the
// command bridge (one script message handler with reply per web view) and
// the delivery of events to the page.

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <clocale>
#include <locale.h>
#include <string>

#include <fmt/format.h>

#include "api/envelope.h"
#include "shell/brand_scheme.h"
#include "shell/framework_commands.h"
#include "shell/desktop/desktop_app.h"
#include "shell/desktop/embedded_assets.h"
#include "shell/desktop/glib_holders.h"
#include "shell/desktop/ui_thread.h"
#include "shell/framework_grants.h"
#include "common/log.h"
#include "database/database.h"
#include "shell/first_frame.h"
#include "shell/manifest.h"

namespace desktop {

namespace {

constexpr const char* kTarget = "dorvani_lib::shell";
constexpr const char* kHandlerName = "orlentic";
// Set on the main window's view: the program whose store holds the choices
// its first frame is drawn in.
constexpr const char* kFirstFrameKey = "orlentic-first-frame";

void finish(WebKitURISchemeRequest* request, const shell::SchemeResponse& response, const std::string& content_type) {
    const GBytesRef bytes(g_bytes_new(response.body.data(), response.body.size()));
    const GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    const GRef<WebKitURISchemeResponse> reply(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
    if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(reply.get(), content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// The locale the web view names the page's language after: the one the
// environment names, or en-US where the C library has no such locale.
const std::string& page_locale() {
    static const std::string locale = [] {
        locale_t named = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (!named) return std::string("en-US");
        freelocale(named);
        const char* current = std::setlocale(LC_CTYPE, nullptr);
        return std::string(current ? current : "");
    }();
    return locale;
}

// The main window's document holds the frame drawn for the stored layout,
// theme and the page's language; other windows' is the page alone.
std::string with_main_window_frame(std::string document, WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const auto* app = view ? static_cast<const DesktopApp*>(g_object_get_data(G_OBJECT(view), kFirstFrameKey)) : nullptr;
    if (!app || !app->store_ready()) return document;
    const auto frame = shell::read_first_frame(database::instance(), page_locale());
    const auto markup = ui_asset(shell::first_frame_asset(frame));
    if (!markup) {
        LOG_WARN(kTarget, "first frame not embedded: {}", shell::first_frame_asset(frame));
        return document;
    }
    return shell::with_first_frame(std::move(document), *markup, frame);
}

void serve_app_asset(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    if (path.empty() || path == "/") path = "/index.html";
    auto body = ui_asset(path);
    if (!body) {
        finish(request, shell::SchemeResponse{404, {}, {}}, "");
        return;
    }
    if (path == "/index.html") body = with_main_window_frame(std::move(*body), request);
    shell::SchemeResponse response{200, {{"Content-Security-Policy", shell::manifest::content_security_policy()}},
                                   std::move(*body)};
    finish(request, response, mime_type_for(path));
}

void serve_brand(WebKitURISchemeRequest* request, gpointer) {
    static const std::string logo = logo_png();
    static const std::string light_logo = light_logo_png();
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto response = shell::brand_response(path ? path : "", logo, light_logo);
    std::string type;
    for (const auto& [name, value] : response.headers)
        if (name == "Content-Type") type = value;
    finish(request, response, type);
}

bool is_own_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    const std::string prefix = std::string(shell::manifest::kAppOrigin) + "/";
    return uri && std::string(uri).rfind(prefix, 0) == 0;
}

using MessageReply = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using UserScript = Owned<WebKitUserScript, webkit_user_script_unref>;

// One pending reply; answered on the UI thread, exactly once, and let go
// there: WebKit's objects are never released on another thread.
struct PendingReply {
    GRef<JSCContext> context;  // let go after the reply
    MessageReply reply;
};

void send_reply(PendingReply* answered, const std::string& text) {
    const std::unique_ptr<PendingReply> pending(answered);
    const GRef<JSCValue> value(jsc_value_new_string(pending->context.get(), text.c_str()));
    webkit_script_message_reply_return_value(pending->reply.get(), value.get());
}

struct Binding {
    DesktopApp* app;
    AppWindow* window;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    if (!is_own_page(binding->window->view)) {
        LOG_WARN(kTarget, "bridge call refused: page is not the program's own");
        webkit_script_message_reply_return_error_message(reply, "bridge refused");
        return TRUE;
    }
    auto* pending = new PendingReply{add_ref(jsc_value_get_context(value)),
                                     MessageReply(webkit_script_message_reply_ref(reply))};
    // Answers may come from a worker thread; the web view is touched only on
    // the UI thread.
    auto send = [pending](std::string text) {
        run_on_ui_thread([pending, text = std::move(text)] { send_reply(pending, text); });
    };

    std::string text;
    if (jsc_value_is_string(value)) {
        const GText raw(jsc_value_to_string(value));
        text = raw ? raw.get() : "";
    }
    auto parsed = api::parse_request(text);
    if (auto* failed = std::get_if<api::RequestError>(&parsed)) {
        send(api::answer_text(failed->id, api::Answer{false, api::OJson(failed->text)}));
        return TRUE;
    }
    api::Request request = std::move(std::get<api::Request>(parsed));
    const std::string& name = request.invocation.name;
    if (shell::is_framework_command(name)) {
        if (!shell::framework_command_granted(name, binding->window->label, true)) {
            send(api::answer_text(request.id, api::Answer{false, api::OJson(fmt::format(
                                                   "{} not allowed on window \"{}\"", name, binding->window->label))}));
            return TRUE;
        }
        if (!binding->app->surface().has(name)) {
            send(api::answer_text(request.id, api::Answer{false, api::OJson(shell::framework_not_available_text(name))}));
            return TRUE;
        }
    }
    const api::CommandContext ctx{binding->app->shared_from_this(), binding->window->label, true};
    api::serve_request(binding->app->surface(), ctx, std::move(request), send);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    const std::string prefix = std::string(shell::manifest::kAppOrigin) + "/";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.rfind(prefix, 0) == 0) return FALSE;
    LOG_WARN(kTarget, "navigation refused: {}", target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

struct EventCall {
    std::string event;
    std::string payload;
};

}  // namespace

void install_schemes(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, shell::manifest::kAppScheme, serve_app_asset, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, shell::manifest::kBrandScheme, serve_brand, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, shell::manifest::kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, shell::manifest::kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, shell::manifest::kBrandScheme);
}

void attach_bridge(DesktopApp& app, AppWindow& window) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.view);
    const std::string shim = webkit_bridge_script();
    const UserScript script(webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
#ifdef ORLENTIC_TEST_HOOKS
    // Tests drive the page through a script of their own; never silently.
    if (const char* probe = g_getenv("ORLENTIC_PAGE_PROBE"); probe && window.label == shell::manifest::kMainWindowLabel) {
        gchar* read = nullptr;
        if (g_file_get_contents(probe, &read, nullptr, nullptr)) {
            const GText text(read);
            LOG_WARN(kTarget, "page probe script loaded from {}", probe);
            const UserScript extra(webkit_user_script_new(text.get(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr,
                                                          nullptr));
            webkit_user_content_manager_add_script(content, extra.get());
        }
    }
#endif
    if (window.label == shell::manifest::kMainWindowLabel) g_object_set_data(G_OBJECT(window.view), kFirstFrameKey, &app);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    auto* binding = new Binding{&app, &window};
    g_signal_connect_data(content, "script-message-with-reply-received::orlentic", G_CALLBACK(on_message), binding,
                          [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags(0));
    g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

namespace {

// Runs `body` in the page with the event's name and `payload` (JSON text) as
// its arguments, never as script text.
void call_page(WebKitWebView* view, const char* body, const std::string& event, const std::string& payload,
               std::shared_ptr<void> delivery) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    GAsyncReadyCallback ran = nullptr;
    gpointer held = nullptr;
    if (delivery) {
        held = new std::shared_ptr<void>(std::move(delivery));
        ran = [](GObject* source, GAsyncResult* result, gpointer data) {
            // The script's answer is not needed, only that it ran.
            GErrorHolder error;
            const GRef<JSCValue> value(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            delete static_cast<std::shared_ptr<void>*>(data);
        };
    }
    webkit_web_view_call_async_javascript_function(view, body, -1, g_variant_builder_end(&builder), nullptr, nullptr,
                                                   nullptr, ran, held);
}

}  // namespace

void deliver_event(WebKitWebView* view, const std::string& event, const std::string& payload_json,
                   std::shared_ptr<void> delivery) {
    call_page(view, "if (window.__orlentic_deliver) window.__orlentic_deliver(name, payload);", event, payload_json,
              std::move(delivery));
}

void deliver_events(WebKitWebView* view, const std::string& event, const std::vector<std::string>& payloads_json,
                    std::shared_ptr<void> delivery) {
    // Each payload is JSON text, so together they are a JSON array's.
    std::string payloads = "[";
    for (const auto& payload : payloads_json) {
        if (payloads.size() > 1) payloads += ',';
        payloads += payload;
    }
    payloads += ']';
    call_page(view, "if (window.__orlentic_deliver_each) window.__orlentic_deliver_each(name, payload);", event,
              payloads, std::move(delivery));
}

}  // namespace desktop
