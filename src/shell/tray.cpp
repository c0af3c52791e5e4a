/*
 * Holds the tray menu as a fixed table and two handlers that act only through ShellHandle, so the
 * desktop code and the tests share the same logic.
 */
#include "shell/tray.hpp"

#include <array>

namespace qm::shell {

std::span<const TrayItem> tray_menu() {
    // Static storage, so the span returned below stays valid after the call.
    static constexpr std::array<TrayItem, 5> kMenu{{
        {"open", "Ouvrir Quillmere"},
        {"lock", "Verrouiller tout"},
        {"settings", "Paramètres"},
        {"", ""},
        {"quit", "Quitter"},
    }};
    return kMenu;
}

// Ids are compared exactly, and an id with no match falls through with no call.
void on_tray_menu_event(ShellHandle& shell, std::string_view id) {
    if (id == "open") {
        shell.show_main_window();
    } else if (id == "lock") {
        shell.lock_session(std::string(kTrayLockReason));
    } else if (id == "settings") {
        shell.show_main_window();
        shell.emit("qm-open-settings");
    } else if (id == "quit") {
        shell.quit(0);
    }
}

bool on_main_window_close(ShellHandle& shell) {
    const auto behaviour = shell.close_behaviour();
    // Hiding comes before locking, and the return value is the close_to_tray setting alone.
    if (behaviour.close_to_tray) shell.hide_main_window();
    if (behaviour.lock_on_close) shell.lock_session(std::string(kCloseLockReason));
    return behaviour.close_to_tray;
}

}  // namespace qm::shell
