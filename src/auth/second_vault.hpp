#pragma once
// The vault of the other half, seen from the open one: forgetting the note
// that it exists, and destroying it for good. Neither can tell whether a
// second vault is really there: an unused half is random filler that looks
// the same.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace qm::app {
class App;
}

namespace qm::auth {

// When the open vault noted a second vault (Unix seconds), if it keeps the note.
Result<std::optional<std::int64_t>, std::string> second_vault_note(app::App& app);

// Drops the open vault's note of a second vault (saved even without one).
Status second_vault_forget(app::App& app);

// After the password is checked again: fresh random bytes over the whole
// other half, every content file of the blobs folder that the open vault's
// index does not name and that does not open with its key securely wiped,
// the note dropped. Answers the number of files wiped.
Result<std::uint64_t, std::string> second_vault_delete(app::App& app, SecretString password);

}  // namespace qm::auth
