#pragma once
// Argon2id (version 0x13) key derivation from a password, PIN or recovery key.
#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/kdf_params.hpp"

namespace qm::crypto {

// 32-byte Argon2id key, or the derivation's English error text. Parameters
// are checked first, in this order: memory, time, lanes (too few, too many);
// then a salt under 8 bytes is refused.
Result<Key32, std::string> derive_key(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                                      const KdfParams& params);

namespace detail {
// The portable libargon2 path alone (derive_key picks it for several lanes or
// a salt that is not 16 bytes); exposed so both paths can be compared.
Result<Key32, std::string> derive_key_libargon2(std::span<const std::uint8_t> secret,
                                                std::span<const std::uint8_t> salt, const KdfParams& params);
}  // namespace detail

}  // namespace qm::crypto
