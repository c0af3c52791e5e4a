#include "auth/lock.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "common/test_point.hpp"
#include "disguise/appearance.hpp"
#include "ops/wipe.hpp"
#include "store/kept_file.hpp"
#include "store/lock_file.hpp"

namespace qm::auth {

void clear_pending_setup(app::Session& s) {
    if (s.pending_setup) {
        s.pending_setup->master_key.wipe();
        s.pending_setup->recovery_key.clear();
    }
    s.pending_setup.reset();
}

void lock_session(app::App& app, std::string_view reason) {
    app::AppState& st = app.state();
    // Its writes never wait for another program that holds the vault file:
    // what it cannot write is kept for the next unlock.
    store::WritesAtOnce at_once;
    // First of all: work in flight stops at its next chunk, and an unlock
    // deriving its keys meanwhile ends locked.
    ++st.locks;
    test_point::reach("lock.counted");
    bool was_open = false;
    {
        auto s = st.session.lock();
        was_open = s->session_key.has_value() || s->pending_step.kind != app::StepKind::Knowledge;
    }
    // Written while the key is still there, so it lands in the open journal.
    if (was_open) app::log_event_or_pend(st, "lock", fmt::format("Verrouillé ({})", reason), std::string(reason));
    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        if (s.config) s.settings_cache = s.config->settings;
        if (s.session_key) s.session_key->wipe();
        s.session_key.reset();
        s.pending_step.clear();
        s.recovery_unlock = false;
        s.pending_totp_secret.reset();
        s.pending_recovery.reset();
        s.migration_notice = false;
        s.pending_password.reset();
        s.pending_new_password.reset();
        clear_pending_setup(s);
        if (!s.legacy) {
            s.config.reset();
            s.store_half.reset();
        }
        ++s.epoch;
        std::lock_guard index_lock(st.store_lock);
        st.index_cache = {};  // decrypted entries stay no longer than the session
    }
    // From here on a file put back is the user's; one put back before is
    // replaced first (the lock's own entry above told of it while it could).
    store::close_kept_vault_file(st.store);
    {
        auto cache = st.applock_cache.lock();
        cache->watch_pending.clear();
        cache->watch_recent.clear();
    }
    if (!app.paths().temp_work.empty()) ops::wipe_temp_work_dir(app.paths().temp_work);
    app.emit("qm-locked", nullptr);
    disguise::reapply_disguise(app);
}

bool idle_check(app::App& app) {
    app::AppState& st = app.state();
    std::uint32_t minutes = 0;
    bool unlocked = false;
    {
        auto s = st.session.lock();
        if (s->config) minutes = s->config->settings.autolock_minutes;
        unlocked = s->session_key.has_value();
    }
    const auto now = app.clock().now_mono();
    std::int64_t idle_s = 0;
    {
        auto last = st.last_activity.lock();
        if (now > *last) idle_s = std::chrono::duration_cast<std::chrono::seconds>(now - *last).count();
    }
    std::unique_lock op(st.op_lock, std::try_to_lock);
    if (!op.owns_lock()) {
        *st.last_activity.lock() = now;
        return false;
    }
    op.unlock();
    if (minutes > 0 && unlocked && idle_s >= static_cast<std::int64_t>(minutes) * 60) {
        lock_session(app, "inactivité");
        return true;
    }
    return false;
}

void idle_lock_watcher(app::App& app, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    while (!stop.stop_requested()) {
        std::unique_lock lk(m);
        if (cv.wait_for(lk, stop, std::chrono::seconds(5), [] { return false; })) break;
        if (stop.stop_requested()) break;
        lk.unlock();
        idle_check(app);
    }
}

}  // namespace qm::auth
