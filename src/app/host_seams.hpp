#pragma once
// The platform facilities a host may hand to the core. Every member may be
// left null: the core then uses its headless stand-in (no window, no dialog,
// nothing shown), so the same core runs under the desktop shell, qm-invoke
// and the tests.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/camera.hpp"
#include "platform/http.hpp"
#include "platform/installer.hpp"
#include "platform/presence.hpp"
#include "platform/file_manager_entry.hpp"

namespace qm::app {

struct FileFilter {
    std::string name;                     // e.g. "Fichiers protégés"
    std::vector<std::string> extensions;  // without the dot, e.g. {"qmre"}
};

// Native file dialogs. Called from a blocking worker, never with a core lock
// held; the host posts to its UI thread and waits there.
class DialogSeam {
public:
    virtual ~DialogSeam() = default;
    virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
    // Empty when the user cancelled.
    virtual std::vector<std::string> pick_files(const std::string& title, const std::vector<FileFilter>& filters,
                                                bool multiple) = 0;
    virtual std::optional<std::string> save_file(const std::string& title, const std::string& default_name,
                                                 const std::vector<FileFilter>& filters) = 0;
};

// Default applications and the file manager.
class OpenerSeam {
public:
    virtual ~OpenerSeam() = default;
    virtual Status open_path(const std::string& path) = 0;
    virtual Status open_url(const std::string& url) = 0;
    virtual Status reveal(const std::string& path) = 0;  // show the file selected in its folder
};

// Desktop notifications (title and body only). May be called from any thread.
class NotificationSeam {
public:
    virtual ~NotificationSeam() = default;
    virtual Status notify(const std::string& title, const std::string& body) = 0;
    // The application name the desktop shows with the next notifications.
    virtual void set_app_name(const std::string&) {}
};

// User-presence consent (the biometric prompt's stand-in on Linux).
using ConsentSeam = platform::PresencePrompt;

// The main window and the tray, as far as the core drives them (disguise,
// second launch). Calls may come from any thread; the host posts them to its
// UI thread and must not wait for it while the caller could hold a core lock.
class WindowSeam {
public:
    virtual ~WindowSeam() = default;
    virtual void show_main_window() = 0;
    // Hidden, not closed: the panic leaves nothing on screen.
    virtual void hide_main_window() {}
    virtual void set_title(const std::string& title) = 0;
    virtual void set_tray_tooltip(const std::string& tooltip) = 0;
    virtual void set_skip_taskbar(bool hidden) = 0;
    // The themed icon of the window and the tray, and the window's class;
    // empty gives the program's own.
    virtual void set_identity(const std::string& /*icon_name*/, const std::string& /*window_class*/) {}

    // What the presence step asks of the main window; the defaults say there
    // is none. These wait for the UI thread: never call them with a core lock held.
    struct MainWindowState {
        bool visible = true;
        bool minimized = false;
    };
    virtual std::optional<MainWindowState> main_window_state() { return std::nullopt; }
    // Un-minimises and focuses the main window; its native handle, if it has one.
    virtual std::optional<platform::WindowHandle> present_main_window() { return std::nullopt; }
    virtual bool main_window_has_focus() { return false; }
};

// Start at login ("--minimized").
class AutostartSeam {
public:
    virtual ~AutostartSeam() = default;
    virtual bool enabled() = 0;
    virtual Status set_enabled(bool on) = 0;
};

// The end of the process as the host runs it.
class LifecycleSeam {
public:
    virtual ~LifecycleSeam() = default;
    // Ends the event loop with the exit steps, then starts the program again
    // (after an update was installed). Callable from any thread; never waits.
    virtual void restart() = 0;
};

struct HostSeams {
    std::shared_ptr<DialogSeam> dialogs;
    std::shared_ptr<OpenerSeam> opener;
    std::shared_ptr<NotificationSeam> notifications;
    std::shared_ptr<ConsentSeam> consent;
    std::shared_ptr<WindowSeam> window;
    std::shared_ptr<AutostartSeam> autostart;
    std::shared_ptr<platform::FileManagerEntries> file_manager_entries;
    std::shared_ptr<platform::HttpClient> http;        // update checks and downloads
    std::shared_ptr<platform::Installer> installer;    // verified updates
    std::shared_ptr<LifecycleSeam> lifecycle;
    std::shared_ptr<platform::Camera> camera;          // the intruder photo
};

// A copy of `given` (may be null) with every empty member replaced by its
// headless stand-in.
HostSeams complete_seams(const std::shared_ptr<HostSeams>& given);

}  // namespace qm::app
