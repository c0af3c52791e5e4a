/*
 * Tests the sealing layer, in which a 32-byte key and a text label (bound as associated data)
 * encrypt a payload into nonce ‖ ciphertext ‖ tag. They also cover its padded variant, whose
 * plaintext is a 4-byte length, the payload and fill up to a fixed record size, and the subkeys
 * derived per store region. The hex, id, base64 and envelope helpers are checked too, along with
 * Argon2id key derivation and its parameter checks. Fixed keys and hex-decoded vectors drive
 * known-answer checks, and bit flips and length cases show how each failure is reported.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <string>
#include <vector>

#include "crypto/encoding.hpp"
#include "crypto/kdf.hpp"
#include "crypto/seal.hpp"

namespace qm::crypto {
namespace {

// Decodes through libsodium into a buffer sized for half the characters, then trims it to the
// decoded length; bad hex fails the enclosing test through EXPECT_EQ rather than throwing.
std::vector<std::uint8_t> unhex(std::string_view h) {
    std::vector<std::uint8_t> out(h.size() / 2);
    std::size_t len = 0;
    EXPECT_EQ(sodium_hex2bin(out.data(), out.size(), h.data(), h.size(), nullptr, &len, nullptr), 0);
    out.resize(len);
    return out;
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Byte i is fill + i, wrapping through the cast: key_of(0x80) gives 80 81 … 9f, and key_of(9)
// gives 09 … 28.
Key32 key_of(std::uint8_t fill) {
    Key32 k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(fill + i);
    return k;
}

// Keys are compared as hex strings so a mismatch prints readably.
std::string hex_of(const Key32& k) { return hex_lower(k.span()); }

// Known answer from the IETF XChaCha draft, appendix A.3.1: checks that the
// primitive under `seal` is the IETF XChaCha20-Poly1305 with the label as AD
// and the nonce ‖ ciphertext ‖ tag layout.
TEST(Seal, OpensTheIetfXChaChaVector) {
    const Key32 key = key_of(0x80);
    const auto nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
    const auto aad = unhex("50515253c0c1c2c3c4c5c6c7");
    const std::string plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
        "sunscreen would be it.";
    const auto ct_tag = unhex(
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
        "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
        "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
        "21f9664c97637da9768812f615c68b13b52e"
        "c0875924c1c7987947deafd8780acf49");
    // Builds the 24-byte nonce followed by ciphertext and 16-byte tag, the layout open_sealed_ad
    // expects.
    std::vector<std::uint8_t> sealed = nonce;
    sealed.insert(sealed.end(), ct_tag.begin(), ct_tag.end());

    auto opened = open_sealed_ad(key, sealed, aad);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    EXPECT_EQ(std::string(opened->begin(), opened->end()), plaintext);

    // Our own seal of the same text opens under the same AD and has the same length.
    auto ours = seal_ad(key, bytes(plaintext), aad);
    // Only the length can match, because our seal draws its own nonce.
    EXPECT_EQ(ours.size(), sealed.size());
    EXPECT_TRUE(open_sealed_ad(key, ours, aad).ok());
}

TEST(Seal, RoundTripsAndUsesAFreshNonce) {
    const Key32 key = key_of(1);
    for (std::size_t n : {0u, 1u, 32u, 1000u}) {
        const std::vector<std::uint8_t> pt(n, 0x5a);
        const auto a = seal(key, pt, "quillmere:slot:key");
        const auto b = seal(key, pt, "quillmere:slot:key");
        // The 40 bytes of overhead are a 24-byte nonce plus a 16-byte tag, so even n = 0 yields 40
        // bytes, and two seals of the same input still differ.
        ASSERT_EQ(a.size(), n + 40);
        EXPECT_NE(a, b);
        auto back = open_sealed(key, a, "quillmere:slot:key");
        ASSERT_TRUE(back.ok());
        EXPECT_TRUE(std::equal(back->begin(), back->end(), pt.begin(), pt.end()));
    }
}

TEST(Seal, EveryDamageIsAuth) {
    const Key32 key = key_of(1);
    const auto sealed = seal(key, bytes("secret record"), "quillmere:slot:key");
    auto expect_auth = [&](const Key32& k, const std::vector<std::uint8_t>& v, std::string_view label,
                           const std::string& what) {
        auto r = open_sealed(k, v, label);
        ASSERT_FALSE(r.ok()) << what;
        EXPECT_EQ(r.error(), CryptoError::auth()) << what;
    };
    // The label is authenticated, so changing one character fails exactly as a wrong key does.
    expect_auth(key, sealed, "quillmere:slot:kez", "label differs in one character");
    expect_auth(key_of(2), sealed, "quillmere:slot:key", "other key");
    // Anything shorter than the 40-byte minimum, empty included, is reported as auth rather than
    // as a separate length error.
    expect_auth(key, std::vector<std::uint8_t>(39, 0), "quillmere:slot:key", "39 bytes");
    expect_auth(key, {}, "quillmere:slot:key", "empty");
    // Flips every bit of the record in turn, covering nonce, ciphertext and tag alike: "secret
    // record" is 13 bytes, giving 53 sealed bytes and 424 cases.
    for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        auto v = sealed;
        v[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        expect_auth(key, v, "quillmere:slot:key", "bit " + std::to_string(bit));
    }
}

TEST(Seal, WrappedKeyMustBe32Bytes) {
    const Key32 key = key_of(1);
    const Key32 inner = key_of(50);
    auto env = seal(key, inner.span(), "quillmere:slot:key");
    // kSealOverhead is the same 40 bytes, so a wrapped key is 72 bytes.
    EXPECT_EQ(env.size(), kSealOverhead + 32);
    auto back = open_wrapped_key(key, env, "quillmere:slot:key");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(hex_of(*back), hex_of(inner));
    // Payloads of 31, 33 or 0 bytes decrypt fine but are refused by open_wrapped_key with the auth
    // error, so a bad length gives no extra signal.
    for (std::size_t n : {31u, 33u, 0u}) {
        auto r = open_wrapped_key(key, seal(key, std::vector<std::uint8_t>(n, 7), "l"), "l");
        ASSERT_FALSE(r.ok()) << n;
        EXPECT_EQ(r.error(), CryptoError::auth()) << n;
    }
}

TEST(SealPadded, CapacityEdges) {
    const Key32 key = key_of(3);
    constexpr std::size_t N = 65536;
    // A capacity of N leaves N − 44 payload bytes: 40 for the seal and 4 for the length prefix.
    // One byte more (N − 43) gives the capacity error of kind Other.
    auto fits = seal_padded(key, "quillmere:store:index:0", std::vector<std::uint8_t>(N - 44, 0xab), N);
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(fits->size(), N);
    auto back = open_padded(key, "quillmere:store:index:0", *fits);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->size(), N - 44);

    auto over = seal_padded(key, "quillmere:store:index:0", std::vector<std::uint8_t>(N - 43, 0xab), N);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().text(), "Capacité du coffre atteinte (trop d'éléments ou journal trop long).");
    EXPECT_EQ(over.error().kind(), CryptoError::Kind::Other);

    // An empty payload in a 100-byte record seals 60 zero bytes: a zero length prefix followed by
    // zero fill.
    auto empty = seal_padded(key, "l", {}, 100);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->size(), 100u);
    auto plain = open_sealed(key, *empty, "l");
    ASSERT_TRUE(plain.ok());
    ASSERT_EQ(plain->size(), 60u);
    for (auto b : *plain) EXPECT_EQ(b, 0);
    auto payload = open_padded(key, "l", *empty);
    ASSERT_TRUE(payload.ok());
    EXPECT_TRUE(payload->empty());

    // A capacity of 43 is below the 44-byte minimum, even for an empty payload.
    EXPECT_FALSE(seal_padded(key, "l", {}, 43).ok());
}

TEST(SealPadded, LengthErrorsAreMetaAndDamageIsAuth) {
    const Key32 key = key_of(3);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> plaintext;
        CryptoError expected;
    };
    // The first four bytes are a little-endian length; here the prefix claims 10 bytes while only
    // 8 follow.
    std::vector<std::uint8_t> says10 = {10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::uint8_t> huge = {0xff, 0xff, 0xff, 0xff, 1};
    const Case cases[] = {
        {"length 10 with 8 bytes", says10, CryptoError::meta()},
        {"plaintext under 4 bytes", {1, 0, 0}, CryptoError::meta()},
        {"length 2^32-1", huge, CryptoError::meta()},
    };
    for (const auto& c : cases) {
        // Plain seal is used so that open_padded meets prefixes that seal_padded would never
        // write; each is reported as meta, not auth.
        auto r = open_padded(key, "l", seal(key, c.plaintext, "l"));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.expected) << c.name;
    }
    auto rec = *seal_padded(key, "l", bytes("abc"), 200);
    auto wrong_label = open_padded(key, "m", rec);
    ASSERT_FALSE(wrong_label.ok());
    EXPECT_EQ(wrong_label.error(), CryptoError::auth());
    // The fill after the payload is not inspected, nor the record size.
    auto exact = open_padded(key, "l", seal(key, std::vector<std::uint8_t>{3, 0, 0, 0, 'a', 'b', 'c', 9, 9}, "l"));
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(std::string(exact->begin(), exact->end()), "abc");
}

// Known answers from Python's hashlib (checked with coreutils' sha256sum):
//   sha256(b"quillmere-store:" + region + bytes(range(9, 41)))
TEST(StoreSubkey, MatchesKnownAnswers) {
    // key_of(9) is the range(9, 41) in the comment above.
    const Key32 master = key_of(9);
    EXPECT_EQ(hex_of(store_subkey("index", master)),
              "d9908b085f91d54ace90ebe536e4d5de8ecbddaaafc13cb3131009e343d2ccee");
    EXPECT_EQ(hex_of(store_subkey("journal", master)),
              "7b0db6aeae1ecbde141274651c1cc04b4d75066e5f20ddf09f2779498037ad2b");
}

TEST(Encoding, HexShaIdAndEnvelope) {
    const std::uint8_t b[] = {0x00, 0xab, 0xff};
    EXPECT_EQ(hex_lower(b), "00abff");
    EXPECT_EQ(sha256_hex(bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two hex digits per random byte.
    EXPECT_EQ(random_hex(6).size(), 12u);

    std::set<std::string> seen;
    // Checks the UUID version 4 text form: dashes at 8, 13, 18 and 23, the version digit 4 at 14,
    // the variant digit from 8, 9, a or b at 19, and lowercase hex elsewhere. All 200 ids must be
    // distinct.
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_id();
        ASSERT_EQ(id.size(), 36u) << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        for (std::size_t i2 : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i2], '-') << id;
        for (std::size_t i2 = 0; i2 < id.size(); ++i2)
            if (id[i2] != '-') {
                EXPECT_NE(std::string("0123456789abcdef").find(id[i2]), std::string::npos) << id;
            }
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);

    const std::string env = random_envelope();
    // 72 random bytes encode to 96 base64 characters (72 / 3 × 4).
    EXPECT_EQ(env.size(), 96u);
    auto raw = base64_decode(env);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->size(), 72u);
    EXPECT_NE(env, random_envelope());

    EXPECT_EQ(base64_encode(bytes("ab")), "YWI=");
    // Decoding rejects missing padding and embedded spaces.
    EXPECT_FALSE(base64_decode("YWI").has_value());
    EXPECT_FALSE(base64_decode("YW I=").has_value());
}

// Argon2id known answers from Debian's reference `argon2` tool, e.g.
//   echo -n "correct horse battery" | argon2 quillmere-salt16 -id -t 3 -k 256 -p 4 -l 32 -r
TEST(DeriveKey, MatchesTheReferenceArgon2Tool) {
    struct Case {
        const char* salt;
        crypto::KdfParams params;
        const char* expected;
    };
    const Case cases[] = {
        {"quillmere-salt16", {256, 3, 1}, "a4539a310c62fffb4f76bfbcfdf34107f8c6605ffa687b9a40551b193b04337b"},
        {"quillmere-salt16", {256, 3, 4}, "8ceffb8ea6dfd0030678b4ef305404fc1ee1153bd525bf4b7fea9c49604bbf2c"},
        {"saltof12byte", {256, 3, 1}, "aec97c480bd3ba6fd80808e500dc46069070cb4a8e2958da6a736627bbb34814"},
    };
    const auto password = bytes("correct horse battery");
    for (const auto& c : cases) {
        auto k = derive_key(password, bytes(c.salt), c.params);
        ASSERT_TRUE(k.ok()) << k.error();
        EXPECT_EQ(hex_of(*k), c.expected) << c.salt << " p=" << c.params.p;
    }
}

TEST(DeriveKey, LibsodiumAndLibargon2GiveTheSameBytes) {
    const auto salt = bytes("quillmere-salt16");
    // Both implementations must agree on every secret, the empty one included, for each parameter
    // set. A second libsodium call checks that the output is deterministic.
    const crypto::KdfParams params[] = {crypto::kTestKdf, {64, 1, 1}, {1024, 3, 1}, {4096, 2, 1}};
    for (const std::string secret : {"", "x", "correct horse battery", "123456"}) {
        for (const auto& p : params) {
            auto fast = derive_key(bytes(secret), salt, p);
            auto portable = detail::derive_key_libargon2(bytes(secret), salt, p);
            ASSERT_TRUE(fast.ok()) << fast.error();
            ASSERT_TRUE(portable.ok()) << portable.error();
            EXPECT_EQ(hex_of(*fast), hex_of(*portable)) << secret << " m=" << p.m_kib << " t=" << p.t;
            EXPECT_EQ(hex_of(*fast), hex_of(*derive_key(bytes(secret), salt, p))) << "not deterministic";
        }
    }
}

// Each case breaks several rules, and the first failing check in order wins: memory, then time,
// then too few threads, too many threads, and salt. For example, {8, 0, 1} with a 7-byte salt
// reports time before salt, and {15, 3, 2} falls below the Argon2 floor of 8 KiB per lane (16 for
// two).
TEST(DeriveKey, ChecksParametersInOrder) {
    const auto salt = bytes("quillmere-salt16");
    struct Case {
        crypto::KdfParams params;
        std::size_t salt_len;
        const char* expected;
    };
    const Case cases[] = {
        {{7, 3, 1}, 16, "memory cost is too small"},
        {{15, 3, 2}, 16, "memory cost is too small"},
        {{0, 0, 0}, 16, "memory cost is too small"},
        {{65536, 0, 1}, 16, "time cost is too small"},
        {{65536, 0, 0}, 16, "time cost is too small"},
        {{65536, 3, 0}, 16, "not enough threads"},
        {{0xFFFFFFFF, 3, 1u << 24}, 16, "too many threads"},
        {{8, 1, 1}, 7, "salt is too short"},
        {{8, 0, 1}, 7, "time cost is too small"},
    };
    for (const auto& c : cases) {
        // The salt is cut to salt_len bytes; 7 is one short of the minimum that the salt check
        // enforces.
        auto r = derive_key(bytes("pw"), std::span(salt).first(c.salt_len), c.params);
        ASSERT_FALSE(r.ok()) << c.expected;
        EXPECT_EQ(r.error(), c.expected) << c.params.m_kib << "/" << c.params.t << "/" << c.params.p;
    }
}

}  // namespace
}  // namespace qm::crypto
