#include "guard/guard.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "auth/lock.hpp"
#include "features/panic_hotkey.hpp"

namespace qm::guard {

void Guard::pass() {
    AppState& st = app_.state();
    std::optional<vault::FeatureSettings> from_config, cached;
    {
        auto s = st.session.lock();
        if (s->config) from_config = s->config->features;
        cached = *st.features_cache.lock();
    }
    if (from_config) *st.features_cache.lock() = *from_config;
    const std::optional<vault::FeatureSettings>& features = from_config ? from_config : cached;

    const std::uint64_t n = ticks_++;
    const bool panic = features::panic_requested().exchange(false);
    const bool session_locked = features::session_lock_seen().exchange(false);

    if (panic) {
        app_.emit("qm-panic", nullptr);
        auth::lock_session(app_, "panique");
        app_.seams().window->hide_main_window();
        return;
    }
    if (session_locked) {
        if (features && !features->panic_on_session_lock) return;
        auth::lock_session(app_, "session verrouillée");
        app_.seams().window->hide_main_window();
        return;
    }
    if (!features) return;

    const bool open = require_unlocked(st).ok();  // the key copy zeroes itself here
    if (open && n % 2 == 1 && !features->watched_folders.empty())
        watch_folders_step(app_, deps_, features->watched_folders);
    if (!features->locked_apps.empty()) app_lock_step(app_, features->locked_apps, open);
}

void Guard::run(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lk(m);
            if (cv.wait_for(lk, stop, std::chrono::seconds(1), [] { return false; })) break;
        }
        if (stop.stop_requested()) break;
        pass();
    }
}

}  // namespace qm::guard
