#include "features/guard_hooks.hpp"

#include "features/panic_hotkey.hpp"

namespace qm::features {

void reapply_disguise(lib::App&) {}

void on_vault_opened(lib::App&, vault::VaultConfig& config, const Key32&, int) {
    set_panic_hotkey(config.features.panic_hotkey);
}

void import_intruder_photos(lib::App&) {}

}  // namespace qm::features
