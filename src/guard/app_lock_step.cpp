#include <algorithm>

#include "app/app.hpp"
#include "auth/lock.hpp"
#include "crypto/file_digest.hpp"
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

    std::vector<platform::ProcessEntry> procs = features::process_table().list();
    const std::uint32_t self = platform::own_pid();
    std::erase_if(procs, [self](const auto& p) { return p.pid == self; });

    std::optional<features::PendingAppLock> pending;
    {
        auto seen = st.seen.lock();
        std::erase_if(*seen, [&](std::uint32_t pid) {
            return std::none_of(procs.begin(), procs.end(), [pid](const auto& p) { return p.pid == pid; });
        });
        for (const auto& proc : procs) {
            if (std::find(seen->begin(), seen->end(), proc.pid) != seen->end()) continue;
            seen->push_back(proc.pid);
            {
                auto allowance = st.allowance.lock();
                if (*allowance && (*allowance)->pid == proc.pid) continue;
            }
            // The path is compared before the file is read: only a program at
            // a locked path costs a digest, and the outcome is the same.
            const std::string image = proc.image.string();
            const std::string normalised = features::normalise_app_path(image);
            bool candidate = false;
            for (const auto& a : locked) candidate = candidate || features::normalise_app_path(a.path) == normalised;
            if (!candidate) continue;
            auto digest = crypto::sha256_file_hex(proc.image);
            if (!digest) continue;  // stays seen: not read again while it runs
            const auto match = std::find_if(locked.begin(), locked.end(), [&](const vault::LockedApp& a) {
                return features::locked_app_matches(a, image, digest.value());
            });
            if (match == locked.end()) continue;
            features::hold_locked_app({image, match->name, proc.pid});
            break;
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
