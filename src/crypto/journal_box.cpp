/*
 * Seals values to an X25519 key pair and opens them again. Sealing draws an ephemeral key pair and
 * computes the shared secret with the recipient's public key. That secret is hashed with a fixed
 * prefix and both public keys into a one-time key, and the ephemeral public key goes in front of
 * the sealed value. Opening reads that key back from the first 32 bytes and repeats the derivation
 * with the private key. The journal private key itself arrives Base64-encoded and sealed under the
 * master key.
 */
#include "crypto/journal_box.hpp"

#include <sodium.h>

#include <cstring>

#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"

namespace qm::crypto {

namespace {

constexpr std::string_view kBoxKeyPrefix = "quillmere-journal";

// The X25519 shared secret; fails for a point of small order (an all-zero result).
Result<Key32, CryptoError> shared_secret(const Key32& private_key, std::span<const std::uint8_t, 32> other_public) {
    Key32 shared;
    if (crypto_scalarmult(shared.data(), private_key.data(), other_public.data()) != 0) return Err(CryptoError::auth());
    return shared;
}

// Both public keys enter the hash, so the key belongs to this exact ephemeral and recipient pair.
// The input sits in SecretBytes because it holds the shared secret, and the digest is wiped once
// copied into the key.
Key32 journal_box_key(const Key32& shared, const PublicKey32& ephemeral_public, const PublicKey32& recipient_public) {
    SecretBytes input;
    input.reserve(kBoxKeyPrefix.size() + 96);
    input.insert(input.end(), kBoxKeyPrefix.begin(), kBoxKeyPrefix.end());
    input.insert(input.end(), shared.data(), shared.data() + 32);
    input.insert(input.end(), ephemeral_public.begin(), ephemeral_public.end());
    input.insert(input.end(), recipient_public.begin(), recipient_public.end());
    Digest32 digest = sha256(input);
    Key32 key{std::span<const std::uint8_t, 32>(digest)};
    sodium_memzero(digest.data(), digest.size());
    return key;
}

}  // namespace

Result<Key32, CryptoError> open_journal_private(std::string_view log_priv_wrapped, const Key32& master) {
    auto sealed = base64_decode(log_priv_wrapped);
    // Text that is not Base64 is reported as Meta, like a wrong-sized key, not as Auth.
    if (!sealed) return Err(CryptoError::meta());
    auto plain = open_sealed(master, *sealed, kLabelJournalPrivate);
    if (!plain) return Err(std::move(plain).error());
    // Opens, so it is ours, but holds no key: damaged, not foreign.
    if (plain->size() != 32) return Err(CryptoError::meta());
    return Key32{std::span<const std::uint8_t, 32>(plain->data(), 32)};
}

PublicKey32 x25519_public(const Key32& private_key) {
    PublicKey32 pub{};
    crypto_scalarmult_base(pub.data(), private_key.data());
    return pub;
}

Result<SecretBytes, CryptoError> open_journal_box(const Key32& private_key, const PublicKey32& public_key,
                                                  std::span<const std::uint8_t> box, std::string_view label) {
    // Checking the size first keeps first<32>() and subspan(32) inside the box; a box of exactly
    // 72 bytes leaves nothing but the ephemeral key and the sealing overhead.
    if (box.size() < kJournalBoxOverhead) return Err(CryptoError::auth());
    PublicKey32 ephemeral{};
    std::memcpy(ephemeral.data(), box.data(), ephemeral.size());
    // A small-order ephemeral key in the box fails here as Auth, the same as a forged box.
    auto shared = shared_secret(private_key, box.first<32>());
    if (!shared) return Err(std::move(shared).error());
    const Key32 key = journal_box_key(*shared, ephemeral, public_key);
    // The label and both keys must match the sealing side, or this fails.
    return open_sealed(key, box.subspan(32), label);
}

Result<std::vector<std::uint8_t>, CryptoError> seal_journal_box(const PublicKey32& recipient,
                                                                std::span<const std::uint8_t> plaintext,
                                                                std::string_view label) {
    Key32 ephemeral_private;
    platform::random_bytes(ephemeral_private.data(), ephemeral_private.size());
    const PublicKey32 ephemeral_public = x25519_public(ephemeral_private);
    auto shared = shared_secret(ephemeral_private, recipient);
    if (!shared) return Err(std::move(shared).error());
    const Key32 key = journal_box_key(*shared, ephemeral_public, recipient);
    // The ephemeral public key goes first, where open_journal_box takes it from.
    std::vector<std::uint8_t> box(ephemeral_public.begin(), ephemeral_public.end());
    const auto sealed = seal(key, plaintext, label);
    box.insert(box.end(), sealed.begin(), sealed.end());
    return box;
}

}  // namespace qm::crypto
