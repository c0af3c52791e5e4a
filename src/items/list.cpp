#include "items/list.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "app/app_state.hpp"
#include "ops/names.hpp"
#include "store/paths.hpp"
#include "store/vault_file.hpp"

namespace qm::items {
namespace {

// Links are followed; a path that cannot be examined counts as absent.
bool stat_mode_is(const std::string& path, mode_t type) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IFMT) == type;
}

bool is_regular_file(const std::string& path) { return stat_mode_is(path, S_IFREG); }
bool is_folder(const std::string& path) { return stat_mode_is(path, S_IFDIR); }

bool blob_stored(const store::IndexItem& item, const std::filesystem::path& blobs_dir) {
    return !item.blob.empty() && is_regular_file(store::blob_path(blobs_dir, item.blob).string());
}

// Looked up by a view of a name, so that a lookup makes no string.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The existence tests of a whole list: the blob folder is listed once and
// each folder the items came from is looked at once, however many entries
// share it.
class Lookups {
public:
    Lookups(const std::filesystem::path& blobs_dir, std::size_t items) : blobs_dir_(blobs_dir) {
        // The types the listing tells, without a lookup per name; anything but
        // a plain file (a link to follow, a type not told) is looked at on its own.
        DIR* d = ::opendir(blobs_dir.c_str());
        if (!d) return;
        regular_.reserve(items);
        constexpr std::string_view kBlobSuffix = ".bin";
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name(e->d_name);
            if (e->d_type == DT_REG && name.ends_with(kBlobSuffix))
                regular_.emplace(name.substr(0, name.size() - kBlobSuffix.size()));
        }
        ::closedir(d);
    }
    bool stored(const store::IndexItem& item) const {
        if (item.blob.empty()) return false;
        return regular_.find(std::string_view(item.blob)) != regular_.end() || blob_stored(item, blobs_dir_);
    }
    // The folder an item came from, as text, and whether it is there.
    const std::pair<std::string, bool>& location(const std::string& original_path) {
        const std::string_view key = std::string_view(original_path).substr(0, original_path.rfind('/') + 1);
        if (auto known = locations_.find(key); known != locations_.end()) return known->second;
        std::string text = item_location(original_path);
        const bool exists = !text.empty() && is_folder(text);
        return locations_.emplace(std::string(key), std::pair{std::move(text), exists}).first->second;
    }

private:
    std::filesystem::path blobs_dir_;
    // The blobs' ids: the plain files of the folder, ".bin" left off.
    std::unordered_set<std::string, NameHash, std::equal_to<>> regular_;
    // By the original path up to its last separator: what item_location
    // gives depends on nothing else, unless the path ends with one or "/.".
    std::unordered_map<std::string, std::pair<std::string, bool>, NameHash, std::equal_to<>> locations_;
};

ItemView view_in(const store::IndexItem& item, Lookups& look) {
    ItemView v{item};
    v.stored = look.stored(item);
    v.pending_import = item.blob.empty();
    v.legacy_exists = !item.qmre_path.empty() && is_regular_file(item.qmre_path);
    if (item.original_path.ends_with('/') || item.original_path.ends_with("/.")) {
        v.location = item_location(item.original_path);
        v.location_exists = !v.location.empty() && is_folder(v.location);
    } else {
        const auto& [text, exists] = look.location(item.original_path);
        v.location = text;
        v.location_exists = exists;
    }
    return v;
}

}  // namespace

std::string item_location(const std::string& original_path) { return ops::lossy_utf8(item_folder(original_path)); }

std::string item_folder(const std::string& original_path) {
    const std::string p(ops::without_final_separators(original_path));
    const auto slash = p.rfind('/');
    if (slash == std::string::npos || p == "/") return {};
    // "/name" lies directly in the root folder.
    std::string parent = slash == 0 ? std::string("/") : p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    return parent;
}

Result<std::vector<ItemView>, std::string> list_items(app::AppState& state) {
    auto vault = app::require_unlocked(state);
    if (!vault) return Err{vault.error()};
    store::LoadedIndex index = app::take_index_cache(state);
    std::vector<ItemView> out;
    {
        std::lock_guard lk(state.store_lock);
        if (auto r = store::refresh_index(state.store, index, vault->half, vault->key, state.clock); !r)
            return Err{r.error().text()};
        out.reserve(index.items.size());
        Lookups look(state.store.blobs_dir, index.items.size());
        for (const auto& item : index.items) out.push_back(view_in(item, look));
    }
    app::keep_index_cache(state, std::move(index), vault->epoch);
    return out;
}

Status forget_item(app::AppState& state, const std::string& id) {
    auto vault = app::require_unlocked(state);
    if (!vault) return Err{vault.error()};
    std::lock_guard lk(state.store_lock);
    // Read and written in one hold of the file's lock, so that what another
    // program recorded meanwhile stays.
    auto saved = store::update_master_region(
        state.store, vault->half, store::kIndexRegion, vault->key,
        [&](Result<SecretBytes, crypto::CryptoError> payload) -> Result<std::string, crypto::CryptoError> {
            if (!payload) return Err(std::move(payload).error());
            auto items = store::parse_master_region<std::vector<store::IndexItem>>(*payload);
            if (!items) return Err(std::move(items).error());
            auto& list = *items;
            // Every entry with that id goes, so none of them may still have its
            // content in the store: forgetting it would leave a blob nothing restores.
            if (std::any_of(list.begin(), list.end(), [&](const store::IndexItem& i) {
                    return i.id == id && blob_stored(i, state.store.blobs_dir);
                }))
                return Err(crypto::CryptoError::other(kStillStoredText));
            std::erase_if(list, [&](const store::IndexItem& i) { return i.id == id; });
            return record::to_compact(list);
        },
        state.clock);
    if (!saved) return Err{saved.error().text()};
    return {};
}

}  // namespace qm::items
