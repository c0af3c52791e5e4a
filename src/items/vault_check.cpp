#include "items/vault_check.hpp"

#include <algorithm>
#include <mutex>
#include <string>

#include "app/app_state.hpp"
#include "store/kept_file.hpp"
#include "store/lock_file.hpp"

namespace qm::items {

namespace {

// What a recorded path's answer says after a look that failed, when the
// copy this program keeps names its item.
constexpr std::string_view kRecordedInKeptCopy = " : cet élément est enregistré dans le coffre tel que Quillmere le garde";

std::string wiped_ending(const std::string& blob_path) {
    return "l'original a été effacé ; sa copie chiffrée se trouve dans « " + blob_path +
           " », ne supprimez pas ce fichier.";
}

}  // namespace

std::string wiped_while_replaced_text(const std::string& blob_path) {
    return "Un autre programme a remplacé le fichier du coffre pendant l'effacement de l'original, et cet élément n'y "
           "figure plus : sa copie chiffrée se trouve dans « " +
           blob_path + " », ne supprimez pas ce fichier.";
}

std::string look_failed_text(const crypto::CryptoError& e, bool unreadable) {
    if (store::is_put_back_failure(e)) return e.text();
    // Said alone it is a sentence; here an ending follows it.
    if (store::is_folder_held(e)) {
        std::string text = e.text();
        if (text.ends_with('.')) text.pop_back();
        return text;
    }
    return (unreadable ? "Index illisible (" : "Index non enregistré (") + e.text() + ")";
}

std::string source_kept_text(const crypto::CryptoError& e, bool unreadable, std::string_view ending) {
    return look_failed_text(e, unreadable) + std::string(ending);
}

std::string source_kept_text(const NotRecorded& why) {
    if (!why.kept) return why.why + std::string(kSourceKeptText);
    return why.why + std::string(kRecordedInKeptCopy) + ", et l'original est conservé, rien n'a été effacé.";
}

std::string source_wiped_text(const NotRecorded& why, const std::string& blob_path) {
    if (!why.kept) return why.why + " : " + wiped_ending(blob_path);
    return why.why + std::string(kRecordedInKeptCopy) + ", et " + wiped_ending(blob_path);
}

bool is_vault_file_refusal(std::string_view text) { return text.starts_with(store::kPutBackFailedText); }

namespace {

bool names(const store::LoadedIndex& index, const std::string& blob) {
    // What a batch just recorded stands at the end.
    return std::any_of(index.items.rbegin(), index.items.rend(),
                       [&](const store::IndexItem& i) { return i.blob == blob; });
}

}  // namespace

std::unordered_set<std::string> kept_blobs(app::AppState& state, int half, const Key32& key) {
    std::unordered_set<std::string> blobs;
    std::lock_guard lock(state.store.file_lock);
    const auto& kept = state.store.kept;
    if (!kept || !kept->open || kept->half != half || !kept->copy.filled()) return blobs;
    auto payload = store::open_master_region(kept->copy.bytes(), half, store::kIndexRegion, key);
    if (!payload) return blobs;
    auto items = store::parse_master_region<std::vector<store::IndexItem>>(*payload);
    if (!items) return blobs;
    for (const auto& item : *items)
        if (!item.blob.empty()) blobs.insert(item.blob);
    return blobs;
}

Result<bool, NotRecorded> blob_recorded(app::AppState& state, store::LoadedIndex& index, int half, const Key32& key,
                                        const std::string& blob) {
    if (store::index_still_kept(state.store, index) && index.half == half && index.master == key)
        return names(index, blob);
    Result<void, crypto::CryptoError> looked;
    {
        std::lock_guard store_lock(state.store_lock);
        looked = store::refresh_index(state.store, index, half, key, state.clock);
    }
    // The file at the name could not be looked at (a put-back that failed,
    // most often): the copy this program keeps still tells whether the item
    // is recorded.
    if (!looked)
        return Err(NotRecorded{look_failed_text(looked.error(), true), true, kept_blobs(state, half, key).contains(blob)});
    return names(index, blob);
}

}  // namespace qm::items
