/*
 * Tells work in flight whether to stop by comparing the panic and lock counters now with their
 * values when the work began. Each thread's current interrupt lives in a thread-local that scopes
 * stack and restore.
 */
#include "app/interrupt.hpp"

#include <utility>

#include "app/app_state.hpp"

namespace qm::app {

namespace {
thread_local const Interrupt* t_current = nullptr;
}  // namespace

Interrupt::Interrupt(const AppState& st, bool any_lock, std::stop_token quit) noexcept
    : st_(&st), panics_(st.panics.load()), locks_(st.locks.load()), any_lock_(any_lock), quit_(std::move(quit)) {}

Interrupt Interrupt::at_panic(const AppState& st) noexcept { return Interrupt(st, false, {}); }
Interrupt Interrupt::at_lock(const AppState& st, std::stop_token quit) noexcept {
    return Interrupt(st, true, std::move(quit));
}

std::string_view Interrupt::due() const noexcept {
    // Panic is checked first, so its message wins when a panic and a lock both happened.
    if (st_->panics.load() != panics_) return kStoppedByPanicText;
    if (any_lock_ && st_->locks.load() != locks_) return kStoppedByLockText;
    if (quit_.stop_requested()) return kStoppedByQuitText;
    return {};
}

InterruptScope::InterruptScope(const Interrupt& interrupt) noexcept : outer_(t_current) { t_current = &interrupt; }
InterruptScope::~InterruptScope() { t_current = outer_; }

const Interrupt* current_interrupt() noexcept { return t_current; }

std::string_view interrupted() noexcept { return t_current ? t_current->due() : std::string_view(); }

}  // namespace qm::app
