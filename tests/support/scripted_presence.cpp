/*
 * Scripts the presence check for tests and fakes the main window. Availability is one settable
 * result. Each verification request records its caption and parent, may be held until release, and
 * then answers the next pushed outcome, or Verified when none is left. One mutex and condition
 * variable serve both directions: requests wake wait_shown, and release wakes held requests.
 */
#include "support/scripted_presence.hpp"

namespace qm::test {

Result<int, std::string> ScriptedPresence::check_availability() {
    std::lock_guard lk(m_);
    return availability_;
}

Result<int, std::string> ScriptedPresence::request_verification(std::optional<platform::WindowHandle> parent,
                                                                const std::string& caption) {
    std::unique_lock lk(m_);
    captions_.push_back(caption);
    parents_.push_back(parent);
    // Waiters in wait_shown are woken before this request may block on the hold, so a test can see
    // it shown while held.
    cv_.notify_all();
    cv_.wait(lk, [&] { return !held_; });
    // With no outcome queued, every request succeeds as Verified.
    if (outcomes_.empty()) return static_cast<int>(platform::PresenceResult::Verified);
    auto next = std::move(outcomes_.front());
    outcomes_.pop_front();
    return next;
}

void ScriptedPresence::set_availability(Result<int, std::string> raw) {
    std::lock_guard lk(m_);
    availability_ = std::move(raw);
}

void ScriptedPresence::push(Result<int, std::string> outcome) {
    std::lock_guard lk(m_);
    outcomes_.push_back(std::move(outcome));
}

void ScriptedPresence::hold() {
    std::lock_guard lk(m_);
    held_ = true;
}

void ScriptedPresence::release() {
    {
        std::lock_guard lk(m_);
        held_ = false;
    }
    // The notification comes after the lock is dropped, and it wakes every held request.
    cv_.notify_all();
}

void ScriptedPresence::wait_shown(std::size_t n) {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return captions_.size() >= n; });
}

std::size_t ScriptedPresence::shown() const {
    std::lock_guard lk(m_);
    return captions_.size();
}

std::vector<std::string> ScriptedPresence::captions() const {
    std::lock_guard lk(m_);
    return captions_;
}

std::vector<std::optional<platform::WindowHandle>> ScriptedPresence::parents() const {
    std::lock_guard lk(m_);
    return parents_;
}

std::optional<app::WindowSeam::MainWindowState> FakeWindow::main_window_state() {
    std::lock_guard lk(m);
    if (!exists) return std::nullopt;
    return state;
}

std::optional<platform::WindowHandle> FakeWindow::present_main_window() {
    std::lock_guard lk(m);
    if (!exists) return std::nullopt;
    // Each presentation is counted and un-minimizes the window; with no window, nothing changes
    // and no handle is returned.
    ++presented;
    state.minimized = false;
    return handle;
}

}  // namespace qm::test
