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
    "Le fichier du coffre a été modifié par un autre programme : l'original est conservé, rien n'a été effacé.";
inline constexpr const char* kVaultHeadRewrittenText =
    "Quillmere a réparé le fichier du coffre d'après le coffre ouvert : le mot de passe et la clé de récupération "
    "l'ouvriront encore après le verrouillage.";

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

// A recorded item whose blob the index in the vault file no longer names
// and that could not be recorded again (its blob is gone too): another
// program put back an older vault file without it.
inline constexpr const char* kItemNoLongerIndexedText =
    "Le fichier du coffre a été remplacé par un autre programme et cet élément n'y figure plus : l'original est "
    "conservé, rien n'a été effacé.";

// The answer of a path whose source was wiped while another program
// replaced the vault file by one without its item, which could not be
// recorded again: where its encrypted copy is.
std::string wiped_while_replaced_text(const std::string& blob_path);

// Whether the vault file names `blob`, an item this program recorded. One
// look at the file while it is the one this program last wrote (or found
// holding its items); otherwise, under the store lock, it is read again and
// the items this program recorded that it lacks are recorded again
// (store::change_index_and_journal), `index` brought up to it. The French
// answer for the source when it cannot be read or written: an unreadable
// index never names the blob. `head_changed` tells the caller to answer as
// for a head changed by another program.
struct NotRecorded {
    std::string text;
    bool head_changed = false;
    bool unreadable = false;  // no later source may go either
};
Result<bool, NotRecorded> blob_recorded(app::AppState& state, store::LoadedIndex& index, int half, const Key32& key,
                                        const std::string& blob);

}  // namespace qm::items
