/*
 * Validates secrets a user types. Password checks walk the UTF-8 text code point by code point
 * through ICU for length and character classes, then search a lower-cased copy for common words.
 * PIN checks are plain ASCII arithmetic. Recovery-key parsing reverses recovery_key_text by
 * packing 5-bit Crockford values into bytes. Intermediate copies of secrets live in
 * zeroing-allocator buffers, and accumulators are reset before returning.
 */
#include "vault/secret_rules.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/text.hpp"

namespace qm::vault {
namespace {

// Words are matched as substrings of the lower-cased password, so "Xpassword!9k" fails because it
// contains "password".
constexpr std::array<std::string_view, 24> kCommonWords = {
    "password", "motdepasse", "azerty",   "qwerty",  "123456",   "654321",    "abcdef", "admin",
    "bonjour",  "soleil",     "iloveyou", "jetaime", "welcome",  "letmein",   "football", "dragon",
    "monkey",   "master",     "princess", "sunshine", "quillmere", "000000",  "111111", "123123",
};

using SecretChars = std::vector<char, ZeroingAllocator<char>>;

// Calls fn(code point) for each character of a UTF-8 text; an ill-formed
// sequence counts as one U+FFFD.
template <class Fn>
void for_each_char(std::string_view s, Fn&& fn) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < n) {
        UChar32 c;
        // U8_NEXT advances i past one sequence and yields a negative c when that sequence is
        // ill-formed.
        U8_NEXT(p, i, n, c);
        fn(c < 0 ? UChar32{0xFFFD} : c);
    }
}

bool is_numeric(UChar32 c) {
    const auto t = u_charType(c);
    // Covers digits of any script, letter numbers and other numbers. It is used only to keep these
    // out of the symbol class.
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Full Unicode lower-case mapping (root locale), in a buffer zeroed on release.
SecretChars lower_copy(std::string_view s) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &err), &ucasemap_close);
    SecretChars out;
    // If the case map cannot be opened, the copy is empty and the common-word check finds nothing.
    if (U_FAILURE(err)) return out;
    const auto n = static_cast<std::int32_t>(s.size());
    // Lower-casing can lengthen UTF-8 text, so three times the input plus 4 is tried first. On
    // overflow, ICU reports the needed length and the call is repeated with len + 1.
    out.resize(s.size() * 3 + 4);
    err = U_ZERO_ERROR;
    std::int32_t len = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()), s.data(), n, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(len) + 1, 0);
        err = U_ZERO_ERROR;
        len = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()), s.data(), n, &err);
    }
    if (U_FAILURE(err)) {
        out.clear();
        return out;
    }
    out.resize(static_cast<std::size_t>(len));
    return out;
}

int crockford_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    switch (c) {
        case 'O': return 0;
        case 'I': case 'L': return 1;
        case 'A': return 10; case 'B': return 11; case 'C': return 12; case 'D': return 13;
        case 'E': return 14; case 'F': return 15; case 'G': return 16; case 'H': return 17;
        case 'J': return 18; case 'K': return 19; case 'M': return 20; case 'N': return 21;
        case 'P': return 22; case 'Q': return 23; case 'R': return 24; case 'S': return 25;
        case 'T': return 26; case 'V': return 27; case 'W': return 28; case 'X': return 29;
        case 'Y': return 30; case 'Z': return 31;
        default: return -1;
    }
}

}  // namespace

Status check_password_rules(std::string_view password) {
    std::size_t count = 0;
    bool upper = false, lower = false, digit = false, symbol = false;
    for_each_char(password, [&](UChar32 c) {
        // The length rule counts code points, not bytes.
        ++count;
        upper = upper || u_hasBinaryProperty(c, UCHAR_UPPERCASE);
        lower = lower || u_hasBinaryProperty(c, UCHAR_LOWERCASE);
        // Only ASCII 0 to 9 satisfy the digit rule. Other numerals count neither as a digit nor as
        // a symbol.
        digit = digit || (c >= '0' && c <= '9');
        // Anything that is neither alphabetic nor numeric counts as a symbol, including a space.
        symbol = symbol || (!u_hasBinaryProperty(c, UCHAR_ALPHABETIC) && !is_numeric(c));
    });

    std::vector<std::string_view> failed;
    if (count < 12) failed.push_back("12 caractères minimum");
    if (!upper) failed.push_back("une majuscule");
    if (!lower) failed.push_back("une minuscule");
    if (!digit) failed.push_back("un chiffre");
    if (!symbol) failed.push_back("un symbole");
    {
        const SecretChars low = lower_copy(password);
        const std::string_view hay(low.data(), low.size());
        for (auto word : kCommonWords) {
            // One match is enough, and the message names this rule only once.
            if (hay.find(word) != std::string_view::npos) {
                failed.push_back("pas de mot de passe courant");
                break;
            }
        }
    }
    if (failed.empty()) return {};
    // Example: "abc" fails the length, upper-case, digit and symbol rules, so the message is the
    // prefix followed by those four items joined by commas.
    std::string msg(kWeakPasswordPrefix);
    for (std::size_t i = 0; i < failed.size(); ++i) {
        if (i) msg += ", ";
        msg += failed[i];
    }
    return Err(std::move(msg));
}

Status check_pin_rules(std::string_view pin) {
    // The size is checked in bytes, so a non-ASCII character fails either here or in the digit
    // loop.
    if (pin.size() != 6) return Err(std::string(kPinFormText));
    std::array<int, 6> d{};
    for (std::size_t i = 0; i < 6; ++i) {
        if (pin[i] < '0' || pin[i] > '9') return Err(std::string(kPinFormText));
        d[i] = pin[i] - '0';
    }
    bool same = true, up = true, down = true;
    for (std::size_t i = 1; i < 6; ++i) {
        same = same && d[i] == d[0];
        // A run needs every step to be +1 or every step to be -1, so 123456 and 987654 fail while
        // 135790 passes.
        up = up && d[i] == d[i - 1] + 1;
        down = down && d[i] == d[i - 1] - 1;
    }
    // These are patterns the run and repetition checks above do not catch.
    const bool listed = pin == "121212" || pin == "123123" || pin == "112233" || pin == "000000";
    if (same || up || down || listed) return Err(std::string(kPinTrivialText));
    return {};
}

std::optional<RecoveryKeyBytes> parse_recovery_key(std::string_view text) {
    const std::string_view s = trim_unicode_space(text);
    SecretBytes out;
    out.reserve(24);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char ch : s) {
        if (ch == ' ' || ch == '-') continue;
        // Only ASCII lower-case letters are folded. Any other byte goes to crockford_value
        // unchanged.
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        const int v = crockford_value(ch);  // any byte of a multi-byte character lands here as -1
        if (v < 0) {
            acc = 0;
            return std::nullopt;
        }
        // Thirteen bits are enough: at most 7 leftover bits plus 5 new ones.
        acc = ((acc << 5) | static_cast<std::uint32_t>(v)) & 0x1FFFu;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Parsing stops as soon as a 21st byte forms, so over-long text is rejected without
            // reading further.
            if (out.size() > 20) {
                acc = 0;
                return std::nullopt;
            }
        }
    }
    acc = 0;
    // Thirty-two symbols give exactly 160 bits. Fewer symbols leave under 20 bytes, and leftover
    // bits under 8 are ignored.
    if (out.size() != 20) return std::nullopt;
    return RecoveryKeyBytes(std::span<const std::uint8_t, 20>(out.data(), 20));
}

}  // namespace qm::vault
