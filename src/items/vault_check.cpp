#include "items/vault_check.hpp"

#include <algorithm>
#include <mutex>
#include <string>

#include "app/app_state.hpp"
#include "store/kept_file.hpp"
#include "store/lock_file.hpp"

namespace qm::items {

std::string wiped_while_replaced_text(const std::string& blob_path) {
    return "Un autre programme a remplacé le fichier du coffre pendant l'effacement de l'original, et cet élément n'y "
           "figure plus : sa copie chiffrée se trouve dans « " +
           blob_path + " », ne supprimez pas ce fichier.";
}

std::string source_kept_text(const crypto::CryptoError& e, bool unreadable, std::string_view ending) {
    // A put-back's failure, or the folder held by another program, says
    // itself why nothing was recorded.
    if (store::is_put_back_failure(e) || store::is_folder_held(e)) return e.text() + std::string(ending);
    return (unreadable ? "Index illisible (" : "Index non enregistré (") + e.text() + ")" + std::string(ending);
}

bool is_vault_file_refusal(std::string_view text) { return text.starts_with(store::kPutBackFailedText); }

namespace {

bool names(const store::LoadedIndex& index, const std::string& blob) {
    // What a batch just recorded stands at the end.
    return std::any_of(index.items.rbegin(), index.items.rend(),
                       [&](const store::IndexItem& i) { return i.blob == blob; });
}

}  // namespace

Result<bool, NotRecorded> blob_recorded(app::AppState& state, store::LoadedIndex& index, int half, const Key32& key,
                                        const std::string& blob) {
    if (store::index_still_kept(state.store, index) && index.half == half && index.master == key)
        return names(index, blob);
    Result<void, crypto::CryptoError> looked;
    {
        std::lock_guard store_lock(state.store_lock);
        looked = store::refresh_index(state.store, index, half, key, state.clock);
    }
    if (!looked) return Err(NotRecorded{source_kept_text(looked.error(), true), true});
    return names(index, blob);
}

}  // namespace qm::items
