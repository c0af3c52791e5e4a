/*
 * Reads and changes the program settings of the open vault. set_app_settings normalizes the
 * request, checks the update address and switches autostart with the host. It then saves the
 * changed configuration, only afterwards installs it in the session, and finally logs the changed
 * fields. The session lock is taken twice with the slow work in between, and an epoch read during
 * the first hold lets the second detect that another vault was opened.
 */
#include "feature_settings/app_settings.hpp"

#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "app/save_config.hpp"
#include "common/text.hpp"
#include "updater/url_rule.hpp"
#include "vault/keys.hpp"

namespace qm::feature_settings {

namespace {

constexpr std::string_view kNoVaultText = "Aucun coffre.";
constexpr std::string_view kAutostartFailedPrefix = "Lancement à l'ouverture de session impossible : ";
constexpr std::uint32_t kMaxPinWindowHours = 720;
constexpr std::uint32_t kMaxAutolockMinutes = 1440;

// Produces the yes/no words of the change log lines.
const char* yes_no(bool b) { return b ? "oui" : "non"; }

// Builds one line per changed field. The update address line names no value, and an autolock of 0
// is shown as never.
std::vector<std::string> changes_between(const vault::AppSettings& old, const vault::AppSettings& now) {
    std::vector<std::string> lines;
    if (now.pin_window_hours != old.pin_window_hours)
        lines.push_back("validité du PIN : " + std::to_string(now.pin_window_hours) + " h");
    if (now.autolock_minutes != old.autolock_minutes)
        lines.push_back(now.autolock_minutes == 0
                            ? std::string("verrouillage auto : jamais")
                            : "verrouillage auto : " + std::to_string(now.autolock_minutes) + " min");
    if (now.lock_on_close != old.lock_on_close)
        lines.push_back(std::string("verrouiller à la fermeture : ") + yes_no(now.lock_on_close));
    if (now.close_to_tray != old.close_to_tray)
        lines.push_back(std::string("rester dans la zone de notification : ") + yes_no(now.close_to_tray));
    if (now.autostart != old.autostart)
        lines.push_back(std::string("lancement à l'ouverture de session : ") + yes_no(now.autostart));
    if (now.notify_failures != old.notify_failures)
        lines.push_back(std::string("notifications d'échecs : ") + yes_no(now.notify_failures));
    if (now.update_endpoint != old.update_endpoint) lines.push_back("adresse de mise à jour modifiée");
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    // Joins with ", ": lines "a" and "b" give "a, b", and no lines give an empty string.
    for (const auto& l : lines) out += (out.empty() ? "" : ", ") + l;
    return out;
}

vault::AppSettings normalized_settings(vault::AppSettings s) {
    // Clamps the values: a PIN window of 0 becomes 1 and 1000 becomes 720. An autolock above 1440
    // becomes 1440, while 0 stays 0, which means never.
    s.update_endpoint = std::string(trim_unicode_space(s.update_endpoint));
    if (s.pin_window_hours == 0) s.pin_window_hours = 1;
    if (s.pin_window_hours > kMaxPinWindowHours) s.pin_window_hours = kMaxPinWindowHours;
    if (s.autolock_minutes > kMaxAutolockMinutes) s.autolock_minutes = kMaxAutolockMinutes;
    return s;
}

}  // namespace

Result<vault::AppSettings, std::string> current_app_settings(app::App& app) {
    app::AppState& st = app.state();
    auto open = app::require_unlocked(st);
    if (!open) return Err(std::move(open).error());
    // Only the unlocked check matters here, so the key it handed over is wiped at once.
    open->key.wipe();
    auto s = st.session.lock();
    if (!s->config) return Err(std::string(kNoVaultText));
    return s->config->settings;
}

Result<vault::AppSettings, std::string> set_app_settings(app::App& app, const vault::AppSettings& requested) {
    app::AppState& st = app.state();
    auto open = app::require_unlocked(st);
    if (!open) return Err(std::move(open).error());

    const vault::AppSettings now = normalized_settings(requested);
    // An empty address skips the check.
    if (!now.update_endpoint.empty() && !updater::check_update_url(now.update_endpoint))
        return Err(std::string(updater::kUpdateUrlRefusedText));

    vault::AppSettings old;
    std::uint64_t epoch = 0;
    {
        auto s = st.session.lock();
        if (!s->config) return Err(std::string(kNoVaultText));
        old = s->config->settings;
        epoch = s->epoch;
    }

    if (now.autostart != old.autostart) {
        auto switched = app.seams().autostart->set_enabled(now.autostart);
        // A failure to turn autostart off is ignored. A failure to turn it on stops the change
        // before anything is saved.
        if (!switched && now.autostart) return Err(std::string(kAutostartFailedPrefix) + switched.error());
    }
    const auto changes = changes_between(old, now);

    {
        auto s = st.session.lock();
        if (!s->config) return Err(std::string(kNoVaultText));
        // Another vault may have been opened since the old values were read:
        // these settings and this key belong to the one that was open then.
        if (s->epoch != epoch || !s->session_key) return Err(std::string(app::kVaultLockedFirstText));
        // Saved first, installed after: the open configuration never holds
        // what the vault file does not.
        vault::VaultConfig changed = *s->config;
        changed.settings = now;
        // The PIN is refreshed with the vault key only when its validity window changed.
        if (now.pin_window_hours != old.pin_window_hours) {
            if (auto r = vault::refresh_pin(changed, open->key, app.clock()); !r) return Err(r.error().text());
        }
        if (auto saved = app::save_config(st, s->store_half, changed, s->session_key, s->legacy); !saved)
            return Err(saved.error());
        *s->config = std::move(changed);
    }

    // Logged after the session lock is released, and nothing is logged when no field changed.
    if (!changes.empty()) app::log_event_or_pend(st, "settings", vault::settings_change_detail(joined(changes)), "");
    return now;
}

}  // namespace qm::feature_settings
