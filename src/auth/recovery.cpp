/*
 * Handles the recovery key. recover relocks any open session, then opens either the older
 * single-file vault (recover_legacy) or the vault file (open_store_with_recovery) through
 * guarded_attempt, stores the new password as pending and runs finish_knowledge_step.
 * regenerate_recovery checks the password again, builds new recovery envelopes on a blocking
 * worker, and merges only those into the session's configuration while still_open holds.
 * migration_key and recovery_dismiss show, then clear, the recovery key waiting for display.
 */
#include "auth/recovery.hpp"

#include <fmt/format.h>

#include <mutex>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "auth/attempts.hpp"
#include "auth/guarded_attempt.hpp"
#include "auth/legacy.hpp"
#include "auth/lock.hpp"
#include "auth/open_store.hpp"
#include "auth/recheck.hpp"
#include "auth/unlock.hpp"
#include "store/vault_file.hpp"
#include "vault/keys.hpp"
#include "vault/secret_rules.hpp"

namespace qm::auth {

namespace {

// The older single-file vault: the new password is the one its move into
// the vault file seals, when the unlock completes.
Result<StatusReport, std::string> recover_legacy(app::App& app, const vault::VaultConfig& record,
                                                 const SecretString& recovery, SecretString new_password,
                                                 std::uint64_t locks) {
    // guarded_attempt gets an empty optional for every kind of failure, so the older vault answers
    // like the vault file with the wrong-key text.
    auto master = guarded_attempt<Key32>(app, kMethodRecovery, kWrongRecoveryKeyText,
                                         [&]() -> Result<std::optional<Key32>, std::string> {
        auto found = app.runtime().blocking([&] { return open_legacy_with_recovery(record, recovery); });
        if (!found) return Err{std::move(found).error()};
        // Whatever the cause (unreadable text, damaged record, wrong key),
        // the answer is the same.
        if (!*found) return std::optional<Key32>{};
        return std::optional<Key32>(found->value());
    });
    if (!master) return Err{std::move(master).error()};
    {
        auto s = app.state().session.lock();
        // Under the session lock, a lock count that moved since unlock_begins means a lock came
        // during the derivation; nothing is stored then.
        if (app.state().locks.load() != locks) return Err{std::string(kLockedDuringUnlockText)};
        s->pending_password = std::move(new_password);
        // Raising the epoch makes any RecheckedVault taken before this unlock fail still_open.
        ++s->epoch;
    }
    if (auto done = finish_knowledge_step(app, KnowledgeResult{true, *master, locks}, kMethodRecovery); !done)
        return Err{done.error()};
    return status(app);
}

}  // namespace

Result<StatusReport, std::string> recover(app::App& app, const SecretString& recovery, SecretString new_password) {
    // Checked first, so a password that breaks the rules neither locks an open session nor records
    // an attempt.
    if (auto rules = vault::check_password_rules(new_password.view()); !rules) return Err{rules.error()};
    app::AppState& st = app.state();
    // As for a password: nothing of an open session carries over to the
    // vault the key opens.
    if (st.session.lock()->session_key) lock_session(app, kRelockReason);
    const std::uint64_t locks = unlock_begins(app);

    std::optional<vault::VaultConfig> record;
    {
        auto s = st.session.lock();
        if (s->legacy_refusal) return Err{*s->legacy_refusal};
        // Only a session marked as the older vault, with its record loaded, takes the older path;
        // anything else is tried on the vault file.
        if (s->legacy && s->config) record = *s->config;
    }
    if (record) return recover_legacy(app, *record, recovery, std::move(new_password), locks);

    auto opened = guarded_attempt<OpenedHalf>(app, kMethodRecovery, kWrongRecoveryKeyText, [&] {
        return open_store_with_recovery(app.runtime(), st.store, recovery);
    });
    if (!opened) return Err{std::move(opened).error()};
    KnowledgeResult result{true, opened->key, locks};
    if (auto loaded = load_opened_config(app, std::move(*opened), locks); !loaded) return Err{loaded.error()};
    // Stored between loading and the knowledge step, under its own name, apart from the older
    // path's pending_password.
    st.session.lock()->pending_new_password = std::move(new_password);
    if (auto done = finish_knowledge_step(app, std::move(result), kMethodRecovery); !done) return Err{done.error()};
    return status(app);
}

namespace {

constexpr const char* kRenewalDetail = "Nouvelle clé de récupération générée (l'ancienne est révoquée)";

struct Renewed {
    vault::VaultConfig config;
    SecretString text;
};

}  // namespace

Result<SecretString, std::string> regenerate_recovery(app::App& app, SecretString password) {
    auto checked = verify_master_password(app, std::move(password), kPurposeNewRecoveryKey);
    if (!checked) return Err{std::move(checked).error()};
    app::AppState& st = app.state();

    std::optional<vault::VaultConfig> copy;
    {
        auto guard = st.session.lock();
        // Checked again because verify_master_password released the lock before returning.
        if (!still_open(*guard, *checked)) return Err(std::string(app::kVaultLockedFirstText));
        copy = *guard->config;
    }
    // The master key is copied into the worker and wiped there once the envelopes are built.
    auto made = app.runtime().blocking([copy = std::move(*copy), master = checked->key]() mutable
                                       -> Result<Renewed, std::string> {
        auto text = vault::set_recovery_key(copy, master);
        master.wipe();
        if (!text) return Err(text.error().text());
        return Renewed{std::move(copy), std::move(text).value()};
    });
    if (!made) return Err{std::move(made).error()};
    if (!*made) return Err{made->error()};
    Renewed& renewed = made->value();

    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        if (!still_open(s, *checked)) return Err(std::string(app::kVaultLockedFirstText));
        // Only the recovery envelopes are taken from the worker's copy: the
        // configuration may have been changed and saved meanwhile.
        vault::VaultConfig next = *s.config;
        // Only the recovery salt, wrapped key and slot envelope are taken, so settings saved
        // during the derivation stay.
        next.rec_salt = renewed.config.rec_salt;
        next.rec_wrapped = renewed.config.rec_wrapped;
        if (next.slot && renewed.config.slot) next.slot->rec_env = renewed.config.slot->rec_env;
        // The key a move from an older vault made is revoked with this save.
        next.migration_key_wrapped.reset();
        // On a failed save the session keeps its configuration and pending_recovery is left unset,
        // so the older key still opens the vault.
        if (auto saved = save_and_install(st, s, std::move(next)); !saved)
            return Err{fmt::format("Nouvelle clé de récupération non enregistrée ({}) : l'ancienne clé reste valable.",
                                   saved.error())};
        // The new key waits for display, and clearing the notice means migration_key no longer
        // hands it out as the move's key.
        s.pending_recovery = renewed.text;
        s.migration_notice = false;
    }
    app::log_event(st, "security", kRenewalDetail, kMethodPassword);
    return std::move(renewed.text);
}

Result<std::optional<SecretString>, std::string> migration_key(app::App& app) {
    app::AppState& st = app.state();
    if (auto open = app::require_unlocked(st); !open) return Err{std::move(open).error()};
    auto s = st.session.lock();
    // Locked answers an error; unlocked without the notice and a pending key answers an empty
    // optional, not an error.
    if (s->migration_notice && s->pending_recovery) return std::optional<SecretString>(*s->pending_recovery);
    return std::optional<SecretString>{};
}

// The key held for display is forgotten in every case. The saved migration key is dropped only
// while unlocked with a configuration that still carries it.
void recovery_dismiss(app::App& app) {
    app::AppState& st = app.state();
    auto guard = st.session.lock();
    app::Session& s = *guard;
    s.pending_recovery.reset();
    s.migration_notice = false;
    // Seen: the move's key no longer comes back at the next unlock. Should
    // the save fail, it does, which costs the user one more dismissal.
    if (s.session_key && s.config && s.config->migration_key_wrapped) {
        vault::VaultConfig seen = *s.config;
        seen.migration_key_wrapped.reset();
        (void)save_and_install(st, s, std::move(seen));
    }
}

}  // namespace qm::auth
