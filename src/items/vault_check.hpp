#pragma once
// Before any source is wiped, the vault file must still hold the head of the
// open half (header, key envelopes, configuration) as this program opened or
// last wrote it. One byte of it changed by another program can leave a vault
// that never opens again, and every item in it lost: the sources then stay.
#include "common/result.hpp"

namespace qm::app {
struct AppState;
}

namespace qm::items {

inline constexpr const char* kVaultFileChangedText =
    "Le fichier du coffre a été modifié par un autre programme : rien n'a été effacé, l'original est conservé.";

// Nothing, or the French answer for every source that must stay.
Status vault_file_as_opened(app::AppState& state, int half);

}  // namespace qm::items
