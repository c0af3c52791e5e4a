/*
 * Checks time-based one-time codes and turns secrets to and from Base32. Typed input first goes
 * through strip_white_space, which uses utf8_at and is_white_space to drop Unicode blanks.
 * totp_matches compares the cleaned digits with code_at_step for the steps around now.
 * verify_totp_code opens the sealed secret with the key before matching, then refuses any step not
 * later than last_step, which the caller keeps between calls.
 */
#include "totp/codes.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <array>

#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"

namespace qm::totp {
namespace {

// Every code point listed is at most U+3000, so its UTF-8 form takes three bytes or fewer; this is
// why strip_white_space looks back no more than three bytes.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the well-formed UTF-8 sequence at `i` and its code point, or 0.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
    // The caller must pass i < s.size(); bytes past the first are read only after the length check
    // below.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    std::size_t n = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // Bytes C0, C1 and F5 to FF never start a well-formed sequence, and a lone continuation byte
    // 80 to BF also falls through to the else branch.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    // For e2 80 89, cp starts at 2, then becomes 2<<6|0 = 0x80, then 0x80<<6|9 = 0x2009, which is
    // a blank.
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not well formed.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

bool six_digits(std::string_view s) {
    if (s.size() != kDigits) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

}  // namespace

std::string strip_white_space(std::string_view text) {
    // Removing a blank can join the stray bytes around it into another one
    // (e2 [e2 80 89] 80 89 leaves e2 80 89): a blank is dropped as soon as it
    // ends the output, so none is left whatever the bytes, in one pass.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        // Tail lengths 1 to 3 are tried. utf8_at must use exactly n bytes, so a shorter sequence
        // inside the tail does not count.
        for (std::size_t n = 1; n <= 3 && n <= out.size(); ++n) {
            char32_t cp = 0;
            if (utf8_at(out, out.size() - n, cp) == n && is_white_space(cp)) {
                out.resize(out.size() - n);
                break;
            }
        }
    }
    return out;
}

std::string code_at_step(std::span<const std::uint8_t> secret, std::uint64_t step) {
    std::array<std::uint8_t, 8> counter{};
    // The counter is big-endian: step 1 becomes 00 00 00 00 00 00 00 01.
    for (int k = 7; k >= 0; --k, step >>= 8) counter[static_cast<std::size_t>(k)] = step & 0xFF;
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_len = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), counter.data(), counter.size(), mac.data(),
         &mac_len);
    // SHA-1 gives 20 bytes, so mac[19] is the last one. Its low four bits pick an offset from 0 to
    // 15, and the four bytes read end at index 18 or earlier. Clearing the top bit keeps the value
    // to 31 bits.
    const std::size_t off = mac[19] & 0x0F;
    const std::uint32_t bin = (std::uint32_t(mac[off] & 0x7F) << 24) | (std::uint32_t(mac[off + 1]) << 16) |
                              (std::uint32_t(mac[off + 2]) << 8) | std::uint32_t(mac[off + 3]);
    sodium_memzero(mac.data(), mac.size());
    std::string code(kDigits, '0');
    std::uint32_t v = bin % 1'000'000;
    // Places are filled from the last one back, and unfilled leading places keep their '0', so a
    // remainder of 42 ends as ...0042.
    for (std::size_t k = kDigits; k-- > 0; v /= 10) code[k] = static_cast<char>('0' + v % 10);
    return code;
}

Match totp_matches(std::span<const std::uint8_t> secret, std::string_view code, std::uint64_t now_unix) {
    if (code.empty()) return {};
    const std::string digits = strip_white_space(code);
    if (!six_digits(digits)) return {};
    const std::uint64_t c = now_unix / kPeriodSeconds;
    // Allows one period of drift either way. At step 0 the earlier candidate is 0 again rather
    // than wrapping to the largest value.
    const std::uint64_t candidates[] = {c == 0 ? 0 : c - 1, c, c + 1};
    for (std::uint64_t step : candidates) {
        const std::string expected = code_at_step(secret, step);
        // Both strings hold kDigits bytes here, and sodium_memcmp takes the same time wherever
        // they differ. The matched step is returned so callers can refuse its reuse.
        if (sodium_memcmp(expected.data(), digits.data(), kDigits) == 0) return {true, step};
    }
    return {};
}

Result<bool, crypto::CryptoError> verify_totp_code(const Key32& key, std::string_view secret_wrapped,
                                                   std::string_view code, std::uint64_t& last_step,
                                                   std::uint64_t now_unix) {
    auto sealed = crypto::base64_decode(secret_wrapped);
    // Text that is not Base64 is reported as Meta; a failure to open the sealed secret passes its
    // own error through.
    if (!sealed) return Err{crypto::CryptoError::meta()};
    auto secret = crypto::open_sealed(key, *sealed, kLabelSecret);
    if (!secret) return Err{std::move(secret).error()};
    const Match m = totp_matches(*secret, code, now_unix);
    // A step at or before the last accepted one counts as no match. last_step advances only on
    // success, so each step is accepted once.
    if (!m.matched || m.step <= last_step) return false;
    last_step = m.step;
    return true;
}

Result<bool, crypto::CryptoError> verify_live_totp(const Key32& key, std::string_view secret_wrapped,
                                                   std::string_view code, std::uint64_t& last_step,
                                                   std::uint64_t now_unix) {
    const std::string cleaned = strip_white_space(code);
    // Wrong-length input is turned away before the secret is decoded or opened.
    if (cleaned.size() != kDigits) return false;
    return verify_totp_code(key, secret_wrapped, cleaned, last_step, now_unix);
}

SecretString encode_base32(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint8_t byte : bytes) {
        acc = (acc << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            // Older bits may shift out of acc's top; only the low bits still pending are read.
            out.push_back(kAlphabet[(acc >> bits) & 0x1F]);
        }
    }
    // Left-over bits are padded with zeros on the right, and no '=' is added. The single byte ff
    // gives 31 ('7'), then 0x3FC & 0x1F = 28 ('4'): the text 74.
    if (bits > 0) out.push_back(kAlphabet[(acc << (5 - bits)) & 0x1F]);
    acc = 0;
    return SecretString::take(out);
}

std::optional<SecretBytes> decode_base32(std::string_view text) {
    std::string cleaned = strip_white_space(text);
    struct Wipe {
        std::string& s;
        ~Wipe() { wipe_string(s); }
    } wipe{cleaned};
    SecretBytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : cleaned) {
        // Padding is skipped wherever it stands, and either letter case is accepted.
        if (c == '=') continue;
        std::uint32_t v = 0;
        if (c >= 'a' && c <= 'z')
            v = static_cast<std::uint32_t>(c - 'a');
        else if (c >= 'A' && c <= 'Z')
            v = static_cast<std::uint32_t>(c - 'A');
        else if (c >= '2' && c <= '7')
            v = static_cast<std::uint32_t>(c - '2' + 26);
        else
            return std::nullopt;
        // No more than 12 bits are pending here, so keeping 16 loses nothing. Decoding 74: 31,
        // then 31<<5|28 = 1020 with 10 bits, giving the byte 1020>>2 = 255 with two bits left
        // over.
        acc = ((acc << 5) | v) & 0xFFFF;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // Fewer than eight bits left over at the end are dropped, not emitted.
    return out;
}

}  // namespace qm::totp
