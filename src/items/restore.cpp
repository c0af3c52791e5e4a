/*
 * Restores an item out of the open vault for good. restore_item checks that the vault is unlocked
 * and finds the item's entry. It then checks that the destination is an existing folder and that
 * the landing path stays clear of the program's folders, and runs restore_item_task on the
 * runtime's blocking pool. The task extracts, removes the entry and journals in one index change,
 * and wipes the blob last. Each step borrows the session's index cache and hands it back tagged
 * with the vault's epoch.
 */
#include "items/restore.hpp"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <span>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "app/runtime.hpp"
#include "items/list.hpp"
#include "items/own_folders.hpp"
#include "items/protect.hpp"
#include "ops/extract.hpp"
#include "ops/names.hpp"
#include "ops/progress.hpp"
#include "ops/wipe.hpp"
#include "store/paths.hpp"

namespace qm::items {
namespace fs = std::filesystem;

Result<store::IndexItem, std::string> find_item(app::AppState& state, const app::UnlockedVault& vault,
                                                const std::string& id) {
    // The cache is taken out before the lock. On a refresh error the early return drops it instead
    // of keeping it.
    store::LoadedIndex index = app::take_index_cache(state);
    std::optional<store::IndexItem> found;
    {
        std::lock_guard index_lock(state.store_lock);
        if (auto r = store::refresh_index(state.store, index, vault.half, vault.key, state.clock); !r)
            return Err(r.error().text());
        for (const auto& e : index.items)
            if (e.id == id) {
                // Only the first entry with this id is copied; later duplicates are ignored.
                found = e;
                break;
            }
    }
    app::keep_index_cache(state, std::move(index), vault.epoch);
    if (!found) return Err(std::string(kItemNotInVaultText));
    return std::move(*found);
}

Result<std::string, std::string> restore_item_task(app::App& app, const store::IndexItem& item, const fs::path& dest,
                                                   const app::UnlockedVault& vault) {
    app::AppState& state = app.state();
    const fs::path blob = store::blob_path(state.store.blobs_dir, item.blob);
    auto target = ops::extract_item(blob, vault.key, dest, ops::progress_reporter(app, item.name, "unlock"));
    if (!target) return Err(target.error().text());
    {
        store::LoadedIndex index = app::take_index_cache(state);
        const store::Entry entry{state.clock.now_unix(), "unlockItem", "Restauré : " + item.name, ""};
        // The predicate selects entries by this item's id. The single journal entry is passed as a
        // one-element span so entry and journal change together.
        store::IndexChange change{[&](const store::IndexItem& e) { return e.id == item.id; }, {}};
        Result<void, store::IndexChangeError> recorded;
        {
            std::lock_guard index_lock(state.store_lock);
            recorded = store::change_index_and_journal(state.store, index, vault.half, vault.key, change,
                                                       std::span(&entry, 1), state.clock);
        }
        // The index is handed back before the result is checked, so a failed change still leaves
        // the refreshed index for the next operation.
        app::keep_index_cache(state, std::move(index), vault.epoch);
        if (!recorded) return Err(recorded.error().error.text());
    }
    (void)ops::wipe_file(blob);  // a blob left behind is harmless: it is still encrypted
    return ops::path_text(target.value());
}

Result<std::string, std::string> restore_item(app::App& app, const std::string& id,
                                              const std::optional<std::string>& dest_arg) {
    auto vault = app::require_unlocked(app.state());
    if (!vault) return Err(std::move(vault).error());
    auto item = find_item(app.state(), vault.value(), id);
    if (!item) return Err(std::move(item).error());
    // An entry with an empty blob has nothing to extract.
    if (item.value().blob.empty()) return Err(std::string(kNotImportedText));

    std::string dest;
    if (dest_arg) {
        dest = *dest_arg;
    } else {
        // Without an argument, the folder derived from the path the item was protected from.
        dest = item_folder(item.value().original_path);
    }
    struct stat st;
    // stat follows links, so a link to a folder passes. A vanished drive answers, for example,
    // "DOSSIER_ABSENT:/mnt/usb".
    if (dest.empty() || ::stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Err(std::string(kMissingFolderPrefix) + ops::lossy_utf8(dest));
    // Where the item would land: inside a folder of the program, or taking
    // the place of one not yet created. A destination merely holding one
    // (the home folder) is fine, since nothing there is replaced.
    if (touches_own_folder(app, ops::unique_target_path(dest, ops::safe_name(item.value().name))))
        return Err(std::string(kOwnFolderText));

    // The entry, destination and vault are captured by copy; only app is shared by reference.
    auto answer = app.runtime().blocking([&app, entry = item.value(), dest, open = vault.value()]() {
        return restore_item_task(app, entry, dest, open);
    });
    // An outer error comes from the runtime itself; the task's own result, success or failure, is
    // passed through unchanged.
    if (!answer) return Err(std::move(answer).error());
    return std::move(answer).value();
}

}  // namespace qm::items
