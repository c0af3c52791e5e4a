/*
 * Generates backup codes, folds typed codes into a canonical form, hashes them with Argon2id and
 * finds which stored hash a typed code matches. make_backup_codes builds kBackupCodeCount codes
 * from random bytes. hash_backup_code and find_backup_code both pass the input through
 * normalize_backup_code first, so the hyphen and letter case in a typed code do not matter. The
 * normalised text sits in a Normalised holder, which zeroes it when the call returns.
 */
#include "totp/backup.hpp"

#include <argon2.h>

#include <array>
#include <cstring>

#include "platform/random.hpp"

namespace qm::totp {
namespace {

// Counts symbols without the hyphen; find_backup_code turns away any normalised input of another
// length before hashing anything.
constexpr std::size_t kSymbols = 8;

// Holds a normalised code and zeroes it when done.
struct Normalised {
    std::string text;
    // Runs on every return path, including the Argon2 error return, so the normalised code never
    // outlives the call.
    ~Normalised() { wipe_string(text); }
};

// The variant a PHC string names.
std::optional<argon2_type> phc_type(std::string_view phc) {
    // Only a known prefix yields a variant; find_backup_code passes over an entry without one
    // rather than guess.
    if (phc.starts_with("$argon2id$")) return Argon2_id;
    if (phc.starts_with("$argon2i$")) return Argon2_i;
    if (phc.starts_with("$argon2d$")) return Argon2_d;
    return std::nullopt;
}

}  // namespace

SecretString make_backup_code() {
    std::array<std::uint8_t, kSymbols> raw{};
    platform::random_bytes(raw);
    std::string code;
    code.reserve(kSymbols + 1);
    for (std::size_t i = 0; i < kSymbols; ++i) {
        // The hyphen goes in before the fifth symbol, making nine characters, which the reserve
        // allows for. A raw byte of 200 gives 200 % 31 = 14, the letter r.
        if (i == kSymbols / 2) code.push_back('-');
        code.push_back(kBackupAlphabet[raw[i] % kBackupAlphabet.size()]);
    }
    sodium_memzero(raw.data(), raw.size());
    return SecretString::take(code);
}

std::vector<SecretString> make_backup_codes() {
    std::vector<SecretString> codes;
    codes.reserve(kBackupCodeCount);
    for (std::size_t i = 0; i < kBackupCodeCount; ++i) codes.push_back(make_backup_code());
    return codes;
}

std::string normalize_backup_code(std::string_view typed) {
    std::string out;
    for (char c : typed) {
        if (c >= 'A' && c <= 'Z')
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out.push_back(c);
    }
    return out;
}

Result<std::string, std::string> hash_backup_code(std::string_view code) {
    Normalised n{normalize_backup_code(code)};
    std::array<std::uint8_t, kBackupSaltBytes> salt{};
    // Each call draws a fresh salt, so hashing one code twice gives different strings that only
    // argon2_verify can match.
    platform::random_bytes(salt);
    const std::size_t len = argon2_encodedlen(kBackupPasses, kBackupMemoryKiB, kBackupLanes, kBackupSaltBytes,
                                              kBackupHashBytes, Argon2_id);
    // argon2_encodedlen leaves room for the longest string and its terminator; the resize below
    // cuts at the first NUL, leaving just the PHC text.
    std::string encoded(len, '\0');
    const int rc = argon2id_hash_encoded(kBackupPasses, kBackupMemoryKiB, kBackupLanes, n.text.data(), n.text.size(),
                                         salt.data(), salt.size(), kBackupHashBytes, encoded.data(), encoded.size());
    if (rc != ARGON2_OK) return Err<std::string>{argon2_error_message(rc)};
    encoded.resize(std::strlen(encoded.c_str()));
    return encoded;
}

std::optional<std::size_t> find_backup_code(const std::vector<std::string>& hashes, std::string_view typed) {
    Normalised n{normalize_backup_code(typed)};
    if (n.text.size() != kSymbols) return std::nullopt;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        // c_str() would cut such an entry at the NUL, so the string verified would not be the one
        // stored.
        if (hashes[i].find('\0') != std::string::npos) continue;
        // The version, cost, salt and length come from the string itself.
        const auto type = phc_type(hashes[i]);
        if (type && argon2_verify(hashes[i].c_str(), n.text.data(), n.text.size(), *type) == ARGON2_OK) return i;
    }
    return std::nullopt;
}

}  // namespace qm::totp
