#pragma once
// Single-use backup codes: ten per enrolment, shown once, kept only as
// Argon2id hashes in PHC string form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace qm::totp {

inline constexpr std::size_t kBackupCodeCount = 10;
// No i, l, o, 0 or 1: nothing that reads as another character.
inline constexpr std::string_view kBackupAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";

// Cost of one backup-code hash.
inline constexpr std::uint32_t kBackupMemoryKiB = 19456;
inline constexpr std::uint32_t kBackupPasses = 2;
inline constexpr std::uint32_t kBackupLanes = 1;
inline constexpr std::size_t kBackupSaltBytes = 16;
inline constexpr std::size_t kBackupHashBytes = 32;

// "abcd-efgh": eight symbols, each a random byte modulo 31.
SecretString make_backup_code();
std::vector<SecretString> make_backup_codes();

// The ASCII letters and digits of a typed code, folded to lower case.
std::string normalize_backup_code(std::string_view typed);

// PHC string of the normalised code, or the hashing facility's text.
Result<std::string, std::string> hash_backup_code(std::string_view code);

// Index of the first stored hash the typed code verifies against; nothing
// for a code that does not normalise to eight characters (no hash computed).
// An entry that is not a PHC string is passed over.
std::optional<std::size_t> find_backup_code(const std::vector<std::string>& hashes, std::string_view typed);

}  // namespace qm::totp
