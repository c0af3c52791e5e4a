// The platform seams that need the desktop: file dialogs, the default
// applications, notifications, the main window and start at login.
#include "platform/linux/curl_http.hpp"
#include "platform/linux/exe_installer.hpp"
#include "platform/linux/kde_nautilus_entries.hpp"
#include "shell/autostart.hpp"
#include "shell/file_manager.hpp"
#include "shell/gtk_wait.hpp"
#include "shell/notifications.hpp"
#include "shell/presence_dialog.hpp"
#include "shell/shell.hpp"
#include "store/paths.hpp"

namespace qm::shell {

namespace {

// Adds one GTK filter per FileFilter, matching each extension as a glob: a filter with "txt" and
// "md" matches "*.txt" and "*.md".
void add_filters(GtkFileChooser* chooser, const std::vector<app::FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // Extensions are expected without their dot, since "*." is put in front: "txt" gives
        // "*.txt", while ".txt" would give "*..txt".
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Copies each chosen filename into a std::string, then frees the GLib list and its strings, which
// gtk_file_chooser_get_filenames hands to the caller; no selection gives an empty vector.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = files; it; it = it->next) {
        paths.emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
    }
    g_slist_free(files);
    return paths;
}

// A native chooser shown without a nested main loop; `finish` gets the
// chosen paths (empty when cancelled).
void show_chooser(Shell& shell, GtkFileChooserAction action, const std::string& title,
                  const std::function<void(GtkFileChooser*)>& prepare,
                  std::function<void(std::vector<std::string>)> finish) {
    // The parent is the main window when there is one, so the dialog stands over it; otherwise it
    // opens unparented, and null button labels leave GTK's defaults.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), shell.window ? GTK_WINDOW(shell.window) : nullptr, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // prepare runs before the dialog is shown, so filters, multiple selection and the suggested
    // name are in place when it appears.
    prepare(GTK_FILE_CHOOSER(dialog));
    // finish goes to the heap because the response handler is a plain function reached through
    // user data; the handler deletes it after its single call.
    auto* boxed = new std::function<void(std::vector<std::string>)>(std::move(finish));
    // The unary plus turns the captureless lambda into a function pointer that G_CALLBACK can
    // take.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         auto* cb = static_cast<std::function<void(std::vector<std::string>)>*>(data);
                         std::vector<std::string> paths;
                         // Any response but accept, such as cancel or closing the dialog, leaves
                         // paths empty, which callers read as cancelled.
                         if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(d));
                         (*cb)(std::move(paths));
                         delete cb;
                         // Drops the reference from gtk_file_chooser_native_new, so the dialog is
                         // released only once it has answered.
                         g_object_unref(d);
                     }),
                     boxed);
    // Returns at once; the result arrives later through finish, on the GTK loop.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// DialogSeam over native GTK choosers: the chooser runs on the GTK loop while the calling thread
// waits for the paths.
class GtkDialogs final : public app::DialogSeam {
public:
    explicit GtkDialogs(Shell& shell) : shell_(shell) {}

    std::optional<std::string> pick_folder(const std::string& title) override {
        auto paths = choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, [](GtkFileChooser*) {});
        // Only the first path is kept; a folder chooser without multiple selection gives at most
        // one.
        return paths.empty() ? std::nullopt : std::optional(paths.front());
    }
    std::vector<std::string> pick_files(const std::string& title, const std::vector<app::FileFilter>& filters,
                                        bool multiple) override {
        // Captures multiple and filters by reference, so it relies on choose not returning before
        // the chooser has been prepared.
        return choose(GTK_FILE_CHOOSER_ACTION_OPEN, title, [&](GtkFileChooser* c) {
            gtk_file_chooser_set_select_multiple(c, multiple);
            add_filters(c, filters);
        });
    }
    std::optional<std::string> save_file(const std::string& title, const std::string& default_name,
                                         const std::vector<app::FileFilter>& filters) override {
        auto paths = choose(GTK_FILE_CHOOSER_ACTION_SAVE, title, [&](GtkFileChooser* c) {
            // With overwrite confirmation the dialog itself asks before an existing file is
            // chosen, so the path returned is one the user agreed to replace.
            gtk_file_chooser_set_do_overwrite_confirmation(c, TRUE);
            gtk_file_chooser_set_current_name(c, default_name.c_str());
            add_filters(c, filters);
        });
        return paths.empty() ? std::nullopt : std::optional(paths.front());
    }

private:
    // title and prepare are copied into the task for the GTK thread; the finish it is given
    // carries the paths back to the waiting caller.
    std::vector<std::string> choose(GtkFileChooserAction action, const std::string& title,
                                    std::function<void(GtkFileChooser*)> prepare) {
        return run_on_gtk_and_wait<std::vector<std::string>>(
            [this, action, title, prepare](std::function<void(std::vector<std::string>)> finish) {
                show_chooser(shell_, action, title, prepare, std::move(finish));
            });
    }
    Shell& shell_;
};

// OpenerSeam over the desktop's default applications: URLs must first pass the page grant, local
// paths do not.
class GioOpener final : public app::OpenerSeam {
public:
    explicit GioOpener(PageGrant grant) : grant_(std::move(grant)) {}

    // The path is turned into a file URI; the second argument names the item in the French error
    // text returned on failure.
    Status open_path(const std::string& path) override { return open_with_default_app(file_uri(path), "cet élément"); }
    Status open_url(const std::string& url) override {
        // A refused address never reaches the desktop, and the refusal quotes it back. Only
        // lower-case http, https, mailto and tel addresses pass the grant.
        if (!opener_allows(grant_, url)) return Err_text("Adresse refusée : " + url);
        return open_with_default_app(url, "cette adresse");
    }
    Status reveal(const std::string& path) override {
        // Answered at once; the file manager's call and its fallback run on
        // the GTK loop, so the window never waits for a file manager.
        post_to_gtk([this, path] { reveal_path(path, files_); });
        // The empty Status only reports that the request was posted; a failure later on the GTK
        // loop is not returned here.
        return {};
    }

private:
    PageGrant grant_;
    GioFileManager files_;
};

