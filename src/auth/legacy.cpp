/*
 * Opens the older vault record with the master password or with the recovery key. The password
 * path may also convert an older presence set-up to the layered form and return the converted
 * record for the caller to save. The recovery path derives a key from the parsed recovery bytes
 * and opens the master key wrapped under it.
 */
#include "auth/legacy.hpp"

#include "crypto/encoding.hpp"
#include "crypto/kdf.hpp"
#include "crypto/seal.hpp"
#include "vault/keys.hpp"
#include "vault/presence_layer.hpp"
#include "vault/secret_rules.hpp"

namespace qm::auth {

using crypto::CryptoError;

std::optional<LegacyOpened> open_legacy_with_password(const vault::VaultConfig& config, const SecretString& password,
                                                      const platform::Clock& clock) {
    auto key = vault::unwrap_with_password(config, password.view());
    if (!key) return std::nullopt;
    // With presence off, or already layered, the unwrapped key is the answer and there is no
    // replacement to save.
    if (!config.presence_enabled || config.presence_layer) return LegacyOpened{std::move(key).value(), std::nullopt};
    // The older presence set-up (the master key sealed under a user-bound
    // key) moves to the layered form; until then the password opened M itself.
    vault::VaultConfig converted = config;
    // The conversion works on a copy, so the caller's record stays untouched. Any failure here
    // returns nothing, exactly as a wrong password does.
    if (!vault::wrap_presence_layer(converted, *key, password.view(), clock)) return std::nullopt;
    auto knowledge = vault::knowledge_key(converted, *key);
    if (!knowledge) return std::nullopt;
    return LegacyOpened{std::move(knowledge).value(), std::move(converted)};
}

Result<Key32, CryptoError> open_legacy_with_recovery(const vault::VaultConfig& config, const SecretString& key_text) {
    auto bytes = vault::parse_recovery_key(key_text.view());
    // An unparsable text is reported as Auth, the same as a key that does not open, so the caller
    // cannot tell the two apart.
    if (!bytes) return Err(CryptoError::auth());
    auto salt = crypto::base64_decode(config.rec_salt);
    auto wrapped = crypto::base64_decode(config.rec_wrapped);
    // Meta blames the stored record, not the key that was typed.
    if (!salt || !wrapped) return Err(CryptoError::meta());
    auto krec = crypto::derive_key(bytes->span(), *salt, config.kdf);
    if (!krec) return Err(CryptoError::other(std::move(krec).error()));
    return crypto::open_wrapped_key(*krec, *wrapped, vault::kLabelMasterRecovery);
}

}  // namespace qm::auth
