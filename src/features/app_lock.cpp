/*
 * Keeps the process-wide app lock state and its operations. A caught process is frozen and
 * recorded as both pending and suspended; an allowance empties the pending request and thaws that
 * one process; release_app_locks allows the pending one, then thaws every process still recorded.
 * A locked program matches by normalised path and a case-blind digest.
 */
#include "features/app_lock.hpp"

#include <atomic>

#include "app/app.hpp"
#include "app/logging.hpp"

namespace qm::features {

namespace {

// Null stands for the system's table; set_process_table swaps another in atomically, so guards on
// other threads see the change.
std::atomic<platform::ProcessTable*> g_table{nullptr};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Takes only `suspended`, and releases it before the process table is touched.
void thaw(std::uint32_t pid) {
    app_lock_state().suspended.lock()->erase(pid);
    process_table().set_suspended(pid, false);
}

}  // namespace

AppLockState& app_lock_state() {
    static AppLockState state;
    return state;
}

platform::ProcessTable& process_table() {
    platform::ProcessTable* t = g_table.load();
    return t ? *t : platform::system_process_table();
}

void set_process_table(platform::ProcessTable* table) { g_table.store(table); }

std::string normalise_app_path(std::string_view path) {
    std::string out(path);
    for (char& c : out) c = c == '/' ? '\\' : ascii_lower(c);
    return out;
}

bool locked_app_matches(const vault::LockedApp& app, std::string_view image_path, std::string_view digest) {
    // A program with no digest never matches, even when the path does.
    if (app.hash.empty()) return false;
    return normalise_app_path(app.path) == normalise_app_path(image_path) &&
           equal_ignoring_ascii_case(app.hash, digest);
}

std::optional<PendingAppLock> peek_pending_app_lock() { return *app_lock_state().pending.lock(); }

void hold_locked_app(const PendingAppLock& request) {
    AppLockState& st = app_lock_state();
    // Our own process is never frozen or made pending.
    if (request.pid == platform::own_pid()) return;
    st.suspended.lock()->insert_or_assign(request.pid, request.name);
    process_table().set_suspended(request.pid, true);
    *st.pending.lock() = request;
}

void allow_locked_app(lib::App& app, std::uint32_t pid) {
    AppLockState& st = app_lock_state();
    *st.allowance.lock() = AppLockAllowance{pid, app.clock().now_mono()};
    st.pending.lock()->reset();
    thaw(pid);
}

void release_app_locks(lib::App& app) {
    if (auto req = peek_pending_app_lock()) {
        allow_locked_app(app, req->pid);
        lib::log_event_or_pend(app.state(), "unlock", "Application autorisée : " + req->name, "applock");
    }
    // Swapping the map out under one brief lock empties the record before any process resumes, and
    // the journal notes below are written without that lock held.
    std::map<std::uint32_t, std::string> left;
    left.swap(*app_lock_state().suspended.lock());
    for (const auto& [pid, name] : left) {
        process_table().set_suspended(pid, false);
        lib::log_event_or_pend(app.state(), "unlock", "Application reprise : " + name, "applock");
    }
}

}  // namespace qm::features
