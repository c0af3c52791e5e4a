// The tray icon (libayatana-appindicator) with its menu, and the main
// window's close handler. Both act through `GtkShellHandle`, so that what
// they do is the logic of shell/tray, tested without a display.
#include <fstream>
#include <system_error>

#include "shell/icon_data.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "store/paths.hpp"

namespace qm::shell {

namespace {

class GtkShellHandle final : public ShellHandle {
public:
    explicit GtkShellHandle(Shell& shell) : shell_(shell) {}
    void show_main_window() override { shell::show_main_window(shell_); }
    void hide_main_window() override {
        if (shell_.window) gtk_widget_hide(shell_.window);
    }
    void emit(std::string_view event) override { dispatch_event(shell_, std::string(event), "null"); }
    void lock_session(const std::string& reason) override {
        if (shell_.core) shell_.core->lock_session(reason);
    }
    void quit(int code) override {
        shell_.exit_status = code;
        g_application_quit(G_APPLICATION(shell_.app));
    }
    commands::Core::CloseBehaviour close_behaviour() override {
        return shell_.core ? shell_.core->close_behaviour() : commands::Core::CloseBehaviour{};
    }

private:
    Shell& shell_;
};

struct MenuChoice {
    Shell* shell;
    std::string id;
};

void on_menu_item(GtkMenuItem*, gpointer data) {
    auto* choice = static_cast<MenuChoice*>(data);
    GtkShellHandle handle(*choice->shell);
    on_tray_menu_event(handle, choice->id);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    GtkShellHandle handle(*static_cast<Shell*>(data));
    return on_main_window_close(handle) ? TRUE : FALSE;
}

// AppIndicator takes icons by name from a folder: the embedded icon is put
// in the local-data folder (not the temporary one, which every lock wipes).
// Empty when it cannot be written: the tray then has no icon of its own.
std::string tray_icon_folder() {
    auto local = store::local_data_dir();
    if (!local) return {};
    const std::filesystem::path dir = *local / "icons";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto png = icon_128_png();
    const std::filesystem::path file = dir / "quillmere.png";
    if (!std::filesystem::exists(file, ec) || std::filesystem::file_size(file, ec) != png.size()) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        if (!out) return {};
    }
    return dir.string();
}

}  // namespace

Status build_tray(Shell& shell) {
    GtkWidget* menu = gtk_menu_new();
    if (!menu) return Err_text("menu de la zone de notification impossible");
    for (const TrayItem& item : tray_menu()) {
        if (item.id.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* entry = gtk_menu_item_new_with_label(std::string(item.text).c_str());
        auto* choice = new MenuChoice{&shell, std::string(item.id)};
        g_signal_connect_data(entry, "activate", G_CALLBACK(on_menu_item), choice,
                              [](gpointer data, GClosure*) { delete static_cast<MenuChoice*>(data); },
                              GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        shell.tray_items[std::string(item.id)] = entry;
    }
    gtk_widget_show_all(menu);

    const std::string icons = tray_icon_folder();
    AppIndicator* indicator =
        icons.empty() ? app_indicator_new("quillmere", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                      : app_indicator_new_with_path("quillmere", "quillmere", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                    icons.c_str());
    if (!indicator) return Err_text("icône de la zone de notification impossible");
    app_indicator_set_title(indicator, std::string(kTrayTooltip).c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    // Panels open the menu on a click; the middle button opens the window.
    app_indicator_set_secondary_activate_target(indicator, shell.tray_items.at("open"));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    shell.indicator = indicator;
    shell.tray_menu = menu;
    shell.tray_icon = icons.empty() ? "" : "quillmere";
    // The disguise may have been applied before the tray existed.
    if (!shell.icon_name.empty()) set_desktop_identity(shell, shell.icon_name, shell.window_class);
    return {};
}

void set_tray_tooltip(Shell& shell, const std::string& tooltip) {
    if (shell.indicator) app_indicator_set_title(shell.indicator, tooltip.c_str());
}

void install_close_handler(Shell& shell) {
    if (shell.window) g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete_event), &shell);
}

}  // namespace qm::shell
