#include <algorithm>

#include "app/app.hpp"
#include "auth/lock.hpp"
#include "features/app_lock.hpp"
#include "guard/guard.hpp"

namespace qm::guard {

void app_lock_step(lib::App& app, const std::vector<vault::LockedApp>& locked, bool vault_was_open) {
    features::AppLockState& st = features::app_lock_state();
    const auto now = app.clock().now_mono();
    {
        auto allowance = st.allowance.lock();
        if (*allowance && now - (*allowance)->at >= features::kAllowanceLife) allowance->reset();
    }

    platform::ProcessTable& table = features::process_table();
    std::vector<platform::ProcessEntry> procs = table.list();
    const std::uint32_t self = platform::own_pid();
    std::erase_if(procs, [self](const auto& p) { return p.pid == self; });

    std::optional<features::PendingAppLock> pending;
    {
        auto seen = st.seen.lock();
        std::erase_if(*seen, [&](const features::SeenProcess& s) {
            return std::none_of(procs.begin(), procs.end(),
                                [&s](const auto& p) { return p.pid == s.pid && p.image == s.image; });
        });
        // Entries are resolved once a tick, and only when there is a new process to compare.
        std::optional<std::vector<features::LockedTarget>> targets;
        for (const auto& proc : procs) {
            const features::SeenProcess key{proc.pid, proc.image};
            if (std::find(seen->begin(), seen->end(), key) != seen->end()) continue;
            seen->push_back(key);
            if (!targets) targets = features::locked_targets(locked);
            // A process whose file cannot be read stays seen: not read again while it runs.
            auto examined = features::examine_process(table, proc, *targets);
            if (examined.again) seen->pop_back();
            if (examined.request && features::hold_locked_app(app, *examined.request)) break;
        }
        pending = *st.pending.lock();
    }
    if (!pending) return;

    // A lock keeps the request, so the next unlock or allowance thaws it.
    if (vault_was_open) auth::lock_session(app, "application verrouillée");
    app.seams().window->show_main_window();
    app.emit("qm-app-lock", pending->name);
}

}  // namespace qm::guard
