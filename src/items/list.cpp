#include "items/list.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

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

// The existence tests of a whole list: the blob folder is listed once and
// each folder the items came from is looked at once, however many entries
// share it.
class Lookups {
public:
    explicit Lookups(const std::filesystem::path& blobs_dir) : blobs_dir_(blobs_dir) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(blobs_dir, ec), end; !ec && it != end; it.increment(ec)) {
            // Anything but a plain file (a link to follow, a type not told) is looked at on its own.
            std::error_code e;
            if (it->symlink_status(e).type() == std::filesystem::file_type::regular)
                regular_.insert(it->path().filename().string());
        }
    }
    bool stored(const store::IndexItem& item) const {
        if (item.blob.empty()) return false;
        return regular_.count(store::blob_path(blobs_dir_, item.blob).filename().string()) != 0 ||
               blob_stored(item, blobs_dir_);
    }
    bool folder(const std::string& path) {
        auto [at, fresh] = folders_.try_emplace(path, false);
        if (fresh) at->second = is_folder(path);
        return at->second;
    }

private:
    std::filesystem::path blobs_dir_;
    std::unordered_set<std::string> regular_;
    std::unordered_map<std::string, bool> folders_;
};

ItemView view_in(const store::IndexItem& item, Lookups& look) {
    ItemView v{item};
    v.stored = look.stored(item);
    v.pending_import = item.blob.empty();
    v.legacy_exists = !item.qmre_path.empty() && is_regular_file(item.qmre_path);
    v.location = item_location(item.original_path);
    v.location_exists = !v.location.empty() && look.folder(v.location);
    return v;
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

Result<std::vector<ItemView>, std::string> list_items(app::AppState& state) {
    auto vault = app::require_unlocked(state);
    if (!vault) return Err{vault.error()};
    store::LoadedIndex index = app::take_index_cache(state);
    std::vector<ItemView> out;
    {
        std::lock_guard lk(state.store_lock);
        if (auto r = store::refresh_index(index, state.store.dir, vault->half, vault->key); !r)
            return Err{r.error().text()};
        out.reserve(index.items.size());
        Lookups look(state.store.blobs_dir);
        for (const auto& item : index.items) out.push_back(view_in(item, look));
    }
    app::keep_index_cache(state, std::move(index), vault->epoch);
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
