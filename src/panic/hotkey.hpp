#pragma once
// The panic hotkey: its text as the owner writes it ("Ctrl+Alt+L"), how that
// text reads, and the two flags the hotkey thread raises for the guard.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace qm::panic {

inline constexpr std::string_view kDefaultPanicHotkey = "Ctrl+Alt+L";

// Modifier bits and key codes as the desktop's hotkey interface numbers them;
// each host maps them to its own key symbols.
enum HotkeyModifier : std::uint32_t { kModAlt = 1, kModControl = 2, kModShift = 4, kModWin = 8 };
inline constexpr std::uint32_t kKeyF1 = 0x70;

struct Hotkey {
    std::uint32_t modifiers = 0;
    std::optional<std::uint32_t> key;  // 'A'..'Z', '0'..'9' or kKeyF1..kKeyF1+23
    bool operator==(const Hotkey&) const = default;
};

// None when the text is invalid. A valid text may still name no key
// ("Ctrl+Alt", "Ctrl+F25"): nothing is registered for it either.
std::optional<Hotkey> parse_hotkey(std::string_view text);

// The text the hotkey thread registers; empty means its start text.
void set_panic_hotkey(std::string_view text);
std::string panic_hotkey_text();

// Raised by the hotkey thread, taken by the guard with one exchange each.
std::atomic<bool>& panic_requested();
std::atomic<bool>& session_lock_seen();

// Raise a flag and wake the guard's alarm at once.
void raise_panic();
void raise_session_lock();
// Waits until a flag is up, the time is out or a stop is requested; true
// when a flag is up.
bool wait_for_flags(std::stop_token stop, std::chrono::milliseconds limit);

}  // namespace qm::panic
