/*
 * Gathers the session's state into the report the page reads and adds small helpers around it: the
 * clock clamped at zero, the list of unlock factors, the lock-out check, and the two ways of
 * saving the open configuration. status holds the session lock for the whole report and reads one
 * snapshot of the throttle, so its fields agree with each other. save_current_config writes the
 * configuration already installed. save_and_install replaces the session's configuration only
 * after the write succeeds.
 */
#include "auth/status.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/save_config.hpp"
#include "store/kept_file.hpp"
#include "vault/throttle.hpp"

namespace qm::auth {

// The page's key names differ from the fields (presence is reported as "hello"), and ordered_json
// keeps the keys in the order written here.
nlohmann::ordered_json StatusReport::to_json() const {
    nlohmann::ordered_json j;
    j["initialized"] = initialized;
    j["unlocked"] = unlocked;
    j["lockedUntil"] = locked_until;
    j["failures"] = failures;
    j["now"] = now;
    j["hasPendingPaths"] = has_pending_paths;
    j["helloEnabled"] = presence_enabled;
    j["totpEnabled"] = totp_enabled;
    j["totpPending"] = totp_pending;
    j["helloPending"] = presence_pending;
    j["step"] = step;
    j["steps"] = steps;
    j["stepIndex"] = step_index;
    j["pinEnabled"] = pin_enabled;
    j["pinAvailable"] = pin_available;
    j["pinExpiresAt"] = pin_expires_at;
    j["autolockMinutes"] = autolock_minutes;
    j["legacy"] = legacy;
    j["migrationNotice"] = migration_notice;
    return j;
}

std::int64_t unix_now(const platform::Clock& clock) { return std::max<std::int64_t>(0, clock.now_unix()); }

// Example: with presence and TOTP both on, a recovery-key unlock gives knowledge then totp, while
// any other unlock gives knowledge, hello, totp.
std::vector<std::string> configured_factors(const vault::VaultConfig* config, bool recovery_unlock) {
    std::vector<std::string> f{"knowledge"};
    if (config && config->presence_enabled && !recovery_unlock) f.emplace_back("hello");
    if (config && config->totp_enabled) f.emplace_back("totp");
    return f;
}

// Any kind other than 1 or 2, including 0, reads as knowledge.
const char* step_name(std::uint8_t kind) {
    switch (kind) {
        case 1: return "hello";
        case 2: return "totp";
        default: return "knowledge";
    }
}

StatusReport status(app::App& app) {
    app::AppState& st = app.state();
    auto guard = st.session.lock();
    const app::Session& s = *guard;
    StatusReport r;
    const vault::Throttle th = st.throttle.load();
    const vault::VaultConfig* cfg = s.config ? &*s.config : nullptr;
    const bool unlocked = s.session_key.has_value();
    const std::int64_t expiry_now = unix_now(app.clock());

    // When open with a PIN, the PIN is usable only if it has not expired and has fewer than 5
    // failures. When open without one, it is never usable. When locked, only the legacy state and
    // the throttle's PIN failures decide.
    if (cfg && unlocked && cfg->pin)
        r.pin_available = cfg->pin->expires_at > expiry_now && cfg->pin->failures < 5;
    else if (cfg && unlocked)
        r.pin_available = false;
    else
        r.pin_available = !s.legacy && !s.legacy_refusal && th.pin_failures < 5;

    // A legacy vault, or one refused as legacy, counts as initialized even when the vault file is
    // absent.
    r.initialized = s.legacy || s.legacy_refusal || store::vault_file_exists(st.store);
    r.unlocked = unlocked;
    r.locked_until = th.locked_until;
    r.failures = th.failures;
    r.now = unix_now(app.clock());
    r.has_pending_paths = !s.pending_paths.empty();
    r.presence_enabled = cfg && cfg->presence_enabled;
    r.totp_enabled = cfg && cfg->totp_enabled;
    r.totp_pending = s.pending_step.kind == app::StepKind::Totp;
    r.presence_pending = s.pending_step.kind == app::StepKind::Presence;
    r.step = step_name(static_cast<std::uint8_t>(s.pending_step.kind));
    r.steps = configured_factors(cfg, s.recovery_unlock);
    // step_index stays 0 when the pending step is not among the configured factors, for example a
    // hello step after a recovery unlock.
    for (std::size_t i = 0; i < r.steps.size(); ++i)
        if (r.steps[i] == r.step) {
            r.step_index = i;
            break;
        }
    r.pin_enabled = unlocked && cfg && cfg->pin;
    r.pin_expires_at = r.pin_enabled ? cfg->pin->expires_at : 0;
    r.autolock_minutes = cfg ? cfg->settings.autolock_minutes : 0;
    r.legacy = s.legacy;
    // The notice is shown only while unlocked and while a pending recovery still exists.
    r.migration_notice = unlocked && s.migration_notice && s.pending_recovery.has_value();
    return r;
}

Status check_lockout(app::App& app) {
    const vault::Throttle th = app.state().throttle.load();
    // Example: with locked_until 1000 and now 990, left is 10 and the call refuses. At 1000 or
    // later it passes.
    const std::int64_t left = th.locked_until - unix_now(app.clock());
    if (left > 0) return Err{fmt::format("Trop de tentatives. Réessayez dans {} s.", left)};
    return {};
}

Status save_current_config(app::AppState& state, app::Session& s) {
    if (!s.config) return Err<std::string>{"Aucun coffre."};
    return app::save_config(state, s.store_half, *s.config, s.session_key, s.legacy);
}

Status save_and_install(app::AppState& state, app::Session& s, vault::VaultConfig changed) {
    // On a failed save the session keeps its previous configuration, and the save error is
    // returned as it is.
    if (auto saved = app::save_config(state, s.store_half, changed, s.session_key, s.legacy); !saved)
        return saved;
    s.config = std::move(changed);
    return {};
}

}  // namespace qm::auth
