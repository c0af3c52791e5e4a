#include "presence/step.hpp"

#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "auth/attempts.hpp"
#include "auth/status.hpp"
#include "auth/unlock.hpp"
#include "presence/prompt.hpp"
#include "vault/keys.hpp"
#include "vault/presence_layer.hpp"

namespace qm::presence {
namespace {

using crypto::CryptoError;
using nlohmann::ordered_json;

constexpr std::string_view kMethodPresence = "vérification du compte";
constexpr std::string_view kMethodPresencePassword = "mot de passe (vérification du compte)";

// The configuration as switched on or off; runs on a blocking worker.
Result<vault::VaultConfig, CryptoError> apply_presence_setting(vault::VaultConfig config, bool enabled, const Key32& master,
                                                            const SecretString& password,
                                                            const platform::Clock& clock) {
    if (enabled) {
        if (auto ok = vault::wrap_presence_layer(config, master, password.view(), clock); !ok) return Err(ok.error());
        return config;
    }
    if (auto ok = vault::password_matches_config(config, master, password.view()); !ok) return Err(ok.error());
    config.presence_layer.reset();
    config.presence_enabled = false;
    config.presence_wrapped.reset();
    config.presence_kek_user_bound.reset();
    // Without the layer the knowledge key is M again: the password envelope
    // and the PIN are wrapped anew for it.
    if (auto ok = vault::set_master_password(config, master, password.view()); !ok) return Err(ok.error());
    if (auto ok = vault::refresh_pin(config, master, clock); !ok) return Err(ok.error());
    return config;
}

app::CommandResult status_answer(app::App& app) { return auth::status(app).to_json(); }

}  // namespace

app::CommandResult unlock_presence(app::App& app) {
    app::AppState& st = app.state();
    {
        std::lock_guard gate(app.unlock_gate());
        if (auto lo = auth::check_lockout(app); !lo) return Err{lo.error()};
    }
    {
        auto s = st.session.lock();
        if (!s->config) return Err<std::string>{"Aucun coffre."};
        if (!s->config->presence_enabled) return Err(std::string(vault::kNotEnabledText));
        if (s->pending_step.kind != app::StepKind::Presence)
            return Err<std::string>{"Saisissez d'abord votre mot de passe ou votre code PIN."};
    }
    app::WindowSeam& window = *app.seams().window;
    const auto shown = window.main_window_state();
    if (shown && (!shown->visible || shown->minimized))
        return Err<std::string>{kHiddenText};
    // A request that joins the prompt already shown would not use a handle.
    std::optional<platform::WindowHandle> parent;
    if (!presence_prompt_in_flight()) parent = main_window_handle(app);

    const Verification verified = poll_presence_verification(app, parent, kUnlockCaption);
    if (!verified) {
        auth::record_unlock_attempt(app, false, kMethodPresence);
        return Err{verified.error()};
    }
    // A declined prompt leaves the step waiting; a refused one says so, and
    // neither counts as an attempt on the vault.
    if (*verified == Consent::Declined) return status_answer(app);
    if (*verified == Consent::Refused) return Err{refused_text()};

    if (window.main_window_state() && window.present_main_window())
        wait_for_focus(window, [] { return std::chrono::steady_clock::now(); },
                       [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });

    // The device secret is read without the main lock (the Secret Service may
    // take its time); the step moves only if nothing moved it meanwhile.
    std::optional<vault::VaultConfig> config;
    Key32 pending;
    std::uint64_t epoch = 0;
    {
        auto s = st.session.lock();
        if (s->pending_step.kind == app::StepKind::Presence) {
            if (!s->config) return Err<std::string>{"Aucun coffre."};
            config = *s->config;
            pending = s->pending_step.key;
            epoch = s->epoch;
        }
    }
    if (!config) {
        // Another request that shared the prompt moved the step; it completes
        // under the gate, so wait for it there rather than answer half-way.
        std::lock_guard gate(app.unlock_gate());
        return status_answer(app);
    }

    std::unique_lock gate(app.unlock_gate());
    auto master = vault::unwrap_master_with_presence(*config, pending);
    pending.wipe();
    enum class Moved { No, Failed, ToTotp, Done } moved = Moved::No;
    std::optional<auth::Completion> completion;
    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        if (s.epoch == epoch && s.pending_step.kind == app::StepKind::Presence) {
            if (!master) {
                moved = Moved::Failed;
            } else {
                std::string label = std::move(s.pending_step.label);
                s.pending_step.clear();
                if (config->totp_enabled) {
                    s.pending_step.kind = app::StepKind::Totp;
                    s.pending_step.key = *master;
                    s.pending_step.label = std::move(label);
                    moved = Moved::ToTotp;
                } else {
                    // A lock from here on wins over the completion.
                    completion = auth::Completion{*master, std::move(label), app.state().locks.load()};
                    moved = Moved::Done;
                }
            }
        }
    }
    config.reset();
    if (moved == Moved::No) return status_answer(app);
    auth::record_unlock_attempt(app, moved != Moved::Failed, kMethodPresence);
    if (moved == Moved::Failed) return Err<std::string>{kReleaseFailedText};
    // Completed under the gate: a request that shared the prompt and waits
    // here then answers with the vault already open, not half-way.
    if (auto done = auth::complete_unlock(app, std::move(completion)); !done) return Err{done.error()};
    gate.unlock();
    return status_answer(app);
}

