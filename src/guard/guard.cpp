#include "guard/guard.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string_view>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "auth/lock.hpp"
#include "panic/hotkey.hpp"

namespace qm::guard {

namespace {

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

void Guard::pass(std::stop_token stop) {
    app::AppState& st = app_.state();
    std::optional<vault::FeatureSettings> features;
    bool open = false;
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

    const std::uint64_t n = ticks_++;
    if (act_on_flags(features) || !features) return;

    bool locked_since = false;
    if (open && n % 2 == 1 && !features->watched_folders.empty()) {
        guarded(kFolders, [&] {
            watch_folders_step(app_, features->watched_folders, [&] {
                if (stop.stop_requested()) return false;
                if (act_on_flags(features)) {
                    locked_since = true;
                    return false;
                }
                // The programs are looked at as often as between quiet passes.
                if (!features->locked_apps.empty() && programs_due())
                    programs_step(features->locked_apps, app::require_unlocked(st).ok());
                return true;
            });
        });
    }
    if (locked_since) return;
    if (!features->locked_apps.empty()) programs_step(features->locked_apps, open);
}

void Guard::run(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lk(m);
            if (cv.wait_for(lk, stop, kTick, [] { return false; })) break;
        }
        if (stop.stop_requested()) break;
        pass(stop);
    }
}

}  // namespace qm::guard
