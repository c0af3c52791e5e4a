#include "items/read_only.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "app/runtime.hpp"
#include "crypto/encoding.hpp"
#include "items/own_folders.hpp"
#include "items/restore.hpp"
#include "ops/extract.hpp"
#include "ops/names.hpp"
#include "ops/progress.hpp"
#include "ops/walk.hpp"
#include "ops/wipe.hpp"
#include "store/paths.hpp"

namespace qm::items {
namespace fs = std::filesystem;

Result<fs::path, crypto::CryptoError> open_readonly_task(app::App& app, const fs::path& blob, const Key32& key,
                                                         const std::string& name, const fs::path& work) {
    // Read-only copies are plaintext: their folder stays private to the user.
    if (auto r = store::ensure_private_dir(work.parent_path()); !r)
        return Err(crypto::CryptoError::io(crypto::IoError::other(r.error())));
    return ops::extract_item(blob, key, work, ops::progress_reporter(app, name, "open"), ops::Landing::Temporary);
}

Result<std::string, std::string> open_read_only(app::App& app, const std::string& id) {
    app::AppState& state = app.state();
    auto vault = app::require_unlocked(state);
    if (!vault) return Err(std::move(vault).error());
    auto item = find_item(state, vault.value(), id);
    if (!item) return Err(std::move(item).error());
    if (item.value().blob.empty()) return Err(std::string(kNotImportedText));

    const fs::path blob = store::blob_path(state.store.blobs_dir, item.value().blob);
    const std::string name = item.value().name;
    const fs::path work = temp_work_of(app) / crypto::random_hex(6);
    const std::uint64_t epoch = state.session.lock()->epoch;
    auto opened = app.runtime().blocking([&app, blob, name, work, key = vault.value().key] {
        return open_readonly_task(app, blob, key, name, work);
    });

    // The vault locked while the copy was written (even if it was unlocked
    // again since): the lock's wipe of the temporary folder came too early
    // for it, so it goes now, whatever became of the extraction.
    if (!app::require_unlocked(state) || state.session.lock()->epoch != epoch) {
        (void)ops::wipe_folder(work);
        ops::remove_tree(work);
        return Err(std::string(app::kVaultLockedFirstText));
    }
    if (!opened) return Err(std::move(opened).error());
    if (!opened.value()) return Err(opened.value().error().text());
    const std::string text = ops::path_text(opened.value().value());
    if (auto r = app.seams().opener->open_path(text); !r) return Err(r.error());
    app::log_event_or_pend(state, "open", "Ouvert en lecture seule : " + name, "");
    return text;
}

}  // namespace qm::items
