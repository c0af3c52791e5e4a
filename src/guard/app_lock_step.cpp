#include <algorithm>

#include "app/app.hpp"
#include "app/logging.hpp"
#include "applock/holds.hpp"
#include "auth/lock.hpp"
#include "guard/guard.hpp"

namespace qm::guard {

void app_lock_step(app::App& app, const std::vector<vault::LockedApp>& locked, bool vault_was_open) {
    applock::AppLockState& st = applock::app_lock_state();
    const auto now = app.clock().now_mono();
    {
        auto allowance = st.allowance.lock();
        if (*allowance && now - (*allowance)->at >= applock::kAllowanceLife) allowance->reset();
    }

    platform::ProcessTable& table = applock::process_table();
    std::vector<platform::ProcessEntry> procs = table.list();
    const std::uint32_t self = platform::own_pid();
    std::erase_if(procs, [self](const auto& p) { return p.pid == self; });

    std::optional<applock::PendingAppLock> pending, unrecorded;
    {
        auto seen = st.seen.lock();
        std::erase_if(*seen, [&](const applock::SeenProcess& s) {
            return std::none_of(procs.begin(), procs.end(),
                                [&s](const auto& p) { return p.pid == s.pid && p.image == s.image; });
        });
        // Entries are resolved once a tick, and only when there is a new process to compare.
        std::optional<std::vector<applock::LockedTarget>> targets;
        for (const auto& proc : procs) {
            const applock::SeenProcess key{proc.pid, proc.image};
            if (std::find(seen->begin(), seen->end(), key) != seen->end()) continue;
            seen->push_back(key);
            if (!targets) targets = applock::locked_targets(locked);
            // A process whose file cannot be read stays seen: not read again while it runs.
            auto examined = applock::examine_process(table, proc, *targets);
            if (examined.again) seen->pop_back();
            if (!examined.request) continue;
            const applock::Hold hold = applock::hold_locked_app(app, *examined.request);
            if (hold == applock::Hold::unrecorded) unrecorded = examined.request;
            if (hold != applock::Hold::spared) break;
        }
        pending = *st.pending.lock();
    }
    // Noted before the lock, while the vault may still be open; a "fail" also waits out a lock.
    if (unrecorded)
        app::log_event_or_pend(app.state(), "fail", applock::unrecorded_hold_text(unrecorded->name), "applock");
    if (!pending) {
        if (unrecorded && vault_was_open) auth::lock_session(app, "application verrouillée");
        return;
    }

    // A lock keeps the request, so the next unlock or allowance thaws it.
    if (vault_was_open) auth::lock_session(app, "application verrouillée");
    app.seams().window->show_main_window();
    app.emit("qm-app-lock", pending->name);
}

}  // namespace qm::guard
