// The quillmere executable: single instance through GtkApplication, the core
// started once in the primary instance, the main window, and the exit steps.
// GtkApplication hands a second launch's paths over on one session bus; a
// program of another session (another bus, or none) meets the data folder
// held by the core and stops with a French message.
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/executable.hpp"
#include "platform/linux/secret_service_key_store.hpp"
#include "shell/automation.hpp"
#include "shell/hotkey.hpp"
#include "shell/launch_args.hpp"
#include "shell/shell.hpp"

namespace qm::shell {

void post_to_gtk(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void show_main_window(Shell& shell) {
    if (!shell.window) return;
    if (!gtk_widget_get_visible(shell.window)) prepare_window_class(shell);
    gtk_window_deiconify(GTK_WINDOW(shell.window));
    gtk_widget_show(shell.window);
    gtk_window_present(GTK_WINDOW(shell.window));
}

namespace {

class GtkEventSink final : public app::EventSink {
public:
    explicit GtkEventSink(Shell& shell) : shell_(shell) {}
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        post_to_gtk([&shell = shell_, e = std::string(event), p = payload.dump()] { dispatch_event(shell, e, p); });
    }

private:
    Shell& shell_;
};

void fail_start(Shell& shell, const std::string& why) {
    std::fprintf(stderr, "erreur au démarrage de Quillmere : %s\n", why.c_str());
    // Started from a menu or at login, nobody reads the error output: a
    // start that stops (in another session holding the data folder, most
    // often) says why where the user looks.
    if (!shell.automation) {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                                   "%s", why.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), "Quillmere");
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }
    shell.exit_status = 1;
    g_application_quit(G_APPLICATION(shell.app));
}

void on_startup(GApplication*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    // Keep the application alive until the first command line is handled,
    // even if start-up fails before a window exists.
    g_application_hold(G_APPLICATION(shell.app));

    // The PIN and the device key are bound to this user through the keyring.
    platform::install_user_key_store(platform::make_secret_service_key_store());

    auto built = run_on_large_stack([&shell] { shell.ctx = build_app_context(); });
    if (!built) return fail_start(shell, built.error());

    commands::CoreOptions options;
    options.argv = shell.argv;
    options.events = std::make_shared<GtkEventSink>(shell);
    options.seams = make_host_seams(shell);
    options.updater = shell.ctx.plugins.value("updater", nlohmann::json::object());
    auto core = commands::start_core(std::move(options));
    if (!core) return fail_start(shell, core.error());
    shell.core = std::move(core.value());

    build_main_window(shell);
    auto set_up = shell.core->setup([&shell]() -> Status {
        if (auto tray = build_tray(shell); !tray) return tray;
        // The window is shown by the first command line unless the start is
        // hidden; its close request goes through the settings.
        install_close_handler(shell);
        return {};
    });
    if (!set_up) return fail_start(shell, set_up.error());
    // Last of the set-up: the hotkey reads the text the set-up just stored.
    start_panic_hotkey_thread(std::string(panic::kDefaultPanicHotkey));
}

int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (!g_application_command_line_get_is_remote(cmdline)) {
        // Our own launch: the core already took its paths from argv.
        if (shell.window && !shell.minimized) show_main_window(shell);
        g_application_release(G_APPLICATION(shell.app));
        return shell.exit_status;
    }
    show_main_window(shell);
    gint argc = 0;
    gchar** raw = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args(raw, raw + argc);
    g_strfreev(raw);
    const gchar* cwd = g_application_command_line_get_cwd(cmdline);
    auto paths = handed_over_paths(args, cwd ? std::optional<std::string>(cwd) : std::nullopt);
    if (!paths.empty() && shell.core) shell.core->on_second_instance(paths);
    return 0;
}

void on_shutdown(GApplication*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (shell.core) shell.core->shutdown();
}

// The program's file was replaced by an update: start it again, once this
// process no longer holds the application's name on the session bus.
void start_again(const Shell& shell) {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    char* const args[] = {const_cast<char*>(shell.exe.c_str()), nullptr};
    execv(shell.exe.c_str(), args);
    std::fprintf(stderr, "Quillmere : redémarrage impossible après la mise à jour\n");
}

gboolean on_terminate(gpointer data) {
    g_application_quit(G_APPLICATION(static_cast<Shell*>(data)->app));
    return G_SOURCE_CONTINUE;
}

}  // namespace
}  // namespace qm::shell

int main(int argc, char** argv) {
    using namespace qm::shell;
    Shell shell;
    shell.argv.assign(argv, argv + argc);
    shell.automation = start_automation(shell);
    if (!shell.automation) {
        // These would open a remote inspector (and with it automation) on the
        // page; only the test build started by a WebDriver may have one.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    shell.minimized = has_flag(shell.argv, "--minimized");
    shell.exe = qm::platform::executable_path().value_or("");

    shell.app = gtk_application_new("com.norvel.quillmere", G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(shell.app, "startup", G_CALLBACK(on_startup), &shell);
    g_signal_connect(shell.app, "command-line", G_CALLBACK(on_command_line), &shell);
    g_signal_connect(shell.app, "shutdown", G_CALLBACK(on_shutdown), &shell);
    g_unix_signal_add(SIGTERM, on_terminate, &shell);
    g_unix_signal_add(SIGINT, on_terminate, &shell);
    g_unix_signal_add(SIGHUP, on_terminate, &shell);

    int status = g_application_run(G_APPLICATION(shell.app), argc, argv);
    g_object_unref(shell.app);
    shell.core.reset();
    if (shell.restart && !shell.exe.empty()) start_again(shell);
    return status != 0 ? status : shell.exit_status;
}
