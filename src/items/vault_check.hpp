#pragma once
// Before any source is wiped, the vault file must still hold the head of the
// open half (header, key envelopes, configuration) as this program opened or
// last wrote it. One byte of it changed by another program can leave a vault
// that never opens again, and every item in it lost: the sources then stay.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "store/index.hpp"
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

// A recorded item whose blob the index in the vault file no longer names:
// another program put an older vault file back (a sync, a restored copy)
// after the record, and with it took the item's only entry away.
inline constexpr const char* kItemNoLongerIndexedText =
    "Le fichier du coffre a été remplacé par un autre programme et ne nomme plus cet élément : l'original est "
    "conservé, rien n'a été effacé.";

// Whether the index of `half` in the vault file, read under the file's
// lock, names each of `blobs` (in order); `index` is brought up to that
// file. The French answer for every source when it does not read.
Result<std::vector<bool>, std::string> blobs_still_named(app::AppState& state, store::LoadedIndex& index, int half,
                                                         const Key32& key, std::span<const std::string> blobs);

}  // namespace qm::items
