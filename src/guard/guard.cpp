#include "guard/guard.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "auth/lock.hpp"
#include "panic/hotkey.hpp"

namespace qm::guard {

namespace {

// The locked programs are looked at once a second of the application's clock.
constexpr auto kTick = std::chrono::seconds(1);

// What the journal names each step by when it fails.
constexpr std::array<std::string_view, 4> kStepNames = {"réglages", "verrouillage", "dossiers surveillés",
                                                        "applications verrouillées"};

}  // namespace

void Guard::guarded(Step step, const std::function<void()>& body) noexcept {
    char what[256] = "?";  // copied: the exception is gone after its handler
    try {
        body();
        failing_[step] = false;
        return;
    } catch (const std::exception& e) {
        std::snprintf(what, sizeof what, "%s", e.what());
    } catch (...) {
    }
    // Once per run of failures: a step that throws every second must not
    // rewrite the vault file every second.
    if (failing_[step]) return;
    failing_[step] = true;
    try {
        std::fprintf(stderr, "quillmere: guard step \"%s\" failed: %s\n", kStepNames[step].data(), what);
        app::log_event_or_pend(app_.state(), "fail",
                               "Surveillance : erreur inattendue (" + std::string(kStepNames[step]) +
                                   "), la surveillance continue.",
                               "surveillance");
    } catch (...) {
    }
}

bool Guard::act_on_flags(const std::optional<vault::FeatureSettings>& features) {
    const bool panic = panic::panic_requested().exchange(false);
    const bool session_locked = panic::session_lock_seen().exchange(false);
    if (!panic && (!session_locked || (features && !features->panic_on_session_lock))) return false;
    // Before anything else: a user's own work in flight stops at its next chunk.
    if (panic) ++app_.state().panics;
    guarded(kLock, [&] {
        if (panic) app_.emit("qm-panic", nullptr);
        auth::lock_session(app_, panic ? "panique" : "session verrouillée");
        app_.seams().window->hide_main_window();
    });
    return true;
}

bool Guard::programs_due() const {
    return !programs_at_ || app_.clock().now_mono() - *programs_at_ >= kTick;
}

void Guard::programs_step(const std::vector<vault::LockedApp>& locked, bool vault_was_open) {
    programs_at_ = app_.clock().now_mono();
    guarded(kPrograms, [&] { app_lock_step(app_, locked, vault_was_open); });
}

std::optional<vault::FeatureSettings> Guard::refresh_settings(bool& open) {
    app::AppState& st = app_.state();
    std::optional<vault::FeatureSettings> features;
    open = false;
    guarded(kSettings, [&] {
        std::optional<vault::FeatureSettings> from_config, cached;
        {
            auto s = st.session.lock();
            if (s->config) from_config = s->config->features;
            cached = *st.features_cache.lock();
        }
        if (from_config) *st.features_cache.lock() = *from_config;
        features = from_config ? std::move(from_config) : std::move(cached);
        open = app::require_unlocked(st).ok();  // the key copy zeroes itself here
    });
    return features;
}

void Guard::pass(std::stop_token stop) {
    app::AppState& st = app_.state();
    bool open = false;
    std::optional<vault::FeatureSettings> features = refresh_settings(open);

    const std::uint64_t n = ticks_++;
    if (act_on_flags(features) || !features) return;

    bool locked_since = false;
    if (open && n % 2 == 1 && !features->watched_folders.empty()) {
        guarded(kFolders, [&] {
            watch_folders_step(
                app_, features->watched_folders,
                [&] {
                    if (stop.stop_requested()) return false;
                    if (act_on_flags(features)) {
                        locked_since = true;
                        return false;
                    }
                    // The programs are looked at as often as between quiet passes.
                    if (!features->locked_apps.empty() && programs_due())
                        programs_step(features->locked_apps, app::require_unlocked(st).ok());
                    return true;
                },
                stop);
        });
    }
    if (locked_since) return;
    if (!features->locked_apps.empty()) programs_step(features->locked_apps, open);
}

namespace {

// Waits `period` unless a stop comes first; false when it did.
bool wait_out(std::stop_token stop, std::chrono::steady_clock::duration period) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    return !cv.wait_for(lk, stop, period, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

void Guard::alarm_loop(std::stop_token stop) {
    app::AppState& st = app_.state();
    while (!stop.stop_requested()) {
        // The wait ends at once when a flag goes up; the limit only guards
        // against a flag raised without a wake-up.
        (void)panic::wait_for_flags(stop, tick_);
        if (stop.stop_requested()) break;
        const std::optional<vault::FeatureSettings> features = *st.features_cache.lock();
        act_on_flags(features);
    }
}

void Guard::beat_loop(std::stop_token stop) {
    while (wait_out(stop, tick_)) {
        bool open = false;
        const auto features = refresh_settings(open);
        if (features && !features->locked_apps.empty()) programs_step(features->locked_apps, open);
    }
}

void Guard::folders_loop(std::stop_token stop) {
    app::AppState& st = app_.state();
    while (wait_out(stop, 2 * tick_)) {
        const auto features = *st.features_cache.lock();
        if (!features || features->watched_folders.empty() || !app::require_unlocked(st).ok()) continue;
        guarded(kFolders, [&] {
            watch_folders_step(app_, features->watched_folders, [&] { return !stop.stop_requested(); }, stop);
        });
    }
}

void Guard::run(std::stop_token stop) {
    // Each loop touches only its own steps' state of this object.
    std::jthread alarm([this](std::stop_token s) { alarm_loop(s); });
    std::jthread folders([this](std::stop_token s) { folders_loop(s); });
    std::stop_callback pass_on(stop, [&] {
        alarm.request_stop();
        folders.request_stop();
    });
    beat_loop(stop);
}

}  // namespace qm::guard
