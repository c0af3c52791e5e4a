/*
 * Carries a vault's feature settings outward: prepare_features adds the journal key pair to the
 * configuration before a save, publish_features writes each feature's files and live state from
 * the saved record, and on_vault_opened runs the two in that order.
 */
#include "feature_settings/publish.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "disguise/appearance.hpp"
#include "intruder/policy.hpp"
#include "panic/hotkey.hpp"
#include "vault/journal_key.hpp"

namespace qm::feature_settings {

void prepare_features(app::App&, vault::VaultConfig& config, const Key32& master) {
    vault::ensure_journal_keypair(config, master);
}

void publish_features(app::App& app, const vault::VaultConfig& config, int half) {
    const auto& data_dir = app.state().data_dir;
    // A key that cannot be published only leaves this vault without photos.
    (void)vault::publish_journal_key(data_dir, half, config);
    intruder::save_photo_policy(data_dir, half, config.features);
    panic::set_panic_hotkey(config.features.panic_hotkey);
    disguise::save_and_apply_disguise(app, config.features.disguise);
}

void on_vault_opened(app::App& app, vault::VaultConfig& config, const Key32& master, int half) {
    // Preparing first means the public key published next comes from a key pair already present in
    // `config`.
    prepare_features(app, config, master);
    publish_features(app, config, half);
}

}  // namespace qm::feature_settings
