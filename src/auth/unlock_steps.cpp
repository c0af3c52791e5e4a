#include <fmt/format.h>

#include <mutex>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "app/save_config.hpp"
#include "applock/holds.hpp"
#include "auth/lock.hpp"
#include "auth/migrate.hpp"
#include "auth/status.hpp"
#include "auth/unlock.hpp"
#include "feature_settings/publish.hpp"
#include "intruder/import.hpp"
#include "store/journal.hpp"
#include "common/test_point.hpp"
#include "store/kept_file.hpp"
#include "store/vault_file.hpp"
#include "vault/half.hpp"
#include "vault/keys.hpp"
#include "vault/throttle.hpp"

namespace qm::auth {

Status finish_knowledge_step(app::App& app, KnowledgeResult result, const std::string& label) {
    app::AppState& st = app.state();
    std::optional<Completion> completion;
    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        if (result.locks && st.locks.load() != *result.locks) {
            store::let_go_of_unlock_file(st.store);
            return Err{std::string(kLockedDuringUnlockText)};
        }
        if (!s.config) return {};
        s.recovery_unlock = result.recovery;
        if (s.session_key) s.session_key->wipe();
        s.session_key.reset();
        s.pending_step.clear();
        app::StepKind next = app::StepKind::Knowledge;
        if (s.config->presence_enabled && !result.recovery)
            next = app::StepKind::Presence;
        else if (s.config->totp_enabled)
            next = app::StepKind::Totp;
        if (next != app::StepKind::Knowledge) {
            s.pending_step.kind = next;
            s.pending_step.key = result.key;
            s.pending_step.label = label;
        } else {
            completion = Completion{result.key, label, result.locks};
        }
    }
    return complete_unlock(app, std::move(completion));
}

namespace {

// Failures noted while locked go into the journal of the vault now open.
// They lie in a file anyone with access to the data folder can write: none
// dated in the future is taken, and they never push out more entries than
// they are.
void move_pending_failures(app::App& app) {
    app::AppState& st = app.state();
    if (st.throttle.load().pending.empty()) return;
    const std::int64_t now = app.clock().now_unix();
    std::vector<store::Entry> entries;
    (void)st.throttle.update([&](vault::Throttle& t) {
        for (auto& p : vault::notes_due(std::move(t.pending), now))
            entries.push_back(store::Entry{p.time, "fail", std::move(p.detail), ""});
        t.pending.clear();
    });
    if (entries.empty()) return;
    auto open = app::require_unlocked(st);
    if (!open) return;
    (void)store::journal_append_within_own_room(st.store, open->half, open->key, entries, app.clock());
}

}  // namespace

Status complete_unlock(app::App& app, std::optional<Completion> completion) {
    if (!completion) return {};
    app::AppState& st = app.state();
    // However it ends short of the open vault, the file its first step read
    // is no longer the session's.
    struct LetGo {
        const store::Store& store;
        bool armed = true;
        ~LetGo() {
            if (armed) store::let_go_of_unlock_file(store);
        }
    } let_go{st.store};
    auto overtaken = [&] { return completion->locks && st.locks.load() != *completion->locks; };
    if (overtaken()) return Err{std::string(kLockedDuringUnlockText)};
    if (st.session.lock()->legacy) {
        if (auto moved = migrate_to_store(app, completion->key); !moved) return moved;
    }
    const bool renews_pin = completion->label == kMethodPassword || completion->label == kMethodRecovery;
    std::size_t step_count = 1;
    bool new_password_set = false;
    std::uint64_t opened = 0;
    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        // Checked in the same hold of the lock that installs the key.
        if (overtaken()) {
            s.pending_step.clear();
            return Err{std::string(kLockedDuringUnlockText)};
        }
        step_count = configured_factors(s.config ? &*s.config : nullptr, s.recovery_unlock).size();
        std::optional<SecretString> new_password;
        new_password.swap(s.pending_new_password);
        // Only the recovery key's own unlock may set the password it was
        // given; a value left behind by an interrupted recovery is dropped.
        if (completion->label != kMethodRecovery) new_password.reset();
        if (s.config && s.store_half) {
            if (new_password) {
                // Written first, installed after: memory never holds envelopes
                // the file does not.
                vault::VaultConfig changed = *s.config;
                auto set = vault::set_master_password(changed, completion->key, new_password->view());
                Result<void, crypto::CryptoError> written =
                    set ? vault::write_half_header(st.store, *s.store_half, changed, completion->key)
                        : Err{set.error()};
                if (!written) {
                    s.pending_step.clear();
                    return Err{fmt::format("Nouveau mot de passe non enregistré : {}", written.error().text())};
                }
                s.config = std::move(changed);
                new_password_set = true;
            }
            if (renews_pin && s.config->pin) {
                if (vault::refresh_pin(*s.config, completion->key, app.clock()))
                    (void)vault::write_half_header(st.store, *s.store_half, *s.config, completion->key);
            }
        }
        if (s.session_key) s.session_key->wipe();
        s.session_key = completion->key;
        test_point::reach("unlock.opening");
        if (s.store_half) store::open_kept_vault_file(st.store, *s.store_half);
        let_go.armed = false;
        s.pending_step.clear();
        s.recovery_unlock = false;
        opened = ++s.epoch;
        restore_migration_notice(s, completion->key);
    }

    move_pending_failures(app);
    finish_interrupted_move(app);
    *st.last_activity.lock() = app.clock().now_mono();
    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        if (s.store_half && s.config && s.session_key) {
            const vault::VaultConfig before = *s.config;
            feature_settings::on_vault_opened(app, *s.config, *s.session_key, *s.store_half);
            // Rewriting the vault file for an unchanged record would only slow the unlock.
            if (!(*s.config == before))
                (void)app::save_config(st, s.store_half, *s.config, s.session_key, s.legacy);
        }
    }
    (void)intruder::import_intruder_photos(app);
    // The import takes a while: a lock or a panic meanwhile keeps the locked
    // programs held, as only an open vault lets them go.
    if (overtaken() || !app::require_unlocked_in(st, opened)) return Err{std::string(kLockedDuringUnlockText)};
    applock::release_app_locks(app);
    app::log_event_or_pend(st, "unlock",
                           fmt::format("Coffre déverrouillé ({}, {} étape(s))", completion->label, step_count),
                           completion->label);
    if (new_password_set)
        app::log_event(st, "security", "Mot de passe maître réinitialisé avec la clé de récupération",
                       kMethodRecovery);
    return {};
}

app::CommandResult cancel_totp(app::App& app) {
    app::AppState& st = app.state();
    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        s.pending_step.clear();
        s.recovery_unlock = false;
        s.pending_new_password.reset();
    }
    store::let_go_of_unlock_file(st.store);
    return status(app).to_json();
}

}  // namespace qm::auth
