#pragma once
// The six-digit PIN: unlocking with it, and setting or removing it while the
// vault is open. It opens only on this computer for this user, and only for
// the validity window of the vault's settings.
#include <cstdint>
#include <string_view>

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

// Wrong PINs (since the last successful unlock) after which the PIN is off.
inline constexpr std::uint32_t kPinFailureLimit = 5;

inline constexpr std::string_view kPinLegacyText =
    "Mise à jour 0.4.0 : saisissez une fois votre mot de passe maître (le code PIN sera à redéfinir).";
inline constexpr std::string_view kPinDisabledText =
    "Trop d'erreurs : le code PIN est désactivé. Saisissez le mot de passe maître.";
inline constexpr std::string_view kPinShapeText = "Le code PIN doit contenir 6 chiffres.";
inline constexpr std::string_view kPinRefusedText = "Code PIN refusé. Saisissez votre mot de passe.";

// Exactly six bytes, each an ASCII digit.
bool is_six_ascii_digits(std::string_view pin);

// The configuration with a new PIN record and the PIN envelope of its slot.
// Runs the PIN's key derivation; meant for a blocking worker.
Result<vault::VaultConfig, std::string> pin_set_task(vault::VaultConfig config, const Key32& master,
                                                     const Key32& knowledge, const SecretString& pin,
                                                     const crypto::KdfParams& kdf, std::uint32_t window_hours,
                                                     const platform::Clock& clock);

// The PIN step of an unlock.
app::CommandResult unlock_pin(app::App& app, SecretString pin);
// A new PIN for the open vault; answers the status report.
app::CommandResult pin_set(app::App& app, SecretString pin);
// Removes the open vault's PIN; answers null.
app::CommandResult pin_disable(app::App& app);

}  // namespace qm::auth
