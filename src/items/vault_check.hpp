#pragma once
// Before a source is wiped, the vault file must name its item: while a vault
// is open the program writes its own copy of the file back over any other
// file another program put at its name (store/kept_file.hpp), so an item it
// recorded stays recorded; when that cannot be done, or while no vault is
// open and the file at the name lacks the item, the source stays.
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/error.hpp"
#include "store/index.hpp"

namespace qm::app {
struct AppState;
}

namespace qm::items {

// What every source kept in place for the vault file says at its end.
inline constexpr std::string_view kSourceKeptText = " : l'original est conservé, rien n'a été effacé.";

// A recorded item whose blob the vault file at the name does not name: a
// file another program put there while no vault was open.
inline constexpr const char* kItemNoLongerIndexedText =
    "Le fichier du coffre a été remplacé par un autre programme et cet élément n'y figure plus : l'original est "
    "conservé, rien n'a été effacé.";

// The answer of a path whose source was wiped while the vault file came to
// lack its item: where its encrypted copy is.
std::string wiped_while_replaced_text(const std::string& blob_path);

// Why the vault file could not be read, written or put back, as an answer
// begins: a put-back's failure, or the folder held by another program, says
// itself why nothing was recorded.
std::string look_failed_text(const crypto::CryptoError& e, bool unreadable);

// The French answer of a source kept because the vault file could not be
// read, written or put back, with `ending` after it.
std::string source_kept_text(const crypto::CryptoError& e, bool unreadable,
                             std::string_view ending = kSourceKeptText);

// The answer of a path kept in place because another program's vault file
// could not be replaced: the next look may succeed.
bool is_vault_file_refusal(std::string_view text);

// Whether the vault file names `blob`, an item this program recorded in
// `index`. One look while the file at the name is the one kept and its
// index the one `index` was opened from; otherwise, under the store lock,
// the vault file at hand (put back first while a vault is open) is opened
// again into `index`. `unreadable`: no later source may go either.
// `kept`: the look failed, but the copy of the open vault's file that this
// program keeps (and puts back at its next look, or at the lock) names the
// item: it is recorded all the same.
struct NotRecorded {
    std::string why;  // look_failed_text
    bool unreadable = false;
    bool kept = false;
};
Result<bool, NotRecorded> blob_recorded(app::AppState& state, store::LoadedIndex& index, int half, const Key32& key,
                                        const std::string& blob);

// The blobs named by the copy of the vault file this program keeps while
// the vault of `half` is open, whatever stands at the name; none while no
// vault of `half` is open, or when its index does not open with `key`.
std::unordered_set<std::string> kept_blobs(app::AppState& state, int half, const Key32& key);

// The answers of a recorded path after a look at the vault file that
// failed: its source kept, or already wiped (its encrypted copy at
// `blob_path`). Each says whether the copy this program keeps names it.
std::string source_kept_text(const NotRecorded& why);
std::string source_wiped_text(const NotRecorded& why, const std::string& blob_path);

}  // namespace qm::items
