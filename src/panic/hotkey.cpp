/*
 * Turns hotkey text such as "Ctrl+Alt+L" into modifier bits and a key code, keeps the current
 * hotkey text behind its own mutex, and holds two process-wide flags. Each flag is a
 * function-local static, so it exists from its first use on either side. Raising a flag stores
 * true and then notifies the alarm under the alarm mutex. wait_for_flags sleeps on that alarm
 * until either flag is up, a stop is requested or the limit passes.
 */
#include "panic/hotkey.hpp"

#include <charconv>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "common/text.hpp"

namespace qm::panic {

namespace {

std::mutex g_text_mutex;
std::string g_text;

std::mutex g_alarm_mutex;
std::condition_variable_any g_alarm;

bool a_flag_is_up() { return panic_requested().load() || session_lock_seen().load(); }

void wake_alarm() {
    // Under the mutex: a waiter between its test and its wait still hears it.
    std::lock_guard lk(g_alarm_mutex);
    g_alarm.notify_all();
}

}  // namespace

// Pieces are split at '+', trimmed and lowercased, and empty pieces are skipped, so "Ctrl++L"
// reads as Ctrl+L. A later key replaces an earlier one: "A+B" gives 'B'.
std::optional<Hotkey> parse_hotkey(std::string_view text) {
    Hotkey out;
    while (true) {
        const auto plus = text.find('+');
        std::string piece(trim_space(text.substr(0, plus)));
        for (char& c : piece)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!piece.empty()) {
            if (piece == "alt") {
                out.modifiers |= kModAlt;
            } else if (piece == "ctrl" || piece == "control") {
                out.modifiers |= kModControl;
            } else if (piece == "shift") {
                out.modifiers |= kModShift;
            } else if (piece == "win" || piece == "meta") {
                out.modifiers |= kModWin;
            } else if (piece.size() == 1 && piece[0] >= 'a' && piece[0] <= 'z') {
                // Letters are stored as uppercase ASCII codes: "l" gives 'L', 0x4C.
                out.key = static_cast<std::uint32_t>(piece[0] - 'a' + 'A');
            } else if (piece.size() == 1 && piece[0] >= '0' && piece[0] <= '9') {
                out.key = static_cast<std::uint32_t>(piece[0]);
            } else if (piece.size() > 1 && piece[0] == 'f') {
                std::uint32_t n = 0;
                const char* first = piece.data() + 1;
                const char* last = piece.data() + piece.size();
                // Digits only: from_chars alone would take a sign or stop early.
                for (const char* p = first; p != last; ++p)
                    if (*p < '0' || *p > '9') return std::nullopt;
                const auto [end, err] = std::from_chars(first, last, n);
                if (err != std::errc() || end != last) return std::nullopt;
                // A number outside 1..24 still leaves the text valid but sets no key: "F25" leaves
                // key empty, while "F12" gives 0x70 + 11 = 0x7B.
                if (n >= 1 && n <= 24) out.key = kKeyF1 + n - 1;
            } else {
                return std::nullopt;
            }
        }
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }
    return out;
}

void set_panic_hotkey(std::string_view text) {
    // The copy is built before locking, so the lock is held only for the swap.
    std::string copy(text);
    std::lock_guard lk(g_text_mutex);
    g_text.swap(copy);
}

std::string panic_hotkey_text() {
    std::lock_guard lk(g_text_mutex);
    return g_text;
}

std::atomic<bool>& panic_requested() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& session_lock_seen() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace qm::panic

namespace qm::panic {

void raise_panic() {
    panic_requested().store(true);
    wake_alarm();
}

void raise_session_lock() {
    session_lock_seen().store(true);
    wake_alarm();
}

bool wait_for_flags(std::stop_token stop, std::chrono::milliseconds limit) {
    std::unique_lock lk(g_alarm_mutex);
    // The predicate is tested before the first sleep and after each wakeup, so a flag raised
    // before the wait makes it return true at once.
    return g_alarm.wait_for(lk, stop, limit, a_flag_is_up);
}

}  // namespace qm::panic
