/*
 * Opens a vault item read-only. open_readonly finds the item in the unlocked vault, and on the
 * blocking runtime open_readonly_task decrypts its blob into a fresh folder of the temporary work
 * folder. Back on the command side, the copy is wiped and removed if the vault locked meanwhile or
 * the copy is gone. Otherwise the host's opener shows it and the opening is logged.
 */
#include "lib/cmd_items.hpp"

#include <sys/stat.h>

#include "crypto/encoding.hpp"
#include "lib/app_state.hpp"
#include "lib/cmd_restore.hpp"
#include "lib/logging.hpp"
#include "ops/extract.hpp"
#include "ops/names.hpp"
#include "ops/progress.hpp"
#include "ops/walk.hpp"
#include "ops/wipe.hpp"
#include "store/paths.hpp"

namespace qm::lib {
namespace fs = std::filesystem;

Result<OpenedCopy, crypto::CryptoError> open_readonly_task(App& app, const fs::path& blob, const Key32& key,
                                                           const std::string& name, const fs::path& temp_work) {
    // Read-only copies are plaintext: their folder stays private to the user.
    if (auto r = store::ensure_private_dir(temp_work); !r)
        return Err(crypto::CryptoError::io(crypto::IoError::other(r.error())));
    OpenedCopy copy;
    // A random hex name gives each opening its own folder under the work folder.
    copy.work = temp_work / crypto::random_hex(6);
    auto opened = ops::extract_item(blob, key, copy.work, ops::progress_reporter(app, name, "open"));
    if (!opened) return Err(std::move(opened).error());
    copy.opened = std::move(opened).value();
    return copy;
}

CommandResult open_readonly(App& app, Args& args) {
    auto id = args.string("id");
    if (!id) return Err(std::move(id).error());
    AppState& state = app.state();
    auto vault = require_unlocked(state);
    if (!vault) return Err(std::move(vault).error());
    auto item = find_item(state, vault.value().key, vault.value().half, id.value());
    if (!item) return Err(std::move(item).error());
    if (item.value().blob.empty()) return Err(std::string(kNotImportedText));

    const fs::path blob = store::blob_path(state.store.blobs_dir, item.value().blob);
    const std::string name = item.value().name;
    // Blob path, name and key are copied into the worker; the work folder is resolved inside it.
    auto copy = app.runtime().blocking([&app, blob, name, key = vault.value().key] {
        return open_readonly_task(app, blob, key, name, store::temp_work_dir());
    });
    // An outer error comes from the runtime; an inner one from the task is turned into its text.
    if (!copy) return Err(std::move(copy).error());
    if (!copy.value()) return Err(copy.value().error().text());
    const OpenedCopy& opened = copy.value().value();

    // The vault locked while the copy was written: the lock's wipe of the
    // temporary folder may have come too early for it, so it goes now.
    struct stat st;
    // Also taken when the opened path no longer exists, since there is nothing left to show.
    if (!require_unlocked(state) || ::lstat(opened.opened.c_str(), &st) != 0) {
        (void)ops::wipe_folder(opened.work);
        // The wipe's result is ignored; remove_tree then takes away whatever remains of the
        // folder.
        ops::remove_tree(opened.work);
        return Err(std::string(kVaultLockedFirstText));
    }
    const std::string text = ops::path_text(opened.opened);
    if (auto r = app.seams().opener->open_path(text); !r) return Err(r.error());
    // Logged only after the host's opener succeeded.
    log_event_or_pend(state, "open", "Ouvert en lecture seule : " + name, "");
    return nlohmann::ordered_json(text);
}

}  // namespace qm::lib
