/*
 * Handles the six-digit PIN: unlocking with it, and adding or removing its record on the open
 * vault. An unlock holds the unlock gate from the lock-out check to the last counter it moves,
 * answers early for an older vault, a PIN already off or a malformed PIN, then has
 * unlock_pin_store try both halves; a match goes on through load_opened_config and
 * finish_knowledge_step like any knowledge step. Setting a PIN copies the configuration and epoch
 * under the session lock and runs the derivation on a blocking worker. It then puts back only the
 * PIN parts, and only if the same epoch is still open and the presence layer is unchanged.
 */
#include "auth/pin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "auth/attempts.hpp"
#include "auth/open_store.hpp"
#include "auth/status.hpp"
#include "auth/unlock.hpp"
#include "store/kept_file.hpp"
#include "vault/keys.hpp"
#include "vault/secret_rules.hpp"
#include "vault/throttle.hpp"

namespace qm::auth {

namespace {

constexpr const char* kNoVaultText = "Aucun coffre.";

// Wraps the reason from keep_open_vault_file or from a Failed outcome, so that every such answer
// sends the user back to the password.
std::string unavailable_text(std::string_view why) {
    return fmt::format("Code PIN indisponible sur cette session ({}) : utilisez le mot de passe.", why);
}

app::CommandResult text_error(std::string_view text) { return Err{std::string(text)}; }

}  // namespace

// Compares bytes with '0'..'9', so "123456" passes while "12345" (size 5), "12a456" or six
// non-ASCII digits fail.
bool is_six_ascii_digits(std::string_view pin) {
    return pin.size() == 6 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

app::CommandResult unlock_pin(app::App& app, SecretString pin) {
    app::AppState& st = app.state();
    // Taken before the gate; this lock count travels with the attempt into load_opened_config and
    // KnowledgeResult, as recovery's does.
    const std::uint64_t locks = unlock_begins(app);

    std::optional<OpenedHalf> opened;
    {
        // One attempt at a time from the lock-out check to the last counter
        // it moves: two PINs typed at once both count.
        std::unique_lock gate(app.unlock_gate());
        if (auto lo = check_lockout(app); !lo) return Err{lo.error()};
        // None of these early answers reads the file or records an attempt, so none of them counts
        // as a wrong PIN.
        if (auto s = st.session.lock(); s->legacy_refusal) return Err{*s->legacy_refusal};
        if (st.session.lock()->legacy) return text_error(kPinLegacyText);
        // With kPinFailureLimit (5) wrong PINs counted, a sixth is answered here, neither tried
        // nor counted again.
        if (st.throttle.load().pin_failures >= kPinFailureLimit) return text_error(kPinDisabledText);
        // The shape is checked after the limit, so a malformed PIN costs nothing and is never
        // counted.
        if (!is_six_ascii_digits(pin.view())) return text_error(kPinShapeText);

        // While a vault is open the PIN is tried on the file it keeps: another
        // at the name is put back first.
        if (auto kept = store::keep_open_vault_file(st.store, nullptr); !kept)
            return Err{unavailable_text(kept.error().text())};
        // unlock_pin_store itself writes nothing and counts nothing; every count for this attempt
        // is made below, still inside the gate.
        auto found = unlock_pin_store(app.runtime(), st.store, pin, app.clock());
        pin.clear();
        // Refused and Expired end in the same counted failure and the same text, so the answer
        // does not tell which; Failed and Aborted return uncounted.
        if (!found) {
            PinUnlockError& e = found.error();
            switch (e.kind) {
                case PinUnlockError::Kind::Aborted: return Err{std::move(e.text)};
                case PinUnlockError::Kind::Failed: return Err{unavailable_text(e.text)};
                case PinUnlockError::Kind::Refused:
                case PinUnlockError::Kind::Expired: break;
            }
            auth::record_unlock_attempt(app, false, kMethodPin);
            (void)st.throttle.update([](vault::Throttle& t) { ++t.pin_failures; });
            return text_error(kPinRefusedText);
        }
        auth::record_unlock_attempt(app, true, kMethodPin);
        opened = std::move(found).value();
    }
    KnowledgeResult result{false, opened->key, locks};
    // The gate is released by now; loading and the knowledge step run outside it, with the lock
    // count taken at the start.
    if (auto loaded = load_opened_config(app, std::move(*opened), locks); !loaded) return Err{loaded.error()};
    if (auto done = finish_knowledge_step(app, std::move(result), kMethodPin); !done) return Err{done.error()};
    return status(app).to_json();
}

// Works on its own copy, so a failure at either step leaves the caller's configuration untouched.
// make_pin_data builds the record from both keys and the window; update_pin_slot then rewrites the
// slot's PIN envelope for it.
Result<vault::VaultConfig, std::string> pin_set_task(vault::VaultConfig config, const Key32& master,
                                                     const Key32& knowledge, const SecretString& pin,
                                                     const crypto::KdfParams& kdf, std::uint32_t window_hours,
                                                     const platform::Clock& clock) {
    auto made = vault::make_pin_data(kdf, master, knowledge, pin.view(), window_hours, clock);
    if (!made) return Err{made.error().text()};
    config.pin = std::move(made).value();
    if (auto slot = vault::update_pin_slot(config, master); !slot) return Err{slot.error().text()};
    return config;
}

app::CommandResult pin_set(app::App& app, SecretString pin) {
    // The rules are checked before the vault is required to be open, so a PIN that breaks them is
    // refused the same way whether locked or not.
    if (auto rules = vault::check_pin_rules(pin.view()); !rules) return Err{rules.error()};
    app::AppState& st = app.state();
    auto open = app::require_unlocked(st);
    if (!open) return Err{std::move(open).error()};

    vault::VaultConfig copy;
    std::uint64_t epoch = 0;
    {
        // The copy and its epoch come from one hold of the lock, so the epoch names the vault the
        // copy belongs to.
        auto guard = st.session.lock();
        if (!guard->config) return text_error(kNoVaultText);
        copy = *guard->config;
        epoch = guard->epoch;
    }
    auto knowledge = vault::knowledge_key(copy, open->key);
    if (!knowledge) return Err{knowledge.error().text()};

    const std::uint32_t hours = copy.settings.pin_window_hours;
    // The session lock is not held while the PIN is derived, so other commands go on meanwhile.
    auto built = app.runtime().blocking([&] {
        return pin_set_task(copy, open->key, *knowledge, pin, st.store.kdf, hours, app.clock());
    });
    pin.clear();
    if (!built) return Err{std::move(built).error()};
    if (!*built) return Err{std::move(*built).error()};
    const vault::VaultConfig& with_pin = built->value();

    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        // A different epoch means a lock or another unlock came during the derivation; the built
        // record belongs to a vault no longer open.
        if (s.epoch != epoch || !s.session_key || !s.config) return text_error(app::kVaultLockedFirstText);
        // Only the PIN goes in: whatever else changed while the key was
        // derived stays. The record seals the knowledge key of the copy, so
        // a presence layer changed meanwhile makes it useless.
        if (s.config->presence_layer != copy.presence_layer)
            return text_error("Le coffre a changé pendant l'opération : recommencez.");
        vault::VaultConfig changed = *s.config;
        changed.pin = with_pin.pin;
        // Only the PIN salt and envelope come from the worker's slot; if either side has no slot,
        // the record alone is copied.
        if (changed.slot && with_pin.slot) {
            changed.slot->pin_salt = with_pin.slot->pin_salt;
            changed.slot->pin_env = with_pin.slot->pin_env;
        }
        // Saved under the same hold as the epoch check, so nothing can lock the vault between the
        // check and the save.
        if (auto saved = save_and_install(st, s, std::move(changed)); !saved) return Err{saved.error()};
    }
    app::log_event(st, "settings", "Code PIN défini", "");
    return status(app).to_json();
}

// Needs no derivation: under one hold of the session lock the record is dropped and the slot's PIN
// envelope rewritten with the session key.
app::CommandResult pin_disable(app::App& app) {
    app::AppState& st = app.state();
    if (auto open = app::require_unlocked(st); !open) return Err{std::move(open).error()};
    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        if (!s.config) return text_error(kNoVaultText);
        if (!s.session_key) return text_error(app::kVaultLockedFirstText);
        vault::VaultConfig changed = *s.config;
        changed.pin.reset();
        if (auto slot = vault::update_pin_slot(changed, *s.session_key); !slot) return Err{slot.error().text()};
        if (auto saved = save_and_install(st, s, std::move(changed)); !saved) return Err{saved.error()};
    }
    app::log_event(st, "settings", "Code PIN supprimé", "");
    return nlohmann::ordered_json(nullptr);
}

}  // namespace qm::auth
