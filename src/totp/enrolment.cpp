/*
 * Runs TOTP enrolment and the TOTP step of an unlock against the session, which is locked for
 * every read or change of the pending secret, the vault configuration and the pending unlock step.
 * Setup draws a random secret and parks it in the session. Enable must follow with a code made
 * from that secret; it then seals the secret under the session key and saves it with hashed backup
 * codes, while cancel drops it. Disable and unlock hold the unlock gate from the lock-out check to
 * the record of the attempt. Each accepted step is written back as totp_last_step, so the same
 * code cannot be accepted twice.
 */
#include "totp/enrolment.hpp"

#include <array>
#include <mutex>
#include <optional>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "app/save_config.hpp"
#include "auth/attempts.hpp"
#include "auth/recheck.hpp"
#include "auth/status.hpp"
#include "auth/unlock.hpp"
#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"
#include "totp/backup.hpp"
#include "totp/codes.hpp"
#include "totp/qr.hpp"

namespace qm::totp {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kMethodTotp = "TOTP";

// A vault counts as open only when the session key, the configuration and the store half are all
// present; if any one is missing, the operation is refused.
bool unlocked(const app::Session& s) { return s.session_key && s.config && s.store_half; }

// The app's clock in whole seconds, cast to unsigned, as the code functions expect for `now_unix`.
std::uint64_t now_seconds(const app::App& app) { return static_cast<std::uint64_t>(auth::unix_now(app.clock())); }

}  // namespace

app::CommandResult totp_setup(app::App& app) {
    app::AppState& st = app.state();
    // This first check gives its own error text and runs before the session lock is taken, so the
    // secret and the QR code are made without holding that lock.
    if (auto open = app::require_unlocked(st); !open) return Err{std::move(open).error()};
    // 20 random bytes are 160 bits, which split into exactly 32 base32 characters of 5 bits each:
    // no padding and no bits dropped when totp_enable decodes them again.
    std::array<std::uint8_t, kSecretBytes> raw{};
    platform::random_bytes(raw);
    SecretString secret = encode_base32(raw);
    // The raw bytes are wiped once encoded; only the base32 text is kept in the session.
    sodium_memzero(raw.data(), raw.size());
    const SecretString uri = otpauth_uri(secret.view());
    auto svg = qr_svg(uri.view());
    // A QR failure returns before the session is touched, so no pending secret is left behind.
    if (!svg) return Err{"QR : " + svg.error()};
    {
        auto s = st.session.lock();
        // A lock since the check above has already dropped every pending secret.
        if (!unlocked(*s)) return Err(std::string(app::kVaultLockedFirstText));
        // Replaces any earlier pending secret, so only the latest setup can be confirmed.
        s->pending_totp_secret = secret;
    }
    ordered_json answer;
    // The answer carries the same secret three ways: as base32 text, inside the otpauth address,
    // and drawn in the QR SVG.
    answer["secret"] = std::string(secret.view());
    answer["uri"] = std::string(uri.view());
    answer["qrSvg"] = std::move(*svg);
    return answer;
}

app::CommandResult totp_setup_cancel(app::App& app) {
    // Needs no open vault, and answers null even when nothing was pending.
    app.state().session.lock()->pending_totp_secret.reset();
    return ordered_json(nullptr);
}

app::CommandResult totp_status(app::App& app) {
    auto s = app.state().session.lock();
    // Needs only a loaded configuration, not the session key.
    if (!s->config) return Err<std::string>{"Aucun coffre."};
    ordered_json answer;
    answer["enabled"] = s->config->totp_enabled;
    // backupLeft is 0 when the configuration has no backup list at all.
    answer["backupLeft"] = s->config->totp_backups ? s->config->totp_backups->size() : 0;
    return answer;
}