app::CommandResult presence_set(app::App& app, bool enabled, SecretString password) {
    app::AppState& st = app.state();
    auto open = app::require_unlocked(st);
    if (!open) return Err{std::move(open).error()};
    if (enabled) {
        switch (presence_availability(app)) {
            case Availability::Available: break;
            case Availability::NotConfigured: return Err<std::string>{kNotConfiguredText};
            case Availability::Unavailable: return Err<std::string>{kUnavailableText};
        }
        const auto parent = main_window_handle(app);
        const Verification verified = poll_presence_verification(app, parent, kEnableCaption);
        if (!verified) return Err{verified.error()};
        if (*verified == Consent::Declined) return Err<std::string>{kDeclinedText};
        if (*verified == Consent::Refused) return Err{refused_text()};
    }

    // The password check counts as an attempt: one at a time, after the prompt.
    std::unique_lock gate(app.unlock_gate());
    if (auto lo = auth::check_lockout(app); !lo) return Err{lo.error()};
    vault::VaultConfig copy;
    std::uint64_t epoch = 0;
    {
        auto s = st.session.lock();
        if (!s->config) return Err<std::string>{"Aucun coffre."};
        copy = *s->config;
        epoch = s->epoch;
    }
    const platform::Clock& clock = app.clock();
    auto worked = app.runtime().blocking([&copy, enabled, &open, &password, &clock] {
        return apply_presence_setting(std::move(copy), enabled, open->key, password, clock);
    });
    open->key.wipe();
    password.clear();
    if (!worked) return Err{std::move(worked).error()};
    if (!worked->ok()) {
        const CryptoError& e = worked->error();
        if (e.kind() != CryptoError::Kind::Auth) return Err{e.text()};
        auth::record_unlock_attempt(app, false, kMethodPresencePassword);
        return Err<std::string>{"Mot de passe incorrect."};
    }
    gate.unlock();
    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        // A lock, or another vault opened, while the worker ran: the new
        // record belongs to a session that is gone.
        if (s.epoch != epoch || !s.session_key) return Err(std::string(app::kVaultLockedFirstText));
        if (auto saved = auth::save_and_install(st, s, std::move(worked->value())); !saved) return Err{saved.error()};
    }
    app::log_event(st, "settings", enabled ? "Vérification du compte activée" : "Vérification du compte désactivée",
                   "");
    return ordered_json(nullptr);
}

app::CommandResult presence_status(app::App& app) {
    bool enabled = false;
    {
        auto s = app.state().session.lock();
        enabled = s->config && s->config->presence_enabled;
    }
    ordered_json answer;
    answer["availability"] = availability_name(presence_availability(app));
    answer["enabled"] = enabled;
    return answer;
}

}  // namespace qm::presence
