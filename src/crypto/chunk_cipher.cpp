/*
 * Seals and opens chunks with one reusable OpenSSL context, or with libsodium when there is none.
 * start derives the HChaCha20 subkey, initialises the context and reports whether OpenSSL will do
 * the work, and seal and open pick their path from that answer.
 */
#include "crypto/chunk_cipher.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <climits>
#include <cstring>
#include <utility>

namespace qm::crypto {

namespace {
EVP_CIPHER_CTX* as_ctx(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }
}  // namespace

// A failed EVP_CIPHER_CTX_new also leaves ctx_ null, so such an object quietly uses libsodium.
ChunkCipher::ChunkCipher(Engine engine) : ctx_(engine == Engine::OpenSsl ? EVP_CIPHER_CTX_new() : nullptr) {}

ChunkCipher::~ChunkCipher() { EVP_CIPHER_CTX_free(as_ctx(ctx_)); }

ChunkCipher::ChunkCipher(ChunkCipher&& o) noexcept : ctx_(std::exchange(o.ctx_, nullptr)) {}

bool ChunkCipher::start(bool encrypt, const ChunkNonce& nonce, const Key32& key) {
    if (!ctx_) return false;
    // XChaCha20: the first 16 nonce bytes derive the key of a ChaCha20 whose
    // 12-byte nonce is four zeros and the last 8 bytes.
    Key32 subkey;
    crypto_core_hchacha20(subkey.data(), nonce.data(), key.data(), nullptr);
    // E.g. nonce bytes 16 to 23 become iv bytes 4 to 11; iv bytes 0 to 3 stay zero.
    std::uint8_t iv[12] = {};
    std::memcpy(iv + 4, nonce.data() + 16, 8);
    return EVP_CipherInit_ex(as_ctx(ctx_), EVP_chacha20_poly1305(), nullptr, subkey.data(), iv, encrypt ? 1 : 0) == 1;
}

bool ChunkCipher::seal(std::uint8_t* out, std::span<const std::uint8_t> plain, std::span<const std::uint8_t> ad,
                       const ChunkNonce& nonce, const Key32& key) {
    // EVP lengths are int, hence the limit, which holds for the libsodium path as well.
    if (plain.size() > INT_MAX || ad.size() > INT_MAX) return false;
    if (!start(true, nonce, key)) {
        unsigned long long n = 0;
        return crypto_aead_xchacha20poly1305_ietf_encrypt(out, &n, plain.data(), plain.size(), ad.data(), ad.size(),
                                                          nullptr, nonce.data(), key.data()) == 0;
    }
    auto* ctx = as_ctx(ctx_);
    int n = 0;
    // Additional data goes in with a null output buffer, before any text.
    if (EVP_EncryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) != 1) return false;
    if (!plain.empty() &&
        EVP_EncryptUpdate(ctx, out, &n, plain.data(), static_cast<int>(plain.size())) != 1)
        return false;
    // The tag is then fetched into the bytes that follow the ciphertext.
    if (EVP_EncryptFinal_ex(ctx, out + plain.size(), &n) != 1) return false;
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagBytes, out + plain.size()) == 1;
}

bool ChunkCipher::open(std::uint8_t* out, std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> ad,
                       const ChunkNonce& nonce, const Key32& key) {
    // A chunk shorter than a tag cannot authenticate; an empty plaintext seals to just the tag.
    if (sealed.size() < kTagBytes || sealed.size() > INT_MAX || ad.size() > INT_MAX) return false;
    const std::size_t len = sealed.size() - kTagBytes;
    // The tag is needed after the text is deciphered, perhaps over it.
    std::uint8_t tag[kTagBytes];
    std::memcpy(tag, sealed.data() + len, kTagBytes);
    auto* ctx = as_ctx(ctx_);
    int n = 0;
    unsigned long long m = 0;
    // On the OpenSSL path the expected tag is set after deciphering and checked by the final step;
    // libsodium takes the whole sealed chunk, tag included.
    bool ok = start(false, nonce, key)
                  ? EVP_DecryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) == 1 &&
                        (len == 0 || EVP_DecryptUpdate(ctx, out, &n, sealed.data(), static_cast<int>(len)) == 1) &&
                        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagBytes, tag) == 1 &&
                        EVP_DecryptFinal_ex(ctx, out + len, &n) == 1
                  : crypto_aead_xchacha20poly1305_ietf_decrypt(out, &m, nullptr, sealed.data(), sealed.size(),
                                                               ad.data(), ad.size(), nonce.data(), key.data()) == 0;
    // OpenSSL deciphers before it checks: text that fails is never handed out.
    if (!ok && len > 0) sodium_memzero(out, len);
    return ok;
}

}  // namespace qm::crypto
