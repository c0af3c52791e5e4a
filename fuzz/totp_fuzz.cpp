// What a user types at the TOTP step: live codes (blanks of every kind
// removed), the base32 secret's text, and backup codes.
#include <argon2.h>

#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "fuzz_common.hpp"
#include "totp/backup.hpp"
#include "totp/codes.hpp"

using namespace qm;

namespace {

bool has_white_space(std::string_view s) {
    // Every White_Space character is one of these once well-formed; a
    // stripped text must hold none of them.
    static const char* const kBlanks[] = {"\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
                                          "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                          "\xE3\x80\x80"};
    for (const char* b : kBlanks)
        if (s.find(b) != std::string_view::npos) return true;
    for (unsigned char c = 0x80; c <= 0x8A; ++c)  // U+2000..U+200A
        if (s.find(std::string("\xE2\x80") + static_cast<char>(c)) != std::string_view::npos) return true;
    return false;
}

// A backup-code hash at the cheapest cost, so that a typed code of the right
// form is checked without slowing the run.
const std::vector<std::string>& cheap_hashes() {
    static const std::vector<std::string> hashes = [] {
        const std::string code = "abcdefgh";
        const std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        std::string phc(argon2_encodedlen(1, 8, 1, sizeof salt, 32, Argon2_id), '\0');
        argon2id_hash_encoded(1, 8, 1, code.data(), code.size(), salt, sizeof salt, 32, phc.data(), phc.size());
        phc.resize(phc.find('\0'));
        return std::vector<std::string>{"not a hash", phc};
    }();
    return hashes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    static const Key32 key = fuzz::session_key();
    static const std::vector<std::uint8_t> secret(totp::kSecretBytes, 0x42);
    static const std::string wrapped = crypto::base64_encode(crypto::seal(key, secret, totp::kLabelSecret));

    const std::string stripped = totp::strip_white_space(text);
    if (has_white_space(stripped)) fuzz::broken("white space left after stripping");
    if (totp::strip_white_space(stripped) != stripped) fuzz::broken("stripping twice changes the text");

    (void)totp::totp_matches(secret, text, 1'750'000'000);
    std::uint64_t last_step = 0;
    (void)totp::verify_live_totp(key, wrapped, text, last_step, 1'750'000'000);
    (void)totp::verify_totp_code(key, text, "123456", last_step, 1'750'000'000);

    if (auto decoded = totp::decode_base32(text)) {
        const SecretString again = totp::encode_base32(*decoded);
        auto back = totp::decode_base32(again.view());
        if (!back || *back != *decoded) fuzz::broken("base32 does not read back");
    }

    const std::string code = totp::normalize_backup_code(text);
    if (totp::normalize_backup_code(code) != code) fuzz::broken("normalising a backup code twice changes it");
    (void)totp::find_backup_code(cheap_hashes(), text);
    return 0;
}
