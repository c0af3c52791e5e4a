/*
 * Runs the vault-open steps for the guards: prepare_features makes sure the configuration holds a
 * journal key pair, publish_features writes the public key file, photo policy, panic hotkey and
 * disguise from it, and on_vault_opened calls the two in that order.
 */
#include "features/guard_hooks.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "features/appearance.hpp"
#include "features/journal_key.hpp"
#include "features/panic_hotkey.hpp"
#include "features/photo_policy.hpp"

namespace qm::features {

void prepare_features(lib::App&, vault::VaultConfig& config, const Key32& master) {
    ensure_journal_keypair(config, master);
}

void publish_features(lib::App& app, const vault::VaultConfig& config, int half) {
    const auto& data_dir = app.state().data_dir;
    // A key that cannot be published only leaves this vault without photos.
    (void)publish_journal_key(data_dir, half, config);
    save_photo_policy(data_dir, half, config.features);
    set_panic_hotkey(config.features.panic_hotkey);
    save_and_apply_disguise(app, config.features.disguise);
}

void on_vault_opened(lib::App& app, vault::VaultConfig& config, const Key32& master, int half) {
    // Prepared first, so the key file written next comes from the pair in `config`.
    prepare_features(app, config, master);
    publish_features(app, config, half);
}

}  // namespace qm::features
