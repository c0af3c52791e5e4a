/*
 * Hex, Base64 through libsodium, SHA-256 through an OpenSSL digest context reused across finishes,
 * and random version-4 identifiers. Digest failures abort, since those functions have no error to
 * return.
 */
#include "crypto/encoding.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/random.hpp"

namespace qm::crypto {

namespace {
[[noreturn]] void digest_fault() {
    std::fputs("quillmere: SHA-256 unavailable\n", stderr);
    std::abort();
}
}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // E.g. byte 0xA7 gives "a7": the high nibble indexes the first digit.
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string random_hex(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    platform::random_bytes(b.data(), n);
    return hex_lower(b);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    platform::ensure_sodium();
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    // The encoded length counts a terminating NUL, which the string would otherwise keep as its
    // last character.
    out.pop_back();  // the terminating NUL
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    platform::ensure_sodium();
    // Every 4 characters decode to at most 3 bytes; e.g. 8 characters get a 9-byte buffer.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // With no characters to ignore, any character outside the alphabet ends decoding there and
    // leaves end short of the text, which is refused like an outright error.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) digest_fault();
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

Sha256::Sha256(Sha256&& o) noexcept : ctx_(std::exchange(o.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& o) noexcept {
    if (this != &o) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
        ctx_ = std::exchange(o.ctx_, nullptr);
    }
    return *this;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) != 1) digest_fault();
}

Digest32 Sha256::finish() {
    Digest32 d{};
    unsigned int len = 0;
    auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
    // Re-initialising after the final step is what lets the same context hash the next input.
    if (EVP_DigestFinal_ex(ctx, d.data(), &len) != 1 || len != d.size() ||
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
        digest_fault();
    return d;
}

Digest32 sha256(std::span<const std::uint8_t> bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish();
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex_lower(sha256(bytes)); }

std::string new_id() {
    std::uint8_t b[16];
    platform::random_bytes(b, sizeof b);
    // The high nibble of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
    // the variant.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    const std::string h = hex_lower(b);
    // The 32 hex digits are split 8-4-4-4-12 by four hyphens, giving 36 characters.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace qm::crypto