app::CommandResult totp_enable(app::App& app, std::string_view code) {
    app::AppState& st = app.state();
    std::vector<SecretString> codes;
    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        // Checked under the lock that the save runs under, so the secret is
        // sealed with the key of the vault it is saved into.
        if (!unlocked(s)) return Err(std::string(app::kVaultLockedFirstText));
        std::optional<SecretString> pending;
        // The secret is taken out of the session at once and put back only on a wrong code. A
        // failed decode, a failed hash or a failed save leaves nothing pending, so setup must be
        // run again.
        pending.swap(s.pending_totp_secret);
        if (!pending) return Err<std::string>{"Aucune configuration TOTP en cours."};
        auto secret = decode_base32(pending->view());
        if (!secret) return Err<std::string>{"Secret invalide."};
        // The first code is checked against the raw secret, with no last-step check;
        // totp_last_step keeps whatever value the configuration already had.
        if (!totp_matches(*secret, code, now_seconds(app)).matched) {
            s.pending_totp_secret = std::move(pending);
            return Err<std::string>{"Code incorrect. Vérifiez l'heure de votre téléphone et réessayez."};
        }
        // The secret is sealed with kLabelSecret as associated data and stored as Base64 text;
        // verify_totp_code opens it from that form.
        const std::string wrapped = crypto::base64_encode(crypto::seal(*s.session_key, *secret, kLabelSecret));
        // The plain secret is dropped as soon as it is sealed.
        secret.reset();

        // Only hashes of the backup codes are saved; the plain codes leave the program once, in
        // the answer.
        codes = make_backup_codes();
        std::vector<std::string> hashes;
        for (const auto& c : codes) {
            auto h = hash_backup_code(c.view());
            // A hashing failure abandons the enable before anything is saved.
            if (!h) return Err{std::move(h).error()};
            hashes.push_back(std::move(*h));
        }
        // Works on a copy, so the session's configuration changes only through save_and_install.
        vault::VaultConfig changed = *s.config;
        changed.totp_enabled = true;
        changed.totp_secret_wrapped = wrapped;
        changed.totp_backups = std::move(hashes);
        if (auto saved = auth::save_and_install(st, s, std::move(changed)); !saved) return Err{saved.error()};
    }
    // Logged after the session lock has been released.
    app::log_event(st, "settings", "Double authentification (TOTP) activée", "");
    ordered_json answer = ordered_json::array();
    for (const auto& c : codes) answer.push_back(std::string(c.view()));
    return answer;
}

app::CommandResult totp_disable(app::App& app, std::string_view code, SecretString password) {
    // The master password is checked before the unlock gate is taken; its result supplies the key
    // that opens the sealed secret below.
    auto checked = auth::verify_master_password(app, std::move(password), auth::kPurposeTotpDisable);
    if (!checked) return Err{std::move(checked).error()};
    app::AppState& st = app.state();
    // The code check counts as an attempt too: one at a time.
    std::unique_lock gate(app.unlock_gate());
    // A lock-out refuses before the code is looked at, and that refusal is not recorded as an
    // attempt.
    if (auto lo = auth::check_lockout(app); !lo) return Err{lo.error()};
    bool accepted = false;
    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        // A lock or another vault's unlock since the password check: the
        // check no longer speaks for the vault now open.
        if (!auth::still_open(s, *checked)) return Err(std::string(app::kVaultLockedFirstText));
        // This early return, like the other returns inside the block, skips record_unlock_attempt,
        // so only a code that reaches the end of the block is counted.
        if (!s.config->totp_enabled) return ordered_json(nullptr);
        if (!s.config->totp_secret_wrapped) return Err<std::string>{"Secret TOTP manquant."};
        // A local copy of the last step. verify_live_totp raises it only on acceptance, and the
        // raised value is saved with the rest.
        std::uint64_t last = s.config->totp_last_step;
        // Opened with the key from the password check, not the session key; backup codes are never
        // consulted here.
        auto live = verify_live_totp(checked->key, *s.config->totp_secret_wrapped, code, last, now_seconds(app));
        if (!live) return Err{live.error().text()};
        accepted = *live;
        if (accepted) {
            vault::VaultConfig changed = *s.config;
            changed.totp_enabled = false;
            changed.totp_secret_wrapped.reset();
            changed.totp_backups.reset();
            changed.totp_last_step = last;
            if (auto saved = auth::save_and_install(st, s, std::move(changed)); !saved) return Err{saved.error()};
        }
    }
    // Recorded after the session lock is released but before the gate is let go, so the next
    // attempt's lock-out check sees this outcome.
    auth::record_unlock_attempt(app, accepted, kMethodTotp);
    gate.unlock();
    if (!accepted)
        return Err<std::string>{
            "Code incorrect : saisissez le code actuel de votre application (les codes de secours ne sont pas "
            "acceptés ici)."};
    app::log_event(st, "settings", "Double authentification (TOTP) désactivée", "");
    return ordered_json(nullptr);
}

