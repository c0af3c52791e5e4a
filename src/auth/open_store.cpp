#include "auth/open_store.hpp"

#include <array>
#include <span>

#include "crypto/encoding.hpp"
#include "crypto/kdf.hpp"
#include "crypto/seal.hpp"
#include "store/vault_file.hpp"
#include "vault/half.hpp"
#include "vault/keys.hpp"

namespace qm::auth {

namespace {

std::span<const std::uint8_t> half_bytes(const std::vector<std::uint8_t>& file, int h) {
    return std::span<const std::uint8_t>(file).subspan(static_cast<std::size_t>(h) * store::kHalfSize,
                                                        store::kHalfSize);
}

}  // namespace

Result<std::optional<OpenedHalf>, std::string> open_store_with_password(lib::Runtime& runtime,
                                                                        const store::Store& store,
                                                                        const SecretString& password) {
    auto read = runtime.blocking([&] { return store::read_vault_file(store.dir); });
    if (!read) return Err{std::move(read).error()};
    if (!*read) return Err{read->error().text()};
    const std::vector<std::uint8_t>& file = read->value();

    // Both derivations first, side by side: one half's work never waits for
    // the other's, and no envelope is opened before both keys exist.
    std::array<std::future<lib::Outcome<Result<Key32, std::string>>>, 2> jobs;
    for (int h = 0; h < 2; ++h) {
        auto salt = half_bytes(file, h).subspan(store::kPwdSaltOffset, store::kSaltSize);
        jobs[h] = runtime.spawn_blocking(
            [&password, salt, kdf = store.kdf] { return crypto::derive_key(password.bytes(), salt, kdf); });
    }
    std::array<Key32, 2> pwd_keys;
    std::optional<std::string> failure;
    for (int h = 0; h < 2; ++h) {
        auto k = jobs[h].get();
        if (!k)
            failure = failure.value_or(k.error());
        else if (!*k)
            failure = failure.value_or(k->error());
        else
            pwd_keys[h] = k->value();
    }
    if (failure) return Err{*failure};

    std::array<std::optional<vault::VaultConfig>, 2> configs;
    for (int h = 0; h < 2; ++h) {
        auto bytes = half_bytes(file, h);
        auto env = bytes.subspan(store::kPwdEnvOffset, store::kEnvelopeSize);
        auto slot = crypto::open_wrapped_key(pwd_keys[h], env, vault::kLabelSlotPassword);
        if (slot) {
            auto cfg = vault::read_sealed_config(bytes, h, *slot);
            if (cfg) configs[h] = std::move(cfg).value();
        } else {
            // Same work as a match: open the region with a key that cannot open it.
            (void)vault::read_sealed_config(bytes, h, pwd_keys[h]);
        }
    }

    std::optional<OpenedHalf> found;
    for (int h = 0; h < 2; ++h) {
        if (!configs[h]) continue;
        auto wrapped = crypto::base64_decode(configs[h]->pwd_wrapped);
        if (!wrapped) continue;
        auto key = crypto::open_wrapped_key(pwd_keys[h], *wrapped, vault::kLabelMasterPassword);
        if (!key) continue;
        found = OpenedHalf{std::move(*configs[h]), h, std::move(key).value()};
    }
    return found;
}

}  // namespace qm::auth
