#pragma once
// The panic hotkey and the desktop's session lock, caught on a thread of
// their own ("qm-hotkey") that only raises the guard's two flags.
#include <cstdint>
#include <optional>
#include <string>

#include "panic/hotkey.hpp"

namespace qm::shell {

// X key symbol and modifier mask of a read hotkey; none when it names no key.
struct X11Combo {
    unsigned long keysym = 0;
    unsigned int modifiers = 0;
};
std::optional<X11Combo> x11_combo(const panic::Hotkey& key);

// Starts the thread once; it runs until the process ends. Without a display
// the hotkey stays silent; without a bus, so does the session lock.
void start_panic_hotkey_thread(std::string start_text);

}  // namespace qm::shell
