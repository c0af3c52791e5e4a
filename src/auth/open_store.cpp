#include "auth/open_store.hpp"

#include <array>
#include <span>

#include "auth/status.hpp"
#include "crypto/encoding.hpp"
#include "crypto/kdf.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"
#include "store/user_bound.hpp"
#include "store/vault_file.hpp"
#include "vault/half.hpp"
#include "vault/keys.hpp"
#include "vault/secret_rules.hpp"

namespace qm::auth {

namespace {

using VaultBytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> half_bytes(const VaultBytes& file, int h) {
    return std::span<const std::uint8_t>(file).subspan(static_cast<std::size_t>(h) * store::kHalfSize,
                                                        store::kHalfSize);
}

// One key per half from `secret` and the salt at `salt_offset` of that half.
// Both derivations run side by side: one half's work never waits for the
// other's, and no envelope is opened before both keys exist.
Result<std::array<Key32, 2>, std::string> derive_per_half(app::Runtime& runtime, const VaultBytes& file,
                                                          std::size_t salt_offset,
                                                          std::span<const std::uint8_t> secret,
                                                          const crypto::KdfParams& kdf) {
    std::array<std::future<app::Outcome<Result<Key32, std::string>>>, 2> jobs;
    for (int h = 0; h < 2; ++h) {
        auto salt = half_bytes(file, h).subspan(salt_offset, store::kSaltSize);
        jobs[h] = runtime.spawn_blocking([secret, salt, kdf] { return crypto::derive_key(secret, salt, kdf); });
    }
    std::array<Key32, 2> keys;
    std::optional<std::string> failure;
    for (int h = 0; h < 2; ++h) {
        auto k = jobs[h].get();
        if (!k)
            failure = failure.value_or(k.error());
        else if (!*k)
            failure = failure.value_or(k->error());
        else
            keys[h] = k->value();
    }
    if (failure) return Err{*failure};
    return keys;
}

// The configuration a half's slot envelope leads to, or none. A half whose
// envelope does not open still has its region opened, with a key that
// cannot open it, so that both halves cost the same.
std::optional<vault::VaultConfig> open_slot_config(std::span<const std::uint8_t> bytes, int h,
                                                   std::size_t env_offset, const Key32& key,
                                                   std::string_view label) {
    auto env = bytes.subspan(env_offset, store::kEnvelopeSize);
    auto slot = crypto::open_wrapped_key(key, env, label);
    if (!slot) {
        (void)vault::read_sealed_config(bytes, h, key);
        return std::nullopt;
    }
    auto cfg = vault::read_sealed_config(bytes, h, *slot);
    if (!cfg) return std::nullopt;
    return std::move(cfg).value();
}

}  // namespace

namespace {

// Where one kind of knowledge secret sits in a half and in its configuration.
struct Road {
    std::size_t salt_offset;
    std::size_t envelope_offset;
    std::string_view slot_label;
    std::string_view master_label;
    std::string vault::VaultConfig::*wrapped;
};

constexpr Road kPasswordRoad{store::kPwdSaltOffset, store::kPwdEnvOffset, vault::kLabelSlotPassword,
                             vault::kLabelMasterPassword, &vault::VaultConfig::pwd_wrapped};
constexpr Road kRecoveryRoad{store::kRecSaltOffset, store::kRecEnvOffset, vault::kLabelSlotRecovery,
                             vault::kLabelMasterRecovery, &vault::VaultConfig::rec_wrapped};

OpenOutcome open_store_by(app::Runtime& runtime, const store::Store& store, std::span<const std::uint8_t> secret,
                          const Road& road) {
    auto read = runtime.blocking([&] { return store::read_vault_file(store.dir); });
    if (!read) return Err{std::move(read).error()};
    if (!*read) return Err{read->error().text()};
    const VaultBytes& file = read->value();

    auto keys = derive_per_half(runtime, file, road.salt_offset, secret, store.kdf);
    if (!keys) return Err{std::move(keys).error()};

    std::array<std::optional<vault::VaultConfig>, 2> configs;
    for (int h = 0; h < 2; ++h)
        configs[h] = open_slot_config(half_bytes(file, h), h, road.envelope_offset, (*keys)[h], road.slot_label);

    std::optional<OpenedHalf> found;
    for (int h = 0; h < 2; ++h) {
        if (!configs[h]) continue;
        auto wrapped = crypto::base64_decode((*configs[h]).*road.wrapped);
        if (!wrapped) continue;
        auto key = crypto::open_wrapped_key((*keys)[h], *wrapped, road.master_label);
        if (!key) continue;
        found = OpenedHalf{std::move(*configs[h]), h, std::move(key).value()};
    }
    return found;
}

}  // namespace

OpenOutcome open_store_with_password(app::Runtime& runtime, const store::Store& store,
                                     const SecretString& password) {
    return open_store_by(runtime, store, password.bytes(), kPasswordRoad);
}

OpenOutcome open_store_with_recovery(app::Runtime& runtime, const store::Store& store,
                                     const SecretString& key_text) {
    std::optional<vault::RecoveryKeyBytes> key = vault::parse_recovery_key(key_text.view());
    if (!key) {
        key.emplace();
        platform::random_bytes(key->data(), key->size());
    }
    return open_store_by(runtime, store, key->span(), kRecoveryRoad);
}

namespace {

using PinOutcome = Result<OpenedHalf, PinUnlockError>;

PinOutcome pin_failed(std::string text) { return Err{PinUnlockError{PinUnlockError::Kind::Failed, std::move(text)}}; }
PinOutcome pin_refused() { return Err{PinUnlockError{PinUnlockError::Kind::Refused, {}}}; }
PinOutcome pin_expired() { return Err{PinUnlockError{PinUnlockError::Kind::Expired, {}}}; }

// The PIN record of a half whose slot the PIN opened: the user-bound secret
// D and k1 open `wrapped`, the knowledge key. The open is tried even when the
// window has ended, so an expired record costs what a live one does.
PinOutcome open_pin_record(vault::VaultConfig config, int h, const Key32& k1, std::int64_t now) {
    const vault::PinData& rec = *config.pin;
    auto d = store::open_user_bound(rec.user_bound_secret);
    if (!d) return pin_failed(std::move(d).error());
    const Key32 kek = vault::pin_kek(k1, *d);
    auto wrapped = crypto::base64_decode(rec.wrapped);
    if (!wrapped) return pin_failed("PIN corrompu");
    auto knowledge = crypto::open_wrapped_key(kek, *wrapped, vault::pin_wrap_label(rec.expires_at));
    if (now >= rec.expires_at) return pin_expired();
    if (!knowledge) return pin_refused();
    return OpenedHalf{std::move(config), h, std::move(knowledge).value()};
}

}  // namespace

Result<OpenedHalf, PinUnlockError> unlock_pin_store(app::Runtime& runtime, const store::Store& store,
                                                    const SecretString& pin, const platform::Clock& clock) {
    struct Inputs {
        SecretBytes device;
        VaultBytes file;
    };
    // The first device-key read may ask the keyring service: not on a task worker.
    auto read = runtime.blocking([&]() -> Result<Inputs, std::string> {
        auto device = store::device_key();
        if (!device) return Err{std::move(device).error()};
        auto file = store::read_vault_file(store.dir);
        if (!file) return Err{file.error().text()};
        return Inputs{std::move(device).value(), std::move(file).value()};
    });
    if (!read) return Err{PinUnlockError{PinUnlockError::Kind::Aborted, std::move(read).error()}};
    if (!*read) return pin_failed(std::move(*read).error());
    const Inputs& in = read->value();

    auto k1 = derive_per_half(runtime, in.file, store::kPinSaltOffset, pin.bytes(), store.kdf);
    if (!k1) return pin_failed(std::move(k1).error());

    std::array<std::optional<vault::VaultConfig>, 2> candidates;
    for (int h = 0; h < 2; ++h) {
        const Key32 p = vault::pin_slot_key((*k1)[h], in.device);
        candidates[h] = open_slot_config(half_bytes(in.file, h), h, store::kPinEnvOffset, p, vault::kLabelSlotPin);
    }

    // Half 1's outcome replaces half 0's: each half is decided the same way,
    // whatever the other held.
    const std::int64_t now = unix_now(clock);
    PinOutcome result = pin_refused();
    for (int h = 0; h < 2; ++h) {
        if (!candidates[h] || !candidates[h]->pin) {
            store::device_key_equal_work();
            continue;
        }
        result = open_pin_record(std::move(*candidates[h]), h, (*k1)[h], now);
    }
    return result;
}

}  // namespace qm::auth
