#pragma once
// The journal as the owner sees it: the last seven days, newest first, and
// its clearing behind the master password.
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "store/journal.hpp"

namespace qm::app {
class App;
}

namespace qm::auth {

inline constexpr const char* kJournalClearedDetail = "Journal effacé";

// Entries of the open vault's journal inside the retention window, newest
// first; older ones leave the store (a failure to save that is ignored).
Result<std::vector<store::Entry>, std::string> journal_list(app::App& app);

// After the password is checked again, the journal holds one entry saying it
// was cleared.
Status journal_clear(app::App& app, SecretString password);

}  // namespace qm::auth
