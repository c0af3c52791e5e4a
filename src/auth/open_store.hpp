#pragma once
// Opening "vault.qmv" with a master password, a recovery key or a PIN: both
// halves are always tried with the same work, so neither the time taken nor
// anything else tells whether a second vault exists or which half matched.
#include <optional>
#include <string>

#include "app/runtime.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "platform/clock.hpp"
#include "store/store.hpp"
#include "vault/config.hpp"

namespace qm::auth {

// One half opened by a knowledge secret: its configuration, its index and
// the key its envelope holds (for a password or a PIN the master key or the
// presence layer secret; for a recovery key always the master key).
struct OpenedHalf {
    vault::VaultConfig config;
    int half = 0;
    Key32 key;
};

using OpenOutcome = Result<std::optional<OpenedHalf>, std::string>;

// An error text (unreadable file, derivation refused), no match, or the half.
// The two keys are derived at the same time on two blocking workers; the
// caller's thread waits for them.
OpenOutcome open_store_with_password(app::Runtime& runtime, const store::Store& store,
                                     const SecretString& password);

// As above with the 20 bytes of a recovery key. A text that does not read as
// a key is replaced by 20 random bytes, so it costs what a wrong key costs.
OpenOutcome open_store_with_recovery(app::Runtime& runtime, const store::Store& store,
                                     const SecretString& key_text);

// Why a PIN opened no vault.
struct PinUnlockError {
    enum class Kind {
        Refused,  // no half's PIN record opens with this PIN
        Expired,  // the PIN opened a slot whose record's window has ended
        Failed,   // the attempt cannot be made here, or a stored value is damaged
        Aborted,  // the work itself broke off (a worker threw)
    };
    Kind kind = Kind::Refused;
    std::string text;  // Failed and Aborted
};

// The PIN (as typed, already checked to be six digits) against both halves:
// the per-device PIN slot, then the user-bound PIN record of the half it
// opens. Writes nothing and counts nothing. Both derivations run at once on
// two blocking workers, like the password's.
Result<OpenedHalf, PinUnlockError> unlock_pin_store(app::Runtime& runtime, const store::Store& store,
                                                    const SecretString& pin, const platform::Clock& clock);

}  // namespace qm::auth
