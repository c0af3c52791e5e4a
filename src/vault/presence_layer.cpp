/*
 * Makes the presence step binding. With a layer, the password and PIN envelopes yield only the
 * layer secret S, and M is sealed under a key that also needs a device secret opened through
 * store::open_user_bound. wrap_presence_layer checks the password, builds a new layer on a copy of
 * the configuration, then reuses set_master_password and refresh_pin to re-wrap for S.
 * unwrap_master_with_presence is the reading side and also accepts the older single-KEK fields.
 */
#include "vault/presence_layer.hpp"

#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "store/user_bound.hpp"
#include "vault/keys.hpp"

namespace qm::vault {
namespace {

constexpr std::string_view kLayerTag = "quillmere-hello-layer";

}  // namespace

// The first argument is the layer secret S on both the writing and the reading side. Argument
// order matters because tagged_sha256 hashes its inputs in sequence.
Key32 presence_layer_key(const Key32& knowledge, std::span<const std::uint8_t> presence_secret) {
    return tagged_sha256(kLayerTag, knowledge, presence_secret);
}

Result<Key32, CryptoError> unwrap_master_with_presence(const VaultConfig& config, const Key32& pending) {
    if (!config.presence_enabled) return Err(CryptoError::other(std::string(kNotEnabledText)));
    if (config.presence_layer) {
        auto secret = store::open_user_bound(config.presence_layer->presence_secret_user_bound);
        // A device secret that will not open is reported as Auth, like a wrong key, while an
        // undecodable master_wrapped is reported as Meta.
        if (!secret) return Err(CryptoError::auth());
        auto wrapped = crypto::base64_decode(config.presence_layer->master_wrapped);
        if (!wrapped) return Err(CryptoError::meta());
        const Key32 layer = presence_layer_key(pending, *secret);
        return crypto::open_wrapped_key(layer, *wrapped, kLabelMasterPresenceLayer);
    }
    if (!config.presence_kek_user_bound || !config.presence_wrapped) return Err(CryptoError::auth());
    auto kek_bytes = store::open_user_bound(*config.presence_kek_user_bound);
    // A KEK of the wrong length is treated as Auth rather than as malformed data.
    if (!kek_bytes || kek_bytes->size() != Key32::size()) return Err(CryptoError::auth());
    const Key32 kek{std::span<const std::uint8_t, 32>(kek_bytes->data(), 32)};
    auto wrapped = crypto::base64_decode(*config.presence_wrapped);
    if (!wrapped) return Err(CryptoError::auth());
    auto candidate = crypto::open_wrapped_key(kek, *wrapped, kLabelMasterPresenceOld);
    if (!candidate) return Err(CryptoError::auth());
    // Compared in constant time; a mismatch zeroes the candidate on return.
    if (!(*candidate == pending)) return Err(CryptoError::auth());
    return std::move(*candidate);
}

Result<void, CryptoError> password_matches_config(const VaultConfig& config, const Key32& master,
                                                  std::string_view password) {
    auto k1 = unwrap_with_password(config, password);
    if (!k1) return Err(std::move(k1).error());
    auto k2 = knowledge_key(config, master);
    if (!k2) return Err(std::move(k2).error());
    // The comparison is between keys, so it works whether X is M or a layer secret.
    if (!(*k1 == *k2)) return Err(CryptoError::auth());
    return {};
}

Result<void, CryptoError> wrap_presence_layer(VaultConfig& config, const Key32& master, std::string_view password,
                                           const platform::Clock& clock) {
    // The password is checked before any random secret or user-bound value is created.
    if (auto ok = password_matches_config(config, master, password); !ok) return ok;
    const Key32 layer_secret = crypto::random_key();
    const Key32 presence_secret = crypto::random_key();
    auto protected_secret = store::bind_to_user(presence_secret.span());
    if (!protected_secret) return Err(CryptoError::other(std::move(protected_secret).error()));

    // Worked on a copy: a failure further down leaves the caller's record as it was.
    VaultConfig changed = config;
    const Key32 layer_key = presence_layer_key(layer_secret, presence_secret.span());
    // Fields in order: S sealed under M, the user-bound device secret H, and M sealed under
    // SHA-256 of the tag, S and H.
    changed.presence_layer = PresenceLayer{
        crypto::base64_encode(crypto::seal(master, layer_secret.span(), kLabelPresenceLayerS)),
        std::move(*protected_secret),
        crypto::base64_encode(crypto::seal(layer_key, master.span(), kLabelMasterPresenceLayer)),
    };
    changed.presence_enabled = true;
    // With the older fields dropped, unwrap_master_with_presence takes the layer path from now on.
    changed.presence_wrapped.reset();
    changed.presence_kek_user_bound.reset();
    // The layer is in place first: both re-wraps take the knowledge key from it.
    if (auto set = set_master_password(changed, master, password); !set) return set;
    // The PIN is rewrapped for S with a new validity window starting at the clock's current time.
    if (auto pin = refresh_pin(changed, master, clock); !pin) return pin;
    config = std::move(changed);
    return {};
}

}  // namespace qm::vault
