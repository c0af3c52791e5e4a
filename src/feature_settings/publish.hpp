#pragma once
// A vault's feature settings carried out to each feature when the vault
// opens or its settings change: the journal key, the photo policy, the panic
// hotkey and the disguise.
#include "common/secret.hpp"
#include "vault/config.hpp"

namespace qm::app {
class App;
}

namespace qm::feature_settings {

// What a vault's configuration must hold before it is saved with its feature
// settings (the journal key pair). May change `config`.
void prepare_features(app::App& app, vault::VaultConfig& config, const Key32& master);

// Carries the open vault's feature settings to where the locked program and
// the background threads read them: the journal's public key file, the photo
// policy, the panic hotkey text, "appearance.json" and the live disguise.
// Runs with the main lock held; takes no lock of the shared state.
void publish_features(app::App& app, const vault::VaultConfig& config, int half);

// First moment a vault is open, with the main lock held: prepare_features,
// then publish_features. The caller saves `config` when it changed.
void on_vault_opened(app::App& app, vault::VaultConfig& config, const Key32& master, int half);

}  // namespace qm::feature_settings
