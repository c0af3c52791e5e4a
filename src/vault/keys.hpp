#pragma once
// The key hierarchy of a vault. The master key M and the slot key S are
// random; the password, the recovery key and the PIN only open envelopes
// (sealed 32-byte keys) that lead to them. Everything here changes a
// configuration in memory; the caller saves it (save_config), which also
// rewrites the half header from its salts and slot envelopes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/error.hpp"
#include "crypto/kdf_params.hpp"
#include "platform/clock.hpp"
#include "vault/config.hpp"

namespace qm::vault {

using crypto::CryptoError;

// Labels (associated data) of the envelopes.
inline constexpr std::string_view kLabelMasterPassword = "quillmere:master:password";
inline constexpr std::string_view kLabelSlotPassword = "quillmere:slot:password";
inline constexpr std::string_view kLabelMasterRecovery = "quillmere:master:recovery";
inline constexpr std::string_view kLabelSlotRecovery = "quillmere:slot:recovery";
inline constexpr std::string_view kLabelSlotKey = "quillmere:slot:key";
inline constexpr std::string_view kLabelPinK1 = "quillmere:pin:k1";
inline constexpr std::string_view kLabelSlotPin = "quillmere:slot:pin";
inline constexpr std::string_view kLabelPresenceLayerS = "quillmere:hello-layer:s";
inline constexpr std::string_view kLabelMasterPresenceLayer = "quillmere:master:hello-layer";

// "quillmere:master:pin:" + expiresAt in decimal.
std::string pin_wrap_label(std::int64_t expires_at);

// X: M itself, or the presence layer secret while the layer exists.
Result<Key32, CryptoError> knowledge_key(const VaultConfig& config, const Key32& master);
// S, from keyByMaster of the slot.
Result<Key32, CryptoError> open_slot_key(const VaultConfig& config, const Key32& master);
// k1, from k1ByMaster of a PIN record.
Result<Key32, CryptoError> open_pin_k1(std::string_view k1_by_master, const Key32& master);
// X, from pwdWrapped under the password (one Argon2id run with the config's kdf).
Result<Key32, CryptoError> unwrap_with_password(const VaultConfig& config, std::string_view password);

// New salt, pwdWrapped and pwdEnv. On failure the configuration is unchanged.
Result<void, CryptoError> set_master_password(VaultConfig& config, const Key32& master, std::string_view password);
// New recovery key; returns its text once. On failure the configuration is unchanged.
Result<SecretString, CryptoError> set_recovery_key(VaultConfig& config, const Key32& master);

// 20 bytes as 32 Crockford base32 symbols in 8 groups of 4 joined by "-".
SecretString recovery_key_text(std::span<const std::uint8_t, 20> key);

// A new PIN record (checked by the PIN rules first). `kdf` is the Store's.
Result<PinData, CryptoError> make_pin_data(const crypto::KdfParams& kdf, const Key32& master, const Key32& knowledge,
                                           std::string_view pin, std::uint32_t window_hours,
                                           const platform::Clock& clock = platform::system_clock());
// New PIN secret D, expiry and `wrapped`; the record is unchanged on failure.
Result<void, CryptoError> wrap_pin_master(PinData& pin, const Key32& knowledge, const Key32& k1,
                                          std::uint32_t window_hours, std::int64_t now_unix);
// Renews the PIN record's window (no derivation), then update_pin_slot.
// On failure the configuration is unchanged.
Result<void, CryptoError> refresh_pin(VaultConfig& config, const Key32& master,
                                      const platform::Clock& clock = platform::system_clock());
// pinSalt and pinEnv of the slot, set from the PIN record or removed without
// one. Succeeds without change when the slot key does not open.
Result<void, CryptoError> update_pin_slot(VaultConfig& config, const Key32& master);

// SHA-256(prefix ‖ key ‖ rest): the derived keys of the PIN and of the presence layer.
Key32 tagged_sha256(std::string_view prefix, const Key32& key, std::span<const std::uint8_t> rest);

// SHA-256("quillmere-pin-kek" ‖ k1 ‖ secret) and SHA-256("quillmere-pin-slot" ‖ k1 ‖ device key).
Key32 pin_kek(const Key32& k1, std::span<const std::uint8_t> secret);
Key32 pin_slot_key(const Key32& k1, std::span<const std::uint8_t> device_key);

}  // namespace qm::vault
