/*
 * Picks where the configuration goes: the half's header under the session key when both are held,
 * else vault.json for a legacy vault, else the locked text; a header write error comes back as its
 * text.
 */
#include "app/save_config.hpp"

#include <string>

#include "app/app_state.hpp"
#include "vault/half.hpp"

namespace qm::app {

Status save_config(AppState& app, std::optional<int> half, const vault::VaultConfig& config,
                   const std::optional<Key32>& session_key, bool legacy) {
    if (session_key && half) {
        auto r = vault::write_half_header(app.store, *half, config, *session_key);
        if (!r) return Err(r.error().text());
        return {};
    }
    if (legacy) return vault::save_vault_json(app.data_dir, config);
    return Err(std::string(kVaultLockedText));
}

}  // namespace qm::app
