#include "items/vault_check.hpp"

#include <mutex>
#include <string>
#include <unordered_set>

#include "app/app_state.hpp"
#include "store/lock_file.hpp"
#include "store/vault_file.hpp"

namespace qm::items {

Status vault_file_as_opened(app::AppState& state, int half) {
    auto same = store::half_head_unchanged(state.store, half);
    if (!same)
        return Err("Fichier du coffre illisible (" + same.error().text() +
                   ") : rien n'a été effacé, l'original est conservé.");
    if (!same.value()) return Err(std::string(kVaultFileChangedText));
    return {};
}

Result<std::vector<bool>, std::string> blobs_still_named(app::AppState& state, store::LoadedIndex& index, int half,
                                                         const Key32& key, std::span<const std::string> blobs) {
    auto unreadable = [](const crypto::CryptoError& e) {
        return Err("Index illisible (" + e.text() + ") : l'original est conservé, rien n'a été effacé.");
    };
    {
        std::lock_guard store_lock(state.store_lock);
        auto held = store::lock_vault_file(state.store);
        if (!held) return unreadable(held.error());
        // The file this program last wrote is only looked at, not read.
        if (auto r = store::refresh_index(index, state.store.dir, half, key); !r) return unreadable(r.error());
    }
    std::unordered_set<std::string_view> named;
    for (const auto& item : index.items)
        if (!item.blob.empty()) named.insert(item.blob);
    std::vector<bool> out;
    out.reserve(blobs.size());
    for (const auto& b : blobs) out.push_back(named.contains(b));
    return out;
}

}  // namespace qm::items
