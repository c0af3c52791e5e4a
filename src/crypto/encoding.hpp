#pragma once
// Text forms of bytes: lower-case hexadecimal, standard Base64, SHA-256,
// random identifiers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::crypto {

using Digest32 = std::array<std::uint8_t, 32>;

// Two lower-case hex digits per byte, high nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);
// hex_lower of `n` fresh random bytes (8-, 12-, 16-, 32-digit names).
std::string random_hex(std::size_t n);

// Standard Base64 with "=" fill, and its strict reverse (nullopt if malformed).
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

Digest32 sha256(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// Incremental SHA-256 (OpenSSL, the fast path for bulk data).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& o) noexcept;
    Sha256& operator=(Sha256&& o) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::span<const std::uint8_t> bytes);
    // Finishes the digest; the object then starts over.
    Digest32 finish();

private:
    void* ctx_;  // EVP_MD_CTX
};

// UUID version 4 text of 16 random bytes (36 characters, lower case).
std::string new_id();

}  // namespace qm::crypto
