#include "features/guard_hooks.hpp"

#include "features/appearance.hpp"
#include "features/panic_hotkey.hpp"

namespace qm::features {

void prepare_features(lib::App&, vault::VaultConfig&, const Key32&) {
    // The journal key pair is made here once the sealed journal key exists.
}

void publish_features(lib::App& app, const vault::VaultConfig& config, int) {
    // The journal's public key file and the photo policy are written here
    // once the intruder evidence exists.
    set_panic_hotkey(config.features.panic_hotkey);
    save_and_apply_disguise(app, config.features.disguise);
}

void on_vault_opened(lib::App& app, vault::VaultConfig& config, const Key32& master, int half) {
    prepare_features(app, config, master);
    publish_features(app, config, half);
}

void import_intruder_photos(lib::App&) {}

}  // namespace qm::features
