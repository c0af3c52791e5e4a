#include "auth/open_store.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <span>
#include <thread>

#include "auth/status.hpp"
#include "crypto/encoding.hpp"
#include "crypto/kdf.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"
#include "store/kept_file.hpp"
#include "store/user_bound.hpp"
#include "store/vault_file.hpp"
#include "vault/half.hpp"
#include "vault/keys.hpp"
#include "vault/secret_rules.hpp"

namespace qm::auth {

namespace {

std::span<const std::uint8_t> half_bytes(std::span<const std::uint8_t> file, int h) {
    return file.subspan(static_cast<std::size_t>(h) * store::kHalfSize, store::kHalfSize);
}

using Salt = std::array<std::uint8_t, store::kSaltSize>;

// "vault.qmv" held open, and the salt at one offset of each half: enough to
// start both derivations before the rest of the file is read.
struct HeldFile {
    store::VaultFileCopy file;
    std::array<Salt, 2> salts{};
};

// The copy a lock could not put back goes back first: the unlock reads the
// file the vault was locked with, not the one that stood in its way.
Result<HeldFile, std::string> hold_vault_file(const store::Store& store, std::size_t salt_offset) {
    if (auto r = store::put_back_left_file(store); !r) return Err{r.error().text()};
    auto file = store::VaultFileCopy::open(store.dir);
    if (!file) return Err{file.error().text()};
    HeldFile held{std::move(file).value(), {}};
    for (int h = 0; h < 2; ++h) {
        const std::size_t at = static_cast<std::size_t>(h) * store::kHalfSize + salt_offset;
        if (auto r = held.file.read_range(at, held.salts[h]); !r) return Err{r.error().text()};
    }
    return held;
}

// One key per half from `secret` and that half's salt, while a third worker
// reads the rest of the held file. Both derivations run side by side and
// begin together: each maps 64 MiB, and a map made while the other's pages
// are still being filled waits for them all (one address space), which
// would make an unlock cost two derivations one after the other. No
// envelope is opened before both keys exist.
Result<std::array<Key32, 2>, std::string> derive_per_half(app::Runtime& runtime, HeldFile& held,
                                                          std::span<const std::uint8_t> secret,
                                                          const crypto::KdfParams& kdf) {
    auto arrived = std::make_shared<std::atomic<int>>(0);
    std::array<std::future<app::Outcome<Result<Key32, std::string>>>, 2> jobs;
    for (int h = 0; h < 2; ++h) {
        jobs[h] = runtime.spawn_blocking([secret, salt = held.salts[h], kdf, arrived] {
            arrived->fetch_add(1);
            // Not for ever: a pool slow to start the other job only costs
            // the time the two would have taken anyway.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (arrived->load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            return crypto::derive_key(secret, salt, kdf);
        });
    }
    auto rest = runtime.spawn_blocking([&held] { return held.file.read_all(); });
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
    auto read = rest.get();
    if (!read)
        failure = failure.value_or(read.error());
    else if (!*read)
        failure = failure.value_or(read->error().text());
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
    auto held = runtime.blocking([&] { return hold_vault_file(store, road.salt_offset); });
    if (!held) return Err{std::move(held).error()};
    if (!*held) return Err{std::move(*held).error()};

    auto keys = derive_per_half(runtime, held->value(), secret, store.kdf);
    if (!keys) return Err{std::move(keys).error()};
    const std::span<const std::uint8_t> file = held->value().file.bytes();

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
    // What the vault was opened from is the file this program keeps.
    if (found) store::adopt_vault_file(store, std::move(held->value().file), found->half);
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
        HeldFile held;
    };
    // The first device-key read may ask the keyring service: not on a task worker.
    auto read = runtime.blocking([&]() -> Result<Inputs, std::string> {
        auto device = store::device_key();
        if (!device) return Err{std::move(device).error()};
        auto held = hold_vault_file(store, store::kPinSaltOffset);
        if (!held) return Err{std::move(held).error()};
        return Inputs{std::move(device).value(), std::move(held).value()};
    });
    if (!read) return Err{PinUnlockError{PinUnlockError::Kind::Aborted, std::move(read).error()}};
    if (!*read) return pin_failed(std::move(*read).error());
    Inputs& in = read->value();

    auto k1 = derive_per_half(runtime, in.held, pin.bytes(), store.kdf);
    if (!k1) return pin_failed(std::move(k1).error());
    const std::span<const std::uint8_t> file = in.held.file.bytes();

    std::array<std::optional<vault::VaultConfig>, 2> candidates;
    for (int h = 0; h < 2; ++h) {
        const Key32 p = vault::pin_slot_key((*k1)[h], in.device);
        candidates[h] = open_slot_config(half_bytes(file, h), h, store::kPinEnvOffset, p, vault::kLabelSlotPin);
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
    if (result) store::adopt_vault_file(store, std::move(in.held.file), result->half);
    return result;
}

}  // namespace qm::auth
