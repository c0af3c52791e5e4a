#pragma once
// The sealing primitive: XChaCha20-Poly1305 under a 32-byte key with a fixed
// text label (or raw bytes) as associated data. Layout: nonce(24) ‖ ct ‖ tag(16).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/error.hpp"

namespace qm::crypto {

inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kSealOverhead = kNonceBytes + kTagBytes;  // 40

inline std::span<const std::uint8_t> label_bytes(std::string_view label) {
    return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

// Sealed value of `plaintext` (length + 40). Never fails: a cipher refusal
// stops the program.
std::vector<std::uint8_t> seal(const Key32& key, std::span<const std::uint8_t> plaintext, std::string_view label);
std::vector<std::uint8_t> seal_ad(const Key32& key, std::span<const std::uint8_t> plaintext,
                                  std::span<const std::uint8_t> ad);

// Plaintext, or Auth for a short value, wrong key, wrong label or any altered byte.
Result<SecretBytes, CryptoError> open_sealed(const Key32& key, std::span<const std::uint8_t> sealed,
                                             std::string_view label);
Result<SecretBytes, CryptoError> open_sealed_ad(const Key32& key, std::span<const std::uint8_t> sealed,
                                                std::span<const std::uint8_t> ad);

// Like open_sealed, but the plaintext must be exactly a 32-byte key (else Auth).
Result<Key32, CryptoError> open_wrapped_key(const Key32& key, std::span<const std::uint8_t> sealed,
                                            std::string_view label);
Result<Key32, CryptoError> open_wrapped_key_ad(const Key32& key, std::span<const std::uint8_t> sealed,
                                               std::span<const std::uint8_t> ad);

// Text of the Other error when a payload does not fit its record.
inline constexpr const char* kCapacityText = "Capacité du coffre atteinte (trop d'éléments ou journal trop long).";

// A sealed record of exactly `record_size` bytes: u32 LE length ‖ payload ‖ zeros.
// The largest payload is record_size - 44 bytes; more gives Other(kCapacityText).
Result<std::vector<std::uint8_t>, CryptoError> seal_padded(const Key32& key, std::string_view label,
                                                           std::span<const std::uint8_t> payload,
                                                           std::size_t record_size);
// The payload of a padded record: Auth when it does not open, Meta when its
// length field is impossible.
Result<SecretBytes, CryptoError> open_padded(const Key32& key, std::string_view label,
                                             std::span<const std::uint8_t> record);

// Key of a sealed region ("index" or "journal"): SHA-256("quillmere-store:" ‖ region ‖ master).
Key32 store_subkey(std::string_view region, const Key32& master);

// Base64 of a 72-byte envelope under a key nobody keeps: a well-formed
// placeholder that can never be opened.
std::string random_envelope();

// A fresh random 32-byte key.
Key32 random_key();

}  // namespace qm::crypto
