#include "commands/cmd_items.hpp"

#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "commands/cmd_restore.hpp"
#include "crypto/encoding.hpp"
#include "ops/extract.hpp"
#include "ops/names.hpp"
#include "ops/progress.hpp"
#include "ops/walk.hpp"
#include "ops/wipe.hpp"
#include "store/paths.hpp"

namespace qm::commands {
namespace fs = std::filesystem;

fs::path temp_work_of(const app::App& app) {
    return app.paths().temp_work.empty() ? store::temp_work_dir() : app.paths().temp_work;
}

bool touches_own_folder(const app::App& app, const fs::path& path) {
    const app::AppState& state = app.state();
    const fs::path local_data = state.store.blobs_dir.parent_path();
    for (const fs::path& own : {state.data_dir, state.store.blobs_dir, local_data, temp_work_of(app)})
        if (store::path_within(path, own) || store::path_within(own, path)) return true;
    return false;
}

Result<fs::path, crypto::CryptoError> open_readonly_task(app::App& app, const fs::path& blob, const Key32& key,
                                                         const std::string& name, const fs::path& work) {
    // Read-only copies are plaintext: their folder stays private to the user.
    if (auto r = store::ensure_private_dir(work.parent_path()); !r)
        return Err(crypto::CryptoError::io(crypto::IoError::other(r.error())));
    return ops::extract_item(blob, key, work, ops::progress_reporter(app, name, "open"));
}

app::CommandResult open_readonly(app::App& app, Args& args) {
    auto id = args.string("id");
    if (!id) return Err(std::move(id).error());
    app::AppState& state = app.state();
    auto vault = app::require_unlocked(state);
    if (!vault) return Err(std::move(vault).error());
    auto item = find_item(state, vault.value().key, vault.value().half, id.value());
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
    return nlohmann::ordered_json(text);
}

}  // namespace qm::commands
