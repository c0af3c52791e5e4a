#include "items/restore.hpp"

#include <sys/stat.h>

#include <mutex>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "app/runtime.hpp"
#include "items/own_folders.hpp"
#include "items/protect.hpp"
#include "ops/extract.hpp"
#include "ops/names.hpp"
#include "ops/progress.hpp"
#include "ops/wipe.hpp"
#include "store/paths.hpp"

namespace qm::items {
namespace fs = std::filesystem;

Result<store::IndexItem, std::string> find_item(app::AppState& state, const Key32& key, int half,
                                                const std::string& id) {
    std::lock_guard index_lock(state.store_lock);
    auto items = store::load_index(state.store.dir, half, key);
    if (!items) return Err(items.error().text());
    for (const auto& e : items.value())
        if (e.id == id) return e;
    return Err(std::string(kItemNotInVaultText));
}

Result<std::string, std::string> restore_item_task(app::App& app, const store::IndexItem& item, const fs::path& dest,
                                                   const Key32& key, int half) {
    app::AppState& state = app.state();
    const fs::path blob = store::blob_path(state.store.blobs_dir, item.blob);
    auto target = ops::extract_item(blob, key, dest, ops::progress_reporter(app, item.name, "unlock"));
    if (!target) return Err(target.error().text());
    {
        std::lock_guard index_lock(state.store_lock);
        auto items = store::load_index(state.store.dir, half, key);
        if (!items) return Err(items.error().text());
        std::erase_if(items.value(), [&](const store::IndexItem& e) { return e.id == item.id; });
        if (auto saved = store::save_index(state.store, half, key, items.value()); !saved)
            return Err(saved.error().text());
    }
    (void)ops::wipe_file(blob);  // a blob left behind is harmless: it is still encrypted
    app::log_event_or_pend(state, "unlockItem", "Restauré : " + item.name, "");
    return ops::path_text(target.value());
}

Result<std::string, std::string> restore_item(app::App& app, const std::string& id,
                                              const std::optional<std::string>& dest_arg) {
    auto vault = app::require_unlocked(app.state());
    if (!vault) return Err(std::move(vault).error());
    auto item = find_item(app.state(), vault.value().key, vault.value().half, id);
    if (!item) return Err(std::move(item).error());
    if (item.value().blob.empty()) return Err(std::string(kNotImportedText));

    std::string dest;
    if (dest_arg) {
        dest = *dest_arg;
    } else {
        const fs::path original(item.value().original_path);
        // A root has no folder to go back to.
        if (original.has_relative_path()) dest = original.parent_path().string();
    }
    struct stat st;
    if (dest.empty() || ::stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Err(std::string(kMissingFolderPrefix) + ops::lossy_utf8(dest));
    // Where the item would land: inside a folder of the program, or taking
    // the place of one not yet created. A destination merely holding one
    // (the home folder) is fine, since nothing there is replaced.
    if (touches_own_folder(app, ops::unique_target_path(dest, ops::safe_name(item.value().name))))
        return Err(std::string(kOwnFolderText));

    auto answer = app.runtime().blocking([&app, entry = item.value(), dest, key = vault.value().key,
                                          half = vault.value().half]() {
        return restore_item_task(app, entry, dest, key, half);
    });
    if (!answer) return Err(std::move(answer).error());
    return std::move(answer).value();
}

}  // namespace qm::items
