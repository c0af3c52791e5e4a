#pragma once
// The older single-file vault ("vault.json", loaded at start-up when there is
// no vault file): opened with the record's own key-derivation parameters,
// then moved into the vault file by the first unlock that completes.
#include <optional>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/error.hpp"
#include "platform/clock.hpp"
#include "vault/config.hpp"

namespace qm::auth {

struct LegacyOpened {
    Key32 key;  // the knowledge key
    // The record after its older presence set-up was moved to the layered
    // form; it must be saved before it is used.
    std::optional<vault::VaultConfig> replacement;
};

// Nothing when the password does not open the record, or when its older
// presence set-up cannot be moved to the layered form (`clock` starts the
// PIN's new window then). Derivations: run it on a blocking worker.
std::optional<LegacyOpened> open_legacy_with_password(const vault::VaultConfig& config, const SecretString& password,
                                                      const platform::Clock& clock);

// The master key from the recovery key: Auth for an unreadable text or a key
// that does not open, Meta for an undecodable record, or the derivation's
// refusal. One derivation at most: run it on a blocking worker.
Result<Key32, crypto::CryptoError> open_legacy_with_recovery(const vault::VaultConfig& config,
                                                             const SecretString& key_text);

}  // namespace qm::auth