app::CommandResult unlock_totp(app::App& app, std::string_view code) {
    app::AppState& st = app.state();
    // One attempt at a time from the lock-out check to the record of its outcome.
    std::unique_lock gate(app.unlock_gate());
    // Every refusal up to the end of the session block returns before record_unlock_attempt.
    if (auto lo = auth::check_lockout(app); !lo) return Err{lo.error()};

    std::optional<std::string> failure;
    std::optional<auth::Completion> completion;
    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        if (!s.config) return Err<std::string>{"Aucun coffre."};
        // The presence step must be passed before the TOTP step can be taken.
        if (s.pending_step.kind == app::StepKind::Presence)
            return Err<std::string>{"Validez d'abord la vérification du compte."};
        if (s.pending_step.kind != app::StepKind::Totp)
            return Err<std::string>{"Saisissez d'abord votre mot de passe ou votre code PIN."};

        // The key left by the earlier password or PIN step; it opens the secret and is passed to
        // the saves of the configuration.
        const std::optional<Key32> key = s.pending_step.key;
        if (!s.config->totp_secret_wrapped) {
            // A vault without a sealed secret makes this a failed attempt, and it is recorded as
            // one.
            failure = "TOTP non configuré.";
        } else {
            // There is no six-character pre-check here, so a code of any length reaches the backup
            // search when it does not match as a live code.
            std::uint64_t last = s.config->totp_last_step;
            auto live = verify_totp_code(*key, *s.config->totp_secret_wrapped, code, last, now_seconds(app));
            if (!live) {
                // An unreadable or unopenable secret reports its error text, counts as a failed
                // attempt, and the backup codes are not tried.
                failure = live.error().text();
            } else if (*live) {
                // The step is kept in memory even when the save fails, so the
                // code cannot be replayed while the program runs.
                s.config->totp_last_step = last;
                (void)app::save_config(st, s.store_half, *s.config, key, s.legacy);
            } else {
                vault::VaultConfig changed = *s.config;
                // A missing backup list reads as empty, so nothing can be found and the attempt
                // fails.
                std::vector<std::string> backups = changed.totp_backups.value_or(std::vector<std::string>{});
                const auto index = find_backup_code(backups, code);
                if (!index) {
                    failure = "Code incorrect.";
                } else {
                    // The matched hash is removed by its index from the copy, not from the
                    // session's configuration.
                    backups.erase(backups.begin() + static_cast<std::ptrdiff_t>(*index));
                    changed.totp_backups = std::move(backups);
                    // A backup code is spent only once its removal is on disk;
                    // otherwise it would open the vault again.
                    if (auto saved = app::save_config(st, s.store_half, changed, key, s.legacy); !saved)
                        return Err{saved.error()};
                    // The session takes the shortened list only once it is on disk.
                    s.config = std::move(changed);
                }
            }
        }
        if (!failure) {
            // A lock from here on wins over the completion.
            completion = auth::Completion{s.pending_step.key, s.pending_step.label, st.locks.load()};
            // Clearing the step means a second code cannot complete the same step again.
            s.pending_step.clear();
        }
    }
    // Both live and backup successes are recorded under the TOTP method name.
    auth::record_unlock_attempt(app, !failure, kMethodTotp);
    gate.unlock();
    if (failure) return Err{std::move(*failure)};
    // The unlock is completed after the gate is released, using the completion built under the
    // session lock.
    if (auto done = auth::complete_unlock(app, std::move(completion)); !done) return Err{done.error()};
    return auth::status(app).to_json();
}

}  // namespace qm::totp
