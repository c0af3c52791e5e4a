/*
 * Seals byte strings with XChaCha20-Poly1305 and opens them again. The label overloads pass the
 * label's bytes as associated data to the `_ad` variants, so a value opens only under the same key
 * and label. Padded records put a 4-byte little-endian length before the payload and fill with
 * zeros up to a fixed size. Wrapped keys are sealed values whose plaintext must be exactly 32
 * bytes.
 */
#include "crypto/seal.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/encoding.hpp"
#include "platform/random.hpp"

namespace qm::crypto {

namespace {

// Reached only when encryption itself reports failure, which lets seal and seal_ad return a plain
// vector instead of a Result.
[[noreturn]] void cipher_fault() {
    std::fputs("quillmere: chiffrement XChaCha20-Poly1305\n", stderr);
    std::abort();
}

// Reads back the byte stores in seal_padded: bytes 01 00 00 00 give 1, and bytes 00 01 00 00 give
// 256.
std::uint32_t read_u32_le(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

std::vector<std::uint8_t> seal_ad(const Key32& key, std::span<const std::uint8_t> plaintext,
                                  std::span<const std::uint8_t> ad) {
    // Sized for nonce, ciphertext and tag, so a 10-byte plaintext gives 50 bytes. The nonce is
    // written first, and the cipher writes the ciphertext and tag after it.
    std::vector<std::uint8_t> out(plaintext.size() + kSealOverhead);
    platform::random_bytes(out.data(), kNonceBytes);
    unsigned long long clen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kNonceBytes, &clen, plaintext.data(),
                                                   plaintext.size(), ad.data(), ad.size(), nullptr,
                                                   out.data(), key.data()) != 0)
        cipher_fault();
    return out;
}

std::vector<std::uint8_t> seal(const Key32& key, std::span<const std::uint8_t> plaintext, std::string_view label) {
    return seal_ad(key, plaintext, label_bytes(label));
}

Result<SecretBytes, CryptoError> open_sealed_ad(const Key32& key, std::span<const std::uint8_t> sealed,
                                                std::span<const std::uint8_t> ad) {
    // A value shorter than 40 bytes cannot hold a nonce and a tag. It is refused here, before the
    // subtractions below could wrap.
    if (sealed.size() < kSealOverhead) return Err(CryptoError::auth());
    platform::ensure_sodium();
    SecretBytes plain(sealed.size() - kSealOverhead);
    unsigned long long plen = 0;
    // Everything after the nonce (ciphertext and tag together) goes to the cipher, which checks
    // the tag before any plaintext is returned. A mismatch gives the same Auth error as a short
    // value.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plen, nullptr, sealed.data() + kNonceBytes,
                                                   sealed.size() - kNonceBytes, ad.data(), ad.size(),
                                                   sealed.data(), key.data()) != 0)
        return Err(CryptoError::auth());
    return plain;
}

Result<SecretBytes, CryptoError> open_sealed(const Key32& key, std::span<const std::uint8_t> sealed,
                                             std::string_view label) {
    return open_sealed_ad(key, sealed, label_bytes(label));
}

Result<Key32, CryptoError> open_wrapped_key_ad(const Key32& key, std::span<const std::uint8_t> sealed,
                                               std::span<const std::uint8_t> ad) {
    auto plain = open_sealed_ad(key, sealed, ad);
    if (!plain) return Err(std::move(plain).error());
    if (plain->size() != Key32::size()) return Err(CryptoError::auth());
    return Key32(std::span<const std::uint8_t, 32>(plain->data(), 32));
}

Result<Key32, CryptoError> open_wrapped_key(const Key32& key, std::span<const std::uint8_t> sealed,
                                            std::string_view label) {
    return open_wrapped_key_ad(key, sealed, label_bytes(label));
}

Result<std::vector<std::uint8_t>, CryptoError> seal_padded(const Key32& key, std::string_view label,
                                                           std::span<const std::uint8_t> payload,
                                                           std::size_t record_size) {
    // Four bytes go to the length field: a record_size of 1024 leaves a 984-byte plaintext and a
    // payload of at most 980 bytes. The first test keeps the subtraction in the second from
    // wrapping.
    if (record_size < kSealOverhead + 4 || payload.size() > record_size - kSealOverhead - 4)
        return Err(CryptoError::other(kCapacityText));
    // Zero-filled, so every byte after the payload is zero. seal then adds 40 bytes, which makes
    // the result exactly record_size.
    SecretBytes plain(record_size - kSealOverhead, 0);
    const auto len = static_cast<std::uint32_t>(payload.size());
    plain[0] = static_cast<std::uint8_t>(len);
    plain[1] = static_cast<std::uint8_t>(len >> 8);
    plain[2] = static_cast<std::uint8_t>(len >> 16);
    plain[3] = static_cast<std::uint8_t>(len >> 24);
    if (!payload.empty()) std::memcpy(plain.data() + 4, payload.data(), payload.size());
    return seal(key, plain, label);
}

Result<SecretBytes, CryptoError> open_padded(const Key32& key, std::string_view label,
                                             std::span<const std::uint8_t> record) {
    auto plain = open_sealed(key, record, label);
    if (!plain) return Err(std::move(plain).error());
    // The record authenticated but is too short for its length field, or its length runs past the
    // bytes that follow. Both cases give Meta, not Auth.
    if (plain->size() < 4) return Err(CryptoError::meta());
    const std::uint64_t len = read_u32_le(plain->data());
    if (plain->size() - 4 < len) return Err(CryptoError::meta());
    return SecretBytes(plain->begin() + 4, plain->begin() + 4 + static_cast<std::ptrdiff_t>(len));
}

Key32 store_subkey(std::string_view region, const Key32& master) {
    platform::ensure_sodium();
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    crypto_hash_sha256_update(&st, label_bytes("quillmere-store:").data(), 16);
    crypto_hash_sha256_update(&st, label_bytes(region).data(), region.size());
    crypto_hash_sha256_update(&st, master.data(), master.size());
    Key32 out;
    crypto_hash_sha256_final(&st, out.data());
    sodium_memzero(&st, sizeof st);
    return out;
}

Key32 random_key() {
    Key32 k;
    platform::random_bytes(k.data(), k.size());
    return k;
}

std::string random_envelope() {
    const Key32 throwaway = random_key();
    // Thirty-two zero bytes plus the 40-byte overhead give a 72-byte sealed value. The key is
    // dropped on return, so nothing can open it.
    const std::uint8_t zeros[32] = {};
    return base64_encode(seal(throwaway, zeros, "x"));
}

}  // namespace qm::crypto
