#pragma once
// Where work in flight stops between two chunks. A user's own request stops
// in the middle of a path only at a panic (any other lock ends it before its
// next path); the guard's own work stops at any lock and when the program
// quits. The stopped path's temporary goes and its source stays.
//
// The chunk loops below an item (the copy of a file, the packing of a
// folder, the encryption behind them) ask the interrupt their caller
// installed on its thread; without one they never stop.
#include <cstdint>
#include <stop_token>
#include <string_view>

namespace qm::app {

struct AppState;

inline constexpr std::string_view kStoppedByPanicText =
    "Interrompu par la panique : l'original est conservé, rien n'a été effacé.";
inline constexpr std::string_view kStoppedByLockText =
    "Interrompu par le verrouillage : l'original est conservé, rien n'a été effacé.";
inline constexpr std::string_view kStoppedByQuitText =
    "Interrompu par la fermeture de Quillmere : l'original est conservé, rien n'a été effacé.";

class Interrupt {
public:
    // A user's own request, from now on.
    static Interrupt at_panic(const AppState& st) noexcept;
    // The guard's own work, from now on; `quit` is the guard's own stop.
    static Interrupt at_lock(const AppState& st, std::stop_token quit = {}) noexcept;

    // Why the work stops here; empty while it may go on.
    std::string_view due() const noexcept;

private:
    Interrupt(const AppState& st, bool any_lock, std::stop_token quit) noexcept;
    const AppState* st_;
    std::uint64_t panics_, locks_;
    bool any_lock_;
    std::stop_token quit_;
};

// Installs an interrupt for the work this thread runs while it lives.
class InterruptScope {
public:
    explicit InterruptScope(const Interrupt& interrupt) noexcept;
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    const Interrupt* outer_;
};

// The interrupt this thread's work answers to; null when none.
const Interrupt* current_interrupt() noexcept;
// Why this thread's work stops here; empty while it may go on.
std::string_view interrupted() noexcept;

}  // namespace qm::app
