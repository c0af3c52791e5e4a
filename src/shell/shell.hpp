#pragma once
// The running desktop shell: one GtkApplication, one main window with its
// web view, and the core behind them. Everything here lives on the GTK
// thread; other threads reach it only through post_to_gtk().
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/host.hpp"
#include "shell/app_context.hpp"
#include "shell/automation.hpp"

namespace qm::shell {

struct Shell {
    GtkApplication* app = nullptr;
    AppContext ctx;
    std::vector<std::string> argv;
    std::unique_ptr<Automation> automation;  // the test build driven by WebDriver; else none
    bool minimized = false;
    int exit_status = 0;
    bool restart = false;  // start the program again once the loop has ended
    std::string exe;       // the program's file, as started

    std::unique_ptr<commands::Core> core;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    AppIndicator* indicator = nullptr;
    GtkWidget* tray_menu = nullptr;
    std::map<std::string, GtkWidget*> tray_items;  // menu entries by id
    std::string tray_icon;                         // the tray's own icon name

    // What the disguise shows the desktop; empty: the program's own.
    std::string icon_name;
    std::string window_class;
};

// Runs `fn` later on the GTK main loop; callable from any thread, never waits.
void post_to_gtk(std::function<void()> fn);

// Un-minimise, show and focus the main window; nothing without one.
void show_main_window(Shell& shell);

// The disguise's themed icon (window and tray) and window class. Window
// managers read the class when a window is mapped, so a window on screen
// takes a new class the next time it is shown.
void set_desktop_identity(Shell& shell, const std::string& icon_name, const std::string& window_class);
// Writes the class wanted on the hidden main window, before it is mapped.
void prepare_window_class(Shell& shell);

// Builds the main window with its web view showing the embedded page.
void build_main_window(Shell& shell);

// The tray icon and its menu; fails when either cannot be made.
Status build_tray(Shell& shell);
void set_tray_tooltip(Shell& shell, const std::string& tooltip);

// Closing the main window hides it and locks, as the settings say.
void install_close_handler(Shell& shell);

// Turns files dragged onto the view into the page's "qm-drag-*" events.
void install_file_drops(Shell& shell, GtkWidget* view);

// Shows the page's alert and confirmation boxes as the program's own dialogs
// over the main window.
void install_script_dialogs(Shell& shell, WebKitWebView* view);

// Sends one core event to the page (GTK thread only).
void dispatch_event(Shell& shell, const std::string& event, const std::string& payload_json);

// The shell's implementations of the core's platform seams.
std::shared_ptr<app::HostSeams> make_host_seams(Shell& shell);

}  // namespace qm::shell
