#include "items/list.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "app/app_state.hpp"
#include "ops/names.hpp"
#include "store/paths.hpp"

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

}  // namespace

std::string item_location(const std::string& original_path) {
    std::string p = original_path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    if (slash == std::string::npos || p == "/") return {};
    // "/name" lies directly in the root folder.
    std::string parent = slash == 0 ? std::string("/") : p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    return ops::lossy_utf8(parent);
}

ItemView view_of(const store::IndexItem& item, const std::filesystem::path& blobs_dir) {
    ItemView v{item};
    v.stored = blob_stored(item, blobs_dir);
    v.pending_import = item.blob.empty();
    v.legacy_exists = !item.qmre_path.empty() && is_regular_file(item.qmre_path);
    v.location = item_location(item.original_path);
    v.location_exists = !v.location.empty() && is_folder(v.location);
    return v;
}

Result<std::vector<ItemView>, std::string> list_items(app::AppState& state) {
    auto vault = app::require_unlocked(state);
    if (!vault) return Err{vault.error()};
    std::lock_guard lk(state.store_lock);
    auto items = store::load_index(state.store.dir, vault->half, vault->key);
    if (!items) return Err{items.error().text()};
    std::vector<ItemView> out;
    out.reserve(items->size());
    for (const auto& item : *items) out.push_back(view_of(item, state.store.blobs_dir));
    return out;
}

Status forget_item(app::AppState& state, const std::string& id) {
    auto vault = app::require_unlocked(state);
    if (!vault) return Err{vault.error()};
    std::lock_guard lk(state.store_lock);
    auto items = store::load_index(state.store.dir, vault->half, vault->key);
    if (!items) return Err{items.error().text()};
    auto& list = *items;
    // Every entry with that id goes, so none of them may still have its
    // content in the store: forgetting it would leave a blob nothing restores.
    if (std::any_of(list.begin(), list.end(),
                    [&](const store::IndexItem& i) { return i.id == id && blob_stored(i, state.store.blobs_dir); }))
        return Err{std::string(kStillStoredText)};
    std::erase_if(list, [&](const store::IndexItem& i) { return i.id == id; });
    auto saved = store::save_index(state.store, vault->half, vault->key, list);
    if (!saved) return Err{saved.error().text()};
    return {};
}

}  // namespace qm::items
