/*
 * Asks for the master password again while a vault is open. Key, half, configuration and epoch are
 * read in one hold of the session lock. The password is then unwrapped on a blocking worker inside
 * the unlock gate, with the attempt recorded. A final still_open check refuses if the vault was
 * locked or reopened meanwhile.
 */
#include "auth/recheck.hpp"

#include <mutex>
#include <optional>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "auth/attempts.hpp"
#include "auth/status.hpp"
#include "vault/keys.hpp"

namespace qm::auth {

// A different half or epoch means the vault was locked and opened again since the check, perhaps
// from the other half.
bool still_open(const app::Session& s, const RecheckedVault& checked) {
    return s.session_key && s.config && s.store_half == checked.half && s.epoch == checked.epoch;
}

Result<RecheckedVault, std::string> verify_master_password(app::App& app, SecretString password,
                                                           std::string_view purpose) {
    app::AppState& st = app.state();
    RecheckedVault checked;
    std::optional<vault::VaultConfig> config;
    {
        // Key, half, configuration and epoch from one hold of the lock, so
        // they all belong to the same open vault.
        auto guard = st.session.lock();
        const app::Session& s = *guard;
        if (!s.session_key || !s.config || !s.store_half) return Err(std::string(app::kVaultLockedFirstText));
        checked.key = *s.session_key;
        checked.half = *s.store_half;
        checked.epoch = s.epoch;
        config = *s.config;
    }

    auto knowledge = vault::knowledge_key(*config, checked.key);
    if (!knowledge) return Err(knowledge.error().text());

    bool ok = false;
    {
        // One attempt at a time, as at the lock screen.
        std::unique_lock gate(app.unlock_gate());
        if (auto lo = check_lockout(app); !lo) return Err{lo.error()};
        auto unwrapped = app.runtime().blocking(
            [config = std::move(config), password = std::move(password)]() mutable {
                auto key = vault::unwrap_with_password(*config, password.view());
                password.clear();
                config.reset();
                return key;
            });
        if (!unwrapped) return Err{std::move(unwrapped).error()};
        // Right only when the password unwraps to the knowledge key of the session key; a failed
        // unwrap counts as a wrong password.
        ok = unwrapped->ok() && unwrapped->value() == *knowledge;
        auth::record_unlock_attempt(app, ok, purpose);
    }
    if (!ok) return Err<std::string>{"Mot de passe incorrect."};
    if (!still_open(*st.session.lock(), checked)) return Err(std::string(app::kVaultLockedFirstText));
    return checked;
}

}  // namespace qm::auth
