#pragma once
// The tray menu and the main window's close behaviour, apart from GTK: the
// handlers act on a `ShellHandle`, which the desktop shell implements with
// its window, indicator and core, and tests with a recording fake.
#include <span>
#include <string>
#include <string_view>

#include "commands/host.hpp"

namespace qm::shell {

class ShellHandle {
public:
    virtual ~ShellHandle() = default;
    virtual void show_main_window() = 0;
    virtual void hide_main_window() = 0;
    virtual void emit(std::string_view event) = 0;  // payload null
    virtual void lock_session(const std::string& reason) = 0;
    virtual void quit(int code) = 0;  // ends the event loop; the exit steps follow
    virtual commands::Core::CloseBehaviour close_behaviour() = 0;  // from the settings in force
};

struct TrayItem {
    std::string_view id;  // empty for a separator
    std::string_view text;
};

// The tray menu, in its order.
std::span<const TrayItem> tray_menu();

inline constexpr std::string_view kTrayTooltip = "Quillmere";
inline constexpr std::string_view kTrayLockReason = "Zone de notification";
inline constexpr std::string_view kCloseLockReason = "Fermeture de la fenêtre";

// The chosen entry of the tray menu; an unknown id does nothing.
void on_tray_menu_event(ShellHandle& shell, std::string_view id);

// The close request of the main window: hides it when it closes to the tray,
// then locks when it locks on close. True when the window stays (hidden).
bool on_main_window_close(ShellHandle& shell);

}  // namespace qm::shell