// What the disguise changes is done at once when asked on the GTK thread: the
// set-up applies it there before the window is first shown, so the desktop
// never sees the program's own name, icon or class first.
void now_or_on_gtk(std::function<void()> fn) {
    // Owning the default main context marks the GTK thread. There fn runs at once, so a call made
    // during set-up takes effect before the next line; elsewhere it is queued.
    if (g_main_context_is_owner(g_main_context_default()))
        fn();
    else
        post_to_gtk(std::move(fn));
}

// WindowSeam: changes are handed to the GTK thread and queries wait there for their answer, and
// each task checks s.window since there may be no window.
class MainWindow final : public app::WindowSeam {
public:
    explicit MainWindow(Shell& shell) : shell_(shell) {}
    void show_main_window() override {
        // The Shell is captured by reference, so it must outlive every task posted from here.
        post_to_gtk([&s = shell_] { shell::show_main_window(s); });
    }
    void hide_main_window() override {
        post_to_gtk([&s = shell_] {
            if (s.window) gtk_widget_hide(s.window);
        });
    }
    void set_title(const std::string& title) override {
        // title is copied into the task because the caller's string may be gone when a posted task
        // runs.
        now_or_on_gtk([&s = shell_, title] {
            if (s.window) gtk_window_set_title(GTK_WINDOW(s.window), title.c_str());
        });
    }
    void set_tray_tooltip(const std::string& tooltip) override {
        now_or_on_gtk([&s = shell_, tooltip] { shell::set_tray_tooltip(s, tooltip); });
    }
    void set_skip_taskbar(bool hidden) override {
        now_or_on_gtk([&s = shell_, hidden] {
            if (s.window) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(s.window), hidden);
        });
    }
    void set_identity(const std::string& icon_name, const std::string& window_class) override {
        now_or_on_gtk([&s = shell_, icon_name, window_class] { set_desktop_identity(s, icon_name, window_class); });
    }
    std::optional<MainWindowState> main_window_state() override {
        using State = std::optional<MainWindowState>;
        // done is called once on each path: with nullopt when there is no window, otherwise with
        // the state read.
        return run_on_gtk_and_wait<State>([&s = shell_](std::function<void(State)> done) {
            if (!s.window) return done(std::nullopt);
            MainWindowState st;
            st.visible = gtk_widget_get_visible(s.window);
            GdkWindow* w = gtk_widget_get_window(s.window);
            // A window not yet realized has no GdkWindow and counts as not minimized.
            st.minimized = w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
            done(st);
        });
    }
    std::optional<platform::WindowHandle> present_main_window() override {
        using Handle = std::optional<platform::WindowHandle>;
        return run_on_gtk_and_wait<Handle>([&s = shell_](std::function<void(Handle)> done) {
            if (!s.window) return done(std::nullopt);
            shell::show_main_window(s);
            // The prompt is made modal to the window itself; any non-zero value
            // tells the core there is one to stand over.
            done(platform::WindowHandle{1});
        });
    }
    bool main_window_has_focus() override {
        return run_on_gtk_and_wait<bool>([&s = shell_](std::function<void(bool)> done) {
            // False when there is no window.
            done(s.window && gtk_window_is_active(GTK_WINDOW(s.window)));
        });
    }

private:
    Shell& shell_;
};

class ShellLifecycle final : public app::LifecycleSeam {
public:
    explicit ShellLifecycle(Shell& shell) : shell_(shell) {}
    void restart() override {
        // The flag is set on the GTK thread before the quit, so it is already true when the loop
        // returns.
        post_to_gtk([&s = shell_] {
            s.restart = true;
            g_application_quit(G_APPLICATION(s.app));
        });
    }

private:
    Shell& shell_;
};

// The file managers' entries, remembered in the data folder.
std::shared_ptr<platform::FileManagerEntries> file_manager_entries() {
    // With no data folder no entries object is made, and this seam is left null.
    auto data = store::data_dir();
    if (!data) return nullptr;  // the core's start-up refuses such a home anyway
    // The entries are remembered in registry.json in the data folder, with the data home read from
    // the environment.
    return std::make_shared<platform::KdeNautilusEntries>(*data / "registry.json",
                                                          platform::KdeNautilusEntries::data_home_from_environment());
}

}  // namespace

// Builds every seam once; the seams that hold Shell& keep a reference, so the Shell must outlive
// them. The opener's grant comes from a newly built app context, not from shell.ctx.
std::shared_ptr<app::HostSeams> make_host_seams(Shell& shell) {
    auto seams = std::make_shared<app::HostSeams>();
    seams->dialogs = std::make_shared<GtkDialogs>(shell);
    seams->opener = std::make_shared<GioOpener>(build_app_context().grant);
    seams->notifications = std::make_shared<DesktopNotifications>();
    seams->window = std::make_shared<MainWindow>(shell);
    seams->consent = make_presence_prompt(shell);
    seams->autostart = XdgAutostart::from_environment();
    seams->file_manager_entries = file_manager_entries();
    seams->http = std::make_shared<platform::CurlHttpClient>();
    seams->installer = std::make_shared<platform::ExecutableInstaller>(shell.exe);
    seams->lifecycle = std::make_shared<ShellLifecycle>(shell);
    // In the automation build the finished set is handed to replace_seams before it is returned.
    if (shell.automation) shell.automation->replace_seams(*seams);
    return seams;
}

}  // namespace qm::shell
