// The main window's web view: the embedded page under our own scheme and
// policy, the page's "qm" message handler, and core events pushed to it.
#include <libsoup/soup.h>

#include "shell/assets.hpp"
#include "shell/automation.hpp"
#include "shell/bridge_policy.hpp"
#include "shell/icon_data.hpp"
#include "shell/shell.hpp"

namespace qm::shell {

namespace {

// Registered in build_main_window as secure and CORS-enabled, and served only by
// on_scheme_request.
constexpr const char* kScheme = "quillmere";

// Used both for requests outside the granted page and for missing assets, so both end with the
// same not-found error.
void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (!is_own_page(shell.ctx.grant, webkit_uri_scheme_request_get_uri(request))) {
        return finish_not_found(request);
    }
    // The path is looked up only after is_own_page accepted the full URI.
    auto asset = load_asset(shell.ctx.assets, webkit_uri_scheme_request_get_path(request));
    if (!asset) return finish_not_found(request);

    const gsize size = asset->body.size();
    // g_bytes_new copies the body, so the stream does not depend on `asset` after this function
    // returns; the stream and the response hold their own references, which is why the local ones
    // are dropped at once.
    GBytes* bytes = g_bytes_new(asset->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    // The content type is repeated alongside nosniff so the page cannot reinterpret an asset; only
    // HTML documents get the content security policy.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (asset->mime == "text/html") {
        soup_message_headers_append(headers, "Content-Security-Policy", shell.ctx.document_policy().c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// A reply waiting for the core, carried to the GTK thread.
struct PendingReply {
    // The reply and the context each hold a reference taken in on_page_message; answer releases
    // both, so it must run once per PendingReply.
    WebKitScriptMessageReply* reply;
    JSCContext* js;
};

// On success the value is dumped to JSON text and parsed in the page's own context, so the page
// receives a structured value rather than a string.
void answer(PendingReply pending, const app::CommandResult& result) {
    if (result.ok()) {
        const std::string text = result.value().dump();
        JSCValue* value = jsc_value_new_from_json(pending.js, text.c_str());
        webkit_script_message_reply_return_value(pending.reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(pending.reply, result.error().c_str());
    }
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.js);
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    nlohmann::json message;
    // If the value cannot be serialised, `message` stays null; unparseable text yields a discarded
    // value. Either way it goes on to judge_message as it is.
    if (gchar* text = jsc_value_to_json(value, 0)) {
        message = nlohmann::json::parse(text, nullptr, false);
        g_free(text);
    }
    JSCContext* js = jsc_value_get_context(value);
    // Automation sees every message first; a message it answers never reaches the bridge rules.
    if (shell.automation && shell.automation->answer_message(message, reply, js)) return TRUE;
    // judge_message receives the view's current URI, or an empty string once the view is gone or
    // has none.
    const char* uri = shell.view ? webkit_web_view_get_uri(shell.view) : nullptr;
    BridgeCall call = judge_message(shell.ctx.grant, shell.ctx.main_window.label, uri ? uri : "", message);
    switch (call.kind) {
    case BridgeCall::Kind::Refused:
        webkit_script_message_reply_return_error_message(reply, call.refusal.c_str());
        return TRUE;
    // The version is answered in the page's context from the package data, without the core.
    case BridgeCall::Kind::Version: {
        JSCValue* version = jsc_value_new_string(js, shell.ctx.package.version.c_str());
        webkit_script_message_reply_return_value(reply, version);
        g_object_unref(version);
        return TRUE;
    }
    case BridgeCall::Kind::Listen:
    case BridgeCall::Kind::Unlisten: {
        // Every event goes to the page; its own table decides who hears it.
        JSCValue* null = jsc_value_new_null(js);
        webkit_script_message_reply_return_value(reply, null);
        g_object_unref(null);
        return TRUE;
    }
    case BridgeCall::Kind::Invoke:
        break;
    }
    if (!shell.core) {
        webkit_script_message_reply_return_error_message(reply, refusal_text("programme arrêté").c_str());
        return TRUE;
    }
    // Own references are taken because the reply is answered after this handler returns; answer
    // drops them.
    PendingReply pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js))};
    // The core's callback runs off the GTK thread, so the result is posted back before WebKit is
    // touched; `shell` is captured by reference and must outlive every pending invoke.
    shell.core->invoke(call.cmd, call.args, [&shell, pending, cmd = call.cmd](app::CommandResult result) {
        post_to_gtk([&shell, pending, cmd, result = std::move(result)] {
            if (!shell.automation) return answer(pending, result);
            // Under automation the answer is handed to deliver as a callback together with the
            // command, instead of being sent at once.
            shell.automation->deliver(cmd, [pending, result] { answer(pending, result); });
        });
    });
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    // Requests for new windows are always refused; navigations pass only to pages is_own_page
    // accepts, and other decision types return FALSE so WebKit handles them itself.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A navigation whose request has no URI is refused too.
        if (!uri || !is_own_page(shell.ctx.grant, uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// The page's close request destroys the window; the check covers a window that is already gone.
void on_view_close(WebKitWebView*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (shell.window) gtk_widget_destroy(shell.window);
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    // Clearing both pointers lets dispatch_event and on_page_message detect the closed window; the
    // view is destroyed as the window's child.
    shell.window = nullptr;
    shell.view = nullptr;
}

// Returns a new reference, or nullptr on any decoding failure; the extra reference keeps the
// pixbuf alive after the loader that owns it is released.
GdkPixbuf* load_png(std::span<const unsigned char> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    return pixbuf;
}

void set_default_icon() {
    GList* icons = nullptr;
    for (auto png : {icon_32_png(), icon_128_png()}) {
        if (GdkPixbuf* pixbuf = load_png(png)) icons = g_list_append(icons, pixbuf);
    }
    // GTK keeps its own references to the icons, so the list and this function's references are
    // freed either way; a PNG that fails to load is simply left out.
    if (icons) gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

}  // namespace

// The event name and payload are passed as function arguments, not spliced into the script, so
// they need no escaping; the payload must be JSON text. Nothing happens without a view or a
// page-defined __qmDispatch, and no result is awaited.
void dispatch_event(Shell& shell, const std::string& event, const std::string& payload_json) {
    if (!shell.view) return;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "event", "s", event.c_str());
    g_variant_dict_insert(&args, "payload", "s", payload_json.c_str());
    webkit_web_view_call_async_javascript_function(
        shell.view,
        "if (typeof window.__qmDispatch === 'function') window.__qmDispatch(event, JSON.parse(payload));", -1,
        g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void build_main_window(Shell& shell) {
    const WindowConfig& wc = shell.ctx.main_window;
    set_default_icon();

    // A fresh context confines the scheme handler and the automation permission to this view.
    WebKitWebContext* web = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(web, kScheme, on_scheme_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (shell.automation) shell.automation->allow(web);

    // Connect before registering, so that no message arrives unanswered.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The specific "qm" signal detail means this handler sees only messages for that handler name.
    g_signal_connect(content, "script-message-with-reply-received::qm", G_CALLBACK(on_page_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "qm", nullptr);

    // The view takes its own references to the context and the content manager through these
    // properties, so the local references are dropped right after.
    shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                              content, "is-controlled-by-automation", shell.automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(content);
    g_object_unref(web);
    WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
    // Developer tools are enabled only when automation drives the view.
    webkit_settings_set_enable_developer_extras(settings, shell.automation ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
    install_file_drops(shell, GTK_WIDGET(shell.view));
    install_script_dialogs(shell, shell.view);

    shell.window = gtk_application_window_new(shell.app);
    gtk_widget_set_name(shell.window, wc.label.c_str());
    gtk_window_set_title(GTK_WINDOW(shell.window), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(shell.window), static_cast<int>(wc.width), static_cast<int>(wc.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(wc.min_width);
    hints.min_height = static_cast<int>(wc.min_height);
    // The minimum size is applied through geometry hints; the default size is only the initial
    // one.
    gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(shell.window), wc.resizable);
    gtk_window_set_decorated(GTK_WINDOW(shell.window), wc.decorated);
    g_signal_connect(shell.window, "destroy", G_CALLBACK(on_window_destroy), &shell);
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
    gtk_widget_show(GTK_WIDGET(shell.view));

    // This first load also goes through on_decide_policy, and its assets through
    // on_scheme_request.
    const std::string url = shell.ctx.grant.origin + "/" + wc.url;
    webkit_web_view_load_uri(shell.view, url.c_str());
}

}  // namespace qm::shell
