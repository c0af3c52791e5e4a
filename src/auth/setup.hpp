#pragma once
// The set-up wizard: a first vault in a random half of a new vault file, or a
// second vault in the other half while the first is open.
#include <optional>

#include "app/event_sink.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/kdf_params.hpp"
#include "platform/clock.hpp"
#include "vault/config.hpp"

namespace qm::app {
class App;
}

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
Result<PreparedVault, std::string> prepare_vault_setup(const crypto::KdfParams& kdf,
                                                       const vault::VaultConfig* open_config,
                                                       const SecretString& password, const platform::Clock& clock);

// True only when `pin` is the PIN the record was made for.
bool pin_opens_vault(const vault::PinData& pin, const Key32& master, std::string_view pin_text,
                     const crypto::KdfParams& kdf);

// First step: checks the password and prepares the vault (`second`: in the
// other half while the first is open); answers the recovery key to show.
app::CommandResult setup_begin(app::App& app, const SecretString& password, bool second);
// Second step: the recovery key typed back; a second vault may get a PIN and
// be remembered by the open one.
app::CommandResult setup_confirm(app::App& app, const SecretString& recovery, const std::optional<SecretString>& pin,
                                 bool remember);
app::CommandResult setup_cancel(app::App& app);

}  // namespace qm::auth
