// The chunk cipher must give libsodium's XChaCha20-Poly1305 bytes exactly:
// files written before and after it read back either way. A chunk that does
// not authenticate hands out no deciphered byte.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "crypto/chunk_cipher.hpp"

namespace qm::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Same length and seed always give the same bytes, so a failing case replays identically.
Bytes noise(std::size_t n, unsigned seed) {
    Bytes b(n);
    std::mt19937 rng(seed);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Inputs for one seal: a fresh random key and nonce for each instance, 32 fixed bytes of
// associated data, and a plaintext seeded by its own length.
struct Inputs {
    Key32 key;
    ChunkNonce nonce{};
    Bytes ad = noise(32, 9);
    Bytes plain;
    explicit Inputs(std::size_t len) : plain(noise(len, static_cast<unsigned>(len))) {
        randombytes_buf(key.data(), key.size());
        randombytes_buf(nonce.data(), nonce.size());
    }
    // This is the reference result straight from libsodium: ciphertext followed by the tag, hence
    // kTagBytes extra. The nullptr is the unused secret-nonce argument.
    Bytes libsodium_sealed() const {
        Bytes out(plain.size() + kTagBytes);
        unsigned long long n = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &n, plain.data(), plain.size(), ad.data(), ad.size(),
                                                   nullptr, nonce.data(), key.data());
        return out;
    }
};

// Lengths around the cipher's 64-byte blocks and the Poly1305 16-byte padding,
// and a whole chunk.
constexpr std::size_t kLengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 1000, 4096 + 3, 1 << 20};

// Every case runs on both back ends, so they must agree with libsodium and with each other.
constexpr ChunkCipher::Engine kEngines[] = {ChunkCipher::Engine::OpenSsl, ChunkCipher::Engine::Libsodium};

const char* engine_name(ChunkCipher::Engine e) {
    return e == ChunkCipher::Engine::OpenSsl ? "OpenSSL" : "libsodium";
}

TEST(ChunkCipher, SealsAndOpensAsLibsodiumDoes) {
    for (auto engine : kEngines)
    for (std::size_t len : kLengths) {
        // The trace names engine and length, so a failure points at the exact pair.
        SCOPED_TRACE(testing::Message() << engine_name(engine) << ", " << len << " bytes");
        ChunkCipher cipher(engine);
        const Inputs in(len);
        const Bytes expected = in.libsodium_sealed();

        Bytes sealed(len + kTagBytes);
        ASSERT_TRUE(cipher.seal(sealed.data(), in.plain, in.ad, in.nonce, in.key));
        // Byte-for-byte equality with libsodium is what lets a file sealed by one engine open with
        // the other.
        EXPECT_TRUE(sealed == expected);

        Bytes opened(len);
        ASSERT_TRUE(cipher.open(opened.data(), expected, in.ad, in.nonce, in.key));
        EXPECT_TRUE(opened == in.plain);

        // Opening in place: the output overwrites the ciphertext it is reading. The plaintext
        // occupies the first len bytes and the tag space after it is ignored.
        Bytes in_place = expected;  // opened over its own ciphertext
        ASSERT_TRUE(cipher.open(in_place.data(), in_place, in.ad, in.nonce, in.key));
        EXPECT_TRUE(std::equal(in.plain.begin(), in.plain.end(), in_place.begin()));
    }
}

TEST(ChunkCipher, AnythingAlteredIsRefusedAndNothingHandedOut) {
    // Each case changes one thing after a sound seal: either the sealed bytes themselves or what
    // the opener is given.
    struct Case {
        const char* what;
        std::function<void(Inputs&, Bytes& sealed)> alter;
    };
    const Case cases[] = {
        {"a byte of text", [](Inputs&, Bytes& s) { s[3] ^= 1; }},
        {"a byte of the tag", [](Inputs&, Bytes& s) { s.back() ^= 0x80; }},
        {"the associated data", [](Inputs& in, Bytes&) { in.ad[0] ^= 1; }},
        {"the nonce's subkey part", [](Inputs& in, Bytes&) { in.nonce[2] ^= 1; }},
        {"the nonce's counter part", [](Inputs& in, Bytes&) { in.nonce[23] ^= 1; }},
        {"the key", [](Inputs& in, Bytes&) { in.key[31] ^= 1; }},
        {"cut short", [](Inputs&, Bytes& s) { s.resize(s.size() - 1); }},
    };
    for (auto engine : kEngines)
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << engine_name(engine) << ", " << c.what);
        ChunkCipher cipher(engine);
        Inputs in(4096);
        Bytes sealed = in.libsodium_sealed();
        c.alter(in, sealed);
        // The output is prefilled with 0xAA, so zeros afterwards prove that the failed open
        // cleared what it had written.
        Bytes out(sealed.size(), 0xAA);
        EXPECT_FALSE(cipher.open(out.data(), sealed, in.ad, in.nonce, in.key));
        // An open writes sealed size minus the tag. For "cut short" that is 4096 + 16 - 1 - 16 =
        // 4095 bytes, all of which must now be zero.
        const std::size_t written = sealed.size() >= kTagBytes ? sealed.size() - kTagBytes : 0;
        EXPECT_TRUE(std::all_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written),
                                [](std::uint8_t b) { return b == 0; }))
            << "deciphered bytes of a forged chunk were left in the buffer";
        // The same cipher still opens a sound chunk afterwards.
        Inputs sound(100);
        Bytes back(100);
        // The cipher still opens a sound chunk after a refusal, so a failure leaves no state that
        // spoils later calls.
        EXPECT_TRUE(cipher.open(back.data(), sound.libsodium_sealed(), sound.ad, sound.nonce, sound.key));
    }

    // An empty plaintext seals to a lone tag. One byte less than a tag must be refused.
    const Inputs in(0);
    const Bytes sealed = in.libsodium_sealed();
    Bytes out(1);
    for (auto engine : kEngines)
        EXPECT_FALSE(ChunkCipher(engine).open(out.data(), std::span(sealed).first(kTagBytes - 1), in.ad, in.nonce,
                                              in.key))
            << engine_name(engine) << ": shorter than a tag";
}

}  // namespace
}  // namespace qm::crypto
