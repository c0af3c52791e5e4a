/*
 * Builds and opens the envelopes of a vault's key hierarchy. Typed secrets (password, recovery
 * key, PIN) pass through derive, a salted KDF with the configuration's parameters, and the
 * resulting key opens an envelope sealed with crypto::seal under a fixed label. The slot key S
 * gets parallel envelopes in config.slot so the half header can be opened as well. The setters
 * open everything they need and build every new value before assigning any field, so a failure
 * returns with the configuration as it was. The PIN path adds two tagged_sha256 derivations: k1
 * mixed with a user-bound random secret, and k1 mixed with the device key.
 */
#include "vault/keys.hpp"

#include <fmt/format.h>

#include <optional>

#include "crypto/encoding.hpp"
#include "crypto/kdf.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"
#include "store/user_bound.hpp"
#include "vault/secret_rules.hpp"

namespace qm::vault {
namespace {

using Salt = std::array<std::uint8_t, 16>;

Salt new_salt() {
    Salt s{};
    platform::random_bytes(s);
    return s;
}

// Text that is not valid base64 is reported as a metadata error, not as a failed authentication.
Result<std::vector<std::uint8_t>, CryptoError> decode(std::string_view b64) {
    auto bytes = crypto::base64_decode(b64);
    if (!bytes) return Err(CryptoError::meta());
    return std::move(*bytes);
}

std::string b64(std::span<const std::uint8_t> bytes) { return crypto::base64_encode(bytes); }

std::string seal_b64(const Key32& key, const Key32& value, std::string_view label) {
    return b64(crypto::seal(key, value.span(), label));
}

// KDF failures are wrapped as CryptoError::other so callers deal with a single error type.
Result<Key32, CryptoError> derive(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                                  const crypto::KdfParams& kdf) {
    auto k = crypto::derive_key(secret, salt, kdf);
    if (!k) return Err(CryptoError::other(std::move(k).error()));
    return std::move(*k);
}

std::span<const std::uint8_t> text_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Key32 tagged_sha256(std::string_view prefix, const Key32& k1, std::span<const std::uint8_t> rest) {
    crypto::Sha256 h;
    h.update(text_bytes(prefix));
    h.update(k1.span());
    h.update(rest);
    auto digest = h.finish();
    Key32 out{std::span<const std::uint8_t, 32>(digest)};
    // The digest is copied into the Key32 and then wiped, so only the returned key holds the
    // derived bytes.
    sodium_memzero(digest.data(), digest.size());
    return out;
}

std::string pin_wrap_label(std::int64_t expires_at) { return fmt::format("quillmere:master:pin:{}", expires_at); }

Result<Key32, CryptoError> knowledge_key(const VaultConfig& config, const Key32& master) {
    // Without a presence layer, the password and PIN envelopes seal M directly. With one, they
    // seal the layer secret, which is itself kept sealed under M.
    if (!config.presence_layer) return master;
    auto sealed = decode(config.presence_layer->s_by_master);
    if (!sealed) return Err(std::move(sealed).error());
    // open_wrapped_key answers Auth for a plaintext that is not 32 bytes.
    return crypto::open_wrapped_key(master, *sealed, kLabelPresenceLayerS);
}

Result<Key32, CryptoError> open_slot_key(const VaultConfig& config, const Key32& master) {
    if (!config.slot) return Err(CryptoError::meta());
    auto sealed = decode(config.slot->key_by_master);
    if (!sealed) return Err(std::move(sealed).error());
    auto plain = crypto::open_sealed(master, *sealed, kLabelSlotKey);
    if (!plain) return Err(std::move(plain).error());
    // A sealed value of any length other than 32 is treated as malformed metadata.
    if (plain->size() != 32) return Err(CryptoError::meta());
    return Key32(std::span<const std::uint8_t, 32>(plain->data(), 32));
}

Result<Key32, CryptoError> open_pin_k1(std::string_view k1_by_master, const Key32& master) {
    auto sealed = decode(k1_by_master);
    if (!sealed) return Err(std::move(sealed).error());
    return crypto::open_wrapped_key(master, *sealed, kLabelPinK1);
}

Result<Key32, CryptoError> unwrap_with_password(const VaultConfig& config, std::string_view password) {
    auto salt = decode(config.pwd_salt);
    if (!salt) return Err(std::move(salt).error());
    auto wrapped = decode(config.pwd_wrapped);
    if (!wrapped) return Err(std::move(wrapped).error());
    // Derivation uses the salt and KDF parameters stored in the configuration. A wrong password
    // shows up as the error from open_wrapped_key, not here.
    auto kpwd = derive(text_bytes(password), *salt, config.kdf);
    if (!kpwd) return Err(std::move(kpwd).error());
    return crypto::open_wrapped_key(*kpwd, *wrapped, kLabelMasterPassword);
}

Result<void, CryptoError> set_master_password(VaultConfig& config, const Key32& master, std::string_view password) {
    auto x = knowledge_key(config, master);
    if (!x) return Err(std::move(x).error());
    const Salt salt = new_salt();
    auto kpwd = derive(text_bytes(password), salt, config.kdf);
    if (!kpwd) return Err(std::move(kpwd).error());
    // Everything is built before anything is replaced, so that a failure never
    // leaves a new salt beside an envelope made under the old one.
    std::optional<std::string> pwd_env;
    // Without a slot there is no header envelope to rewrite, so only the configuration's own
    // password envelope changes.
    if (config.slot) {
        auto s = open_slot_key(config, master);
        if (!s) return Err(std::move(s).error());
        pwd_env = seal_b64(*kpwd, *s, kLabelSlotPassword);
    }
    config.pwd_salt = b64(salt);
    // The password wraps X, not M, so with a presence layer it yields only the layer secret.
    config.pwd_wrapped = seal_b64(*kpwd, *x, kLabelMasterPassword);
    if (pwd_env) config.slot->pwd_env = std::move(*pwd_env);
    return {};
}

Result<SecretString, CryptoError> set_recovery_key(VaultConfig& config, const Key32& master) {
    SecretArray<20> r;
    platform::random_bytes(r.data(), r.size());
    // The text is produced before derivation. On failure it is discarded and the previous recovery
    // key stays valid.
    SecretString text = recovery_key_text(r.span());
    const Salt salt = new_salt();
    auto krec = derive(r.span(), salt, config.kdf);
    if (!krec) return Err(std::move(krec).error());
    std::optional<std::string> rec_env;
    if (config.slot) {
        auto s = open_slot_key(config, master);
        if (!s) return Err(std::move(s).error());
        rec_env = seal_b64(*krec, *s, kLabelSlotRecovery);
    }
    config.rec_salt = b64(salt);
    // Unlike the password, the recovery envelope seals M itself even when a presence layer exists.
    config.rec_wrapped = seal_b64(*krec, master, kLabelMasterRecovery);
    if (rec_env) config.slot->rec_env = std::move(*rec_env);
    return text;
}

SecretString recovery_key_text(std::span<const std::uint8_t, 20> key) {
    // Thirty-two symbols made of digits and letters without I, L, O and U; each symbol is indexed
    // by a 5-bit value.
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::array<char, 39> out{};
    std::size_t pos = 0;
    std::uint32_t acc = 0;
    int bits = 0;
    int symbols = 0;
    for (std::uint8_t b : key) {
        // Only the low 12 bits are kept: at most 4 leftover bits plus the new 8. Example: a first
        // byte of 0xFF gives acc 0xFF and bits 8, then one symbol (0xFF >> 3) & 31 = 31, which is
        // 'Z', with 3 bits left over.
        acc = ((acc << 8) | b) & 0xFFFu;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            // A dash goes before symbols 4, 8, ..., 28. That gives 32 symbols plus 7 dashes,
            // exactly the 39 chars of out, because 160 bits leave no remainder.
            if (symbols > 0 && symbols % 4 == 0) out[pos++] = '-';
            out[pos++] = kAlphabet[(acc >> bits) & 31u];
            ++symbols;
        }
    }
    SecretString text(std::string_view(out.data(), out.size()));
    // The stack buffer and the accumulator are cleared once the text has been copied into the
    // SecretString.
    sodium_memzero(out.data(), out.size());
    acc = 0;
    return text;
}

Result<PinData, CryptoError> make_pin_data(const crypto::KdfParams& kdf, const Key32& master, const Key32& knowledge,
                                           std::string_view pin, std::uint32_t window_hours,
                                           const platform::Clock& clock) {
    // A PIN rule failure comes back as CryptoError::other carrying the rule's message.
    if (auto ok = check_pin_rules(pin); !ok) return Err(CryptoError::other(ok.error()));
    const Salt salt = new_salt();
    auto k1 = derive(text_bytes(pin), salt, kdf);
    if (!k1) return Err(std::move(k1).error());
    PinData rec;
    rec.salt = b64(salt);
    // k1 is kept sealed under M so later refreshes can rewrap without asking for the PIN again.
    rec.k1_by_master = seal_b64(master, *k1, kLabelPinK1);
    // A clock reading before the epoch is clamped to 0 so the expiry stays non-negative.
    const std::int64_t now = std::max<std::int64_t>(clock.now_unix(), 0);
    if (auto w = wrap_pin_master(rec, knowledge, *k1, window_hours, now); !w) return Err(std::move(w).error());
    return rec;
}

Result<void, CryptoError> wrap_pin_master(PinData& pin, const Key32& knowledge, const Key32& k1,
                                          std::uint32_t window_hours, std::int64_t now_unix) {
    Key32 d;
    // D is fresh on every wrap and is stored only in the form returned by bind_to_user.
    platform::random_bytes(d.data(), d.size());
    auto protected_d = store::bind_to_user(d.span());
    if (!protected_d) return Err(CryptoError::other(std::move(protected_d).error()));
    // Example: now 1000 and a 24-hour window give 1000 + 24 * 3600 = 87400.
    const std::int64_t expires_at = now_unix + static_cast<std::int64_t>(window_hours) * 3600;
    const Key32 kek = pin_kek(k1, d.span());
    // Fields are assigned only after bind_to_user has succeeded, so a failure leaves the record
    // untouched.
    pin.user_bound_secret = std::move(*protected_d);
    pin.expires_at = expires_at;
    // The expiry is part of the label, which is the associated data. An expiry of 87400 gives
    // "quillmere:master:pin:87400", and the envelope opens only with that same expiry.
    pin.wrapped = seal_b64(kek, knowledge, pin_wrap_label(expires_at));
    // A fresh wrap resets the failure counter.
    pin.failures = 0;
    return {};
}

Result<void, CryptoError> refresh_pin(VaultConfig& config, const Key32& master, const platform::Clock& clock) {
    // Built on a copy: a renewed record beside a slot that could not follow
    // (device key unreadable) must not replace the PIN that still works.
    VaultConfig renewed = config;
    const std::uint32_t hours = renewed.settings.pin_window_hours;
    auto x = knowledge_key(renewed, master);
    if (!x) return Err(std::move(x).error());
    if (renewed.pin) {
        // k1 comes from its envelope under M, so a refresh runs no KDF.
        auto k1 = open_pin_k1(renewed.pin->k1_by_master, master);
        if (!k1) return Err(std::move(k1).error());
        const std::int64_t now = std::max<std::int64_t>(clock.now_unix(), 0);
        if (auto w = wrap_pin_master(*renewed.pin, *x, *k1, hours, now); !w) return w;
    }
    if (auto slot = update_pin_slot(renewed, master); !slot) return slot;
    config = std::move(renewed);
    return {};
}

Result<void, CryptoError> update_pin_slot(VaultConfig& config, const Key32& master) {
    auto s = open_slot_key(config, master);
    // Any failure to open S, including a configuration without a slot, counts as success with
    // nothing changed.
    if (!s) return {};
    if (!config.pin) {
        config.slot->pin_salt.reset();
        config.slot->pin_env.reset();
        return {};
    }
    auto k1 = open_pin_k1(config.pin->k1_by_master, master);
    if (!k1) return Err(std::move(k1).error());
    auto device = store::device_key();
    if (!device) return Err(CryptoError::other(std::move(device).error()));
    const Key32 p = pin_slot_key(*k1, *device);
    // The slot reuses the PIN record's salt, so the typed PIN derives the same k1 for both
    // envelopes.
    config.slot->pin_salt = config.pin->salt;
    // The slot envelope seals S under p, so opening it needs both k1 and this device's key.
    config.slot->pin_env = seal_b64(p, *s, kLabelSlotPin);
    return {};
}

Key32 pin_kek(const Key32& k1, std::span<const std::uint8_t> secret) {
    return tagged_sha256("quillmere-pin-kek", k1, secret);
}

Key32 pin_slot_key(const Key32& k1, std::span<const std::uint8_t> device_key) {
    return tagged_sha256("quillmere-pin-slot", k1, device_key);
}

}  // namespace qm::vault
