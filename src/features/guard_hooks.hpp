#pragma once
// What locking and unlocking ask of the background guards: the disguise, the
// journal key, the photo policy, the panic hotkey, the intruder photos; the
// programs held by the app lock are in app_lock.hpp. The guards fill these in; until then each is
// a step that does nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "common/secret.hpp"
#include "features/app_lock.hpp"
#include "vault/config.hpp"

namespace qm::lib {
class App;
}

namespace qm::features {

// Reads "appearance.json" and applies it to the window, tray and menu labels.
void reapply_disguise(lib::App& app);

// First moment a vault is open, with the main lock held: journal key pair,
// its public key file, photo policy, panic hotkey, appearance file and
// disguise. May change `config` (a new journal key pair); the caller saves it.
void on_vault_opened(lib::App& app, vault::VaultConfig& config, const Key32& master, int half);

// Moves the intruder photos queued while locked into the open vault.
void import_intruder_photos(lib::App& app);

}  // namespace qm::features
