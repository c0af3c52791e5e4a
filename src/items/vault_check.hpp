#pragma once
// Before any source is wiped, the vault file must still hold the head of the
// open half (header, key envelopes, configuration) as this program opened or
// last wrote it. One byte of it changed by another program can leave a vault
// that never opens again, and every item in it lost: the sources then stay.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "store/journal.hpp"

namespace qm::app {
struct AppState;
}

namespace qm::items {

inline constexpr const char* kVaultFileChangedText =
    "Le fichier du coffre a été modifié par un autre programme : rien n'a été effacé, l'original est conservé.";
inline constexpr const char* kVaultHeadRewrittenText =
    "Son en-tête a été réécrit d'après le coffre ouvert : le mot de passe et la clé de récupération l'ouvriront "
    "encore après le verrouillage.";

// Nothing, or the French answer for every source that must stay.
Status vault_file_as_opened(app::AppState& state, int half);

// What follows a head found changed: the answer of each path kept in place
// and the journal's entry of it.
struct VaultFileRefusal {
    std::string text;
    store::Entry entry;
    bool rewritten = false;  // the head is this program's again
};

// Writes the head of `half` again from what the open session holds, as a
// settings save does, so that its password and recovery key still open the
// vault after the next lock. Nothing is written unless the session is the
// one `key` came from; the answer then says first that it could not be.
VaultFileRefusal refuse_changed_vault_file(app::AppState& state, int half, const Key32& key);

// The answer of a path that refuse_changed_vault_file kept in place.
bool is_vault_file_refusal(std::string_view text);

}  // namespace qm::items
