#pragma once
// Sealing to a vault's journal key pair (X25519): anyone holding the public
// key can seal a record; only the open vault, which holds the private key
// under its master key, can open it. A box is
//   ephemeral public key (32) ‖ sealed value under
//   SHA-256("quillmere-journal" ‖ shared ‖ ephemeral public ‖ recipient public).
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/error.hpp"

namespace qm::crypto {

using PublicKey32 = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kLabelJournalPrivate = "quillmere:journal:private";
inline constexpr std::size_t kJournalBoxOverhead = 32 + 40;  // ephemeral key + sealing overhead

// The journal private key from its sealed form in the configuration
// (Base64; Meta when it does not decode or holds no 32-byte key, Auth when
// it does not open).
Result<Key32, CryptoError> open_journal_private(std::string_view log_priv_wrapped, const Key32& master);

PublicKey32 x25519_public(const Key32& private_key);

// Opens one box; Auth for anything short, foreign, altered or under another label.
Result<SecretBytes, CryptoError> open_journal_box(const Key32& private_key, const PublicKey32& public_key,
                                                  std::span<const std::uint8_t> box, std::string_view label);

// Seals `plaintext` to `recipient` under a fresh ephemeral key; Auth when
// `recipient` is a point of small order (the secret would be public).
Result<std::vector<std::uint8_t>, CryptoError> seal_journal_box(const PublicKey32& recipient,
                                                                std::span<const std::uint8_t> plaintext,
                                                                std::string_view label);

}  // namespace qm::crypto
