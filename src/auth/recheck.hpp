#pragma once
// The master password asked again before security material of the open
// vault is changed or destroyed. A wrong password here counts towards the
// lock-out exactly like one typed at the lock screen.
#include <cstdint>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace qm::app {
struct Session;
class App;
}

namespace qm::auth {

// Purpose labels: the method text of the attempt and of its journal entry.
inline constexpr std::string_view kPurposeNewRecoveryKey = "mot de passe (nouvelle clé de récupération)";
inline constexpr std::string_view kPurposeJournalClear = "mot de passe (effacement du journal)";
inline constexpr std::string_view kPurposeTotpDisable = "mot de passe (désactivation TOTP)";
inline constexpr std::string_view kPurposeSecondVaultDelete = "mot de passe (suppression du second coffre)";

// The vault the password was checked against, as it was when the check
// began. Callers compare `epoch` with the session's before they change
// anything: a lock or another unlock since means the check no longer speaks
// for the open vault.
struct RecheckedVault {
    Key32 key;  // the session (master) key
    int half = 0;
    std::uint64_t epoch = 0;
};

// Refuses while locked or locked out; derives on a blocking worker; records
// the attempt under `purpose`. A lock during the derivation answers the
// locked text.
Result<RecheckedVault, std::string> verify_master_password(app::App& app, SecretString password,
                                                           std::string_view purpose);

// True while the session is unlocked in the same epoch as `checked`. The
// caller holds the main lock.
bool still_open(const app::Session& s, const RecheckedVault& checked);

}  // namespace qm::auth
