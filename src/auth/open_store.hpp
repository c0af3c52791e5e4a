#pragma once
// Opening "vault.qmv" with a master password: both halves are always tried
// with the same work, so neither the time taken nor anything else tells
// whether a second vault exists or which half matched.
#include <optional>
#include <string>

#include "app/runtime.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "store/store.hpp"
#include "vault/config.hpp"

namespace qm::auth {

// One half opened by a knowledge secret: its configuration, its index and
// the key the password envelope holds (the master key, or the Windows Hello
// layer secret).
struct OpenedHalf {
    vault::VaultConfig config;
    int half = 0;
    Key32 key;
};

// An error text (unreadable file, derivation refused), no match, or the half.
// The two password keys are derived at the same time on two blocking workers;
// the caller's thread waits for them.
Result<std::optional<OpenedHalf>, std::string> open_store_with_password(lib::Runtime& runtime,
                                                                        const store::Store& store,
                                                                        const SecretString& password);

}  // namespace qm::auth
