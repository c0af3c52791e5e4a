// The page's alert and confirmation boxes, shown as the program's own dialogs
// titled like the main window (the program's name, or the disguise's), instead
// of WebKit's box titled "JavaScript - " and the page's address.
#include "shell/shell.hpp"

namespace qm::shell {

namespace {

void release_request(gpointer request, GClosure*) {
    webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(request));
}

// Anything but "OK" (Annuler, Escape, the window closed) declines.
void on_response(GtkDialog* box, gint response, gpointer data) {
    auto* request = static_cast<WebKitScriptDialog*>(data);
    if (webkit_script_dialog_get_dialog_type(request) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
        webkit_script_dialog_confirm_set_confirmed(request, response == GTK_RESPONSE_OK);
    }
    webkit_script_dialog_close(request);
    gtk_widget_destroy(GTK_WIDGET(box));
}

// A main window hidden (closed to the tray, a panic) takes its question along
// rather than leave it on screen: declined.
void on_window_hidden(GtkWidget*, gpointer box) { gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL); }

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    const auto type = webkit_script_dialog_get_dialog_type(request);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    const bool question = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;

    GtkWindow* parent = shell.window ? GTK_WINDOW(shell.window) : nullptr;
    const char* title = parent ? gtk_window_get_title(parent) : nullptr;
    GtkWidget* box = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
        webkit_script_dialog_get_message(request));
    gtk_window_set_title(GTK_WINDOW(box), title && *title ? title : shell.ctx.product_name.c_str());
    if (question) gtk_dialog_add_button(GTK_DIALOG(box), "Annuler", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);

    // Answered later: the page waits on its question until then.
    g_signal_connect_data(box, "response", G_CALLBACK(on_response), webkit_script_dialog_ref(request), release_request,
                          static_cast<GConnectFlags>(0));
    if (parent) {
        g_signal_connect_object(parent, "hide", G_CALLBACK(on_window_hidden), box, static_cast<GConnectFlags>(0));
    }
    gtk_widget_show_all(box);
    gtk_window_present(GTK_WINDOW(box));
    return TRUE;
}

}  // namespace

void install_script_dialogs(Shell& shell, WebKitWebView* view) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &shell);
}

}  // namespace qm::shell
