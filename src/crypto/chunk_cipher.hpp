#pragma once
// XChaCha20-Poly1305 (IETF) for the bulk chunks of protected files. Same
// construction and bytes as libsodium's: the HChaCha20 subkey from libsodium,
// the ChaCha20-Poly1305 pass from OpenSSL, whose vector code runs several
// times faster on large chunks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/secret.hpp"
#include "crypto/seal.hpp"

namespace qm::crypto {

using ChunkNonce = std::array<std::uint8_t, kNonceBytes>;

class ChunkCipher {
public:
    // Libsodium alone also serves when OpenSSL refuses the cipher (a
    // restricted provider): the bytes are the same either way.
    enum class Engine { OpenSsl, Libsodium };
    explicit ChunkCipher(Engine engine = Engine::OpenSsl);
    ~ChunkCipher();
    ChunkCipher(ChunkCipher&& o) noexcept;
    ChunkCipher& operator=(ChunkCipher&&) = delete;
    ChunkCipher(const ChunkCipher&) = delete;

    // Writes plain.size() + kTagBytes bytes (ciphertext ‖ tag) to `out`.
    bool seal(std::uint8_t* out, std::span<const std::uint8_t> plain, std::span<const std::uint8_t> ad,
              const ChunkNonce& nonce, const Key32& key);
    // Writes sealed.size() - kTagBytes bytes to `out` (which may be
    // sealed.data()) only when the chunk authenticates; otherwise false with
    // `out` zeroed.
    bool open(std::uint8_t* out, std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> ad,
              const ChunkNonce& nonce, const Key32& key);

private:
    bool start(bool encrypt, const ChunkNonce& nonce, const Key32& key);
    void* ctx_;  // EVP_CIPHER_CTX; none: libsodium does the work
};

}  // namespace qm::crypto
