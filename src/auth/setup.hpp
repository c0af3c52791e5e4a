#pragma once
// The set-up wizard: a first vault in a random half of a new vault file, or a
// second vault in the other half while the first is open.
#include <optional>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/kdf_params.hpp"
#include "lib/host.hpp"
#include "platform/clock.hpp"
#include "vault/config.hpp"

namespace qm::lib {
class App;
class Args;
}  // namespace qm::lib

namespace qm::auth {

inline constexpr const char* kSecondVaultNotedText =
    "Un second coffre est déjà mémorisé. Supprimez-le d'abord (Paramètres › Confidentialité) avant d'en créer un "
    "autre. Un seul second coffre est possible.";

// Everything a new vault needs, made before anything is written.
struct PreparedVault {
    vault::VaultConfig config;
    SecretString recovery_key;  // the text shown to the user
    Key32 master_key;
};

// Runs on a blocking worker: two Argon2id derivations (three for a second
// vault, whose password must not open the open vault).
Result<PreparedVault, std::string> prepare_vault_setup(const KdfParams& kdf, const vault::VaultConfig* open_config,
                                                       const SecretString& password, const platform::Clock& clock);

// True only when `pin` is the PIN the record was made for.
bool pin_opens_vault(const vault::PinData& pin, const Key32& master, std::string_view pin_text, const KdfParams& kdf);

lib::CommandResult setup_begin(lib::App& app, lib::Args& args);
lib::CommandResult setup_confirm(lib::App& app, lib::Args& args);
lib::CommandResult setup_cancel(lib::App& app, lib::Args& args);

}  // namespace qm::auth
