#pragma once
// Time-based one-time codes (HMAC-SHA1, 6 digits, 30-second steps, one step
// of drift either way) and the base32 text of their secret. Plain functions:
// the secret, the last accepted step and the backup codes live in the vault
// configuration, which the callers read and save.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/error.hpp"

namespace qm::totp {

inline constexpr std::size_t kSecretBytes = 20;
inline constexpr std::uint64_t kPeriodSeconds = 30;
inline constexpr std::size_t kDigits = 6;
// Associated data of the sealed secret in the vault configuration.
inline constexpr std::string_view kLabelSecret = "quillmere:totp:secret";

struct Match {
    bool matched = false;
    std::uint64_t step = 0;  // the step that matched
};

// Removes every Unicode White_Space character from UTF-8 text, until none is
// left: a blank that appears once another is removed goes too. Other bytes
// that are not well-formed UTF-8 are kept, so they can never make a code match.
std::string strip_white_space(std::string_view text);

// The 6-digit code of one time step.
std::string code_at_step(std::span<const std::uint8_t> secret, std::uint64_t step);

// Tries the steps c-1 (0 when c is 0), c and c+1 of `now_unix`, in this order.
Match totp_matches(std::span<const std::uint8_t> secret, std::string_view code, std::uint64_t now_unix);

// Opens the sealed secret (Base64) under `key` and checks a live code: it is
// accepted only at a step above `last_step`, which then becomes that step.
// Meta for text that is not Base64, Auth for a secret that does not open.
Result<bool, crypto::CryptoError> verify_totp_code(const Key32& key, std::string_view secret_wrapped,
                                                   std::string_view code, std::uint64_t& last_step,
                                                   std::uint64_t now_unix);

// As verify_totp_code, but a code that is not six characters long once blanks
// are removed is refused before the secret is opened.
Result<bool, crypto::CryptoError> verify_live_totp(const Key32& key, std::string_view secret_wrapped,
                                                   std::string_view code, std::uint64_t& last_step,
                                                   std::uint64_t now_unix);

// RFC 4648 base32, upper case, no padding.
SecretString encode_base32(std::span<const std::uint8_t> bytes);
// Skips blanks and "=", reads lower case as upper case; nothing when any
// other character is outside the alphabet. Trailing bits under a byte are dropped.
std::optional<SecretBytes> decode_base32(std::string_view text);

}  // namespace qm::totp
