#pragma once
// The keys that make the presence step binding. While it is on, the
// password and the PIN open only a layer secret S; the master key M is sealed
// under SHA-256("quillmere-hello-layer" ‖ S ‖ H), where H is a device secret
// kept user-bound on this machine. The older scheme (M sealed under a
// user-bound key-encryption key) is still read.
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/error.hpp"
#include "platform/clock.hpp"
#include "vault/config.hpp"

namespace qm::vault {

using crypto::CryptoError;

inline constexpr std::string_view kLabelMasterPresenceOld = "quillmere:master:hello";
inline constexpr std::string_view kNotEnabledText = "La vérification du compte n'est pas activée.";

Key32 presence_layer_key(const Key32& knowledge, std::span<const std::uint8_t> presence_secret);

// M from the key the knowledge step left pending (S with a layer, M itself
// in the older scheme). Auth when the device secret or the seal refuses.
Result<Key32, CryptoError> unwrap_master_with_presence(const VaultConfig& config, const Key32& pending);

// Success when `password` opens the password envelope to the knowledge key
// of `master` (Auth otherwise). One Argon2id derivation.
Result<void, CryptoError> password_matches_config(const VaultConfig& config, const Key32& master,
                                                  std::string_view password);

// Checks the password, installs a fresh layer (replacing any earlier one and
// the older fields), then re-wraps the password envelope and the PIN for S.
// The configuration is untouched when the password check or the device
// protection fails.
// `clock` starts the PIN's new validity window.
Result<void, CryptoError> wrap_presence_layer(VaultConfig& config, const Key32& master, std::string_view password,
                                           const platform::Clock& clock = platform::system_clock());

}  // namespace qm::vault
