#include "items/protect.hpp"

#include <sys/stat.h>

#include <mutex>

#include "app/app.hpp"
#include "app/interrupt.hpp"
#include "app/logging.hpp"
#include "app/runtime.hpp"
#include "common/test_point.hpp"
#include "crypto/encoding.hpp"
#include "items/batch.hpp"
#include "items/blob.hpp"
#include "items/import.hpp"
#include "items/own_folders.hpp"
#include "ops/names.hpp"
#include "ops/progress.hpp"
#include "ops/recovery_scan.hpp"
#include "ops/walk.hpp"
#include "store/recovery_doc.hpp"

namespace qm::items {
namespace fs = std::filesystem;

namespace {

bool is_qmre_name(const fs::path& p) {
    const std::string name = p.filename().native();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot != 5) return false;
    std::string ext = name.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "qmre";
}

bool is_root(const std::string& path) {
    return !path.empty() && path.find_first_not_of('/') == std::string::npos;
}

std::vector<std::string> recovery_digests(app::AppState& state) {
    auto s = state.session.lock();
    if (!s->config) return {};
    return s->config->recovery_pdf_hashes;
}

}  // namespace

void Batch::protect(const std::string& path) {
    guarded([&] { protect_one(path); });
}

void Batch::protect_one(const std::string& given) {
    app::AppState& state = app_.state();
    const std::size_t slot = open_slot(given);
    if (auto refused = refused_early(); !refused.empty()) return fail(slot, std::move(refused));
    // Under op_lock from here: what another batch placed is recorded and
    // wiped before this path is looked at, and nothing placed here is seen
    // by another operation before it is recorded and wiped.
    hold_step();
    // "lien/" and "lien/." name the link itself, not where it leads. Nothing
    // else of the path is resolved: "…/sub/.." has no name of its own and is
    // refused by the protection, and its item keeps the path as given.
    const std::string path(ops::without_final_separators(given));
    const bool named_as_folder = path.size() != given.size();
    make_room_for(path);
    struct stat st;
    // Whatever stops the system from looking (a name too long, a loop of
    // links, a folder that cannot be searched) reads as not found.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return fail(slot, kNotFoundText);
    if (S_ISLNK(st.st_mode)) return fail(slot, kLinkText);
    const bool folder = S_ISDIR(st.st_mode);
    // "f.txt/" names a folder that is not there: the system finds no such
    // path (ENOTDIR), whatever f.txt is.
    if (named_as_folder && !folder) return fail(slot, kNotFoundText);
    // A FIFO would block the protection (and every later one) for ever, a
    // device would be read until the disk is full.
    if (!folder && !S_ISREG(st.st_mode)) return fail(slot, kSpecialFileText);
    if (!folder && is_qmre_name(path)) return import_at(slot, path);

    if (is_root(path)) return fail(slot, kDriveRootText);
    if (touches_own_folder(app_, path)) return fail(slot, kOwnFolderText);
    const auto digests = recovery_digests(state);
    std::uint64_t bytes = static_cast<std::uint64_t>(st.st_size);
    if (!folder) {
        if (store::is_recovery_document(path, digests)) return fail(slot, ops::kRecoveryDocumentText);
    } else if (auto walked = ops::count_folder_files(path); !walked) {
        return fail(slot, walked.error().text());
    } else {
        bytes = walked.value().bytes;
    }
    make_room_on_disk(bytes);
    if (auto r = index_opens(); !r) return fail(slot, r.error());
    auto reserved = reserve_blob(state);
    if (!reserved) return fail(slot, std::move(reserved).error());

    const BlobSlot& blob = reserved.value();
    // Progress is told under the path the caller handed over.
    ProtectInput in{path, blob.path, key_, ops::progress_reporter(app_, given, "protect"), digests, state.clock};
    auto stored = folder ? protect_folder(in) : protect_file(in);
    if (!stored) return fail(slot, stored.error().text());
    test_point::reach("protect.blob-placed");

    const auto& meta = stored.value().meta;
    store::IndexItem item{crypto::random_hex(8), blob.name, "", given, meta.name, meta.kind, meta.size,
                          meta.file_count, meta.protected_at, meta.modified};
    std::string detail = "Sécurisé : " + item.name;
    place(Placed{slot, std::move(item), blob.path, "", std::move(detail), std::move(stored).value(), {}}, path);
}

PathOutcome protect_path(app::App& app, const Key32& key, int half, const std::string& path) {
    Batch batch(app, key, half);
    batch.protect(path);
    return std::move(batch.finish().front());
}

std::vector<PathOutcome> run_batch(app::App& app, const std::vector<std::string>& paths,
                                   const app::UnlockedVault& vault, const BatchStep& one) {
    Batch batch(app, vault.key, vault.half, vault.epoch);
    // A panic stops the path in flight at its next chunk.
    const app::Interrupt interrupt = app::Interrupt::at_panic(app.state());
    app::InterruptScope in_flight(interrupt);
    for (const auto& p : paths) {
        // A lock or a panic ends the batch before its next path: what is
        // placed is recorded with the batch's key, what is left stays at its
        // source.
        if (!app::require_unlocked_in(app.state(), vault.epoch))
            batch.answer(p, std::string(app::kVaultLockedFirstText));
        else
            one(batch, p);
    }
    return batch.finish();
}

std::vector<PathOutcome> protect_paths(app::App& app, const std::vector<std::string>& paths,
                                       app::UnlockedVault vault) {
    return run_batch(app, paths, vault, [](Batch& batch, const std::string& p) { batch.protect(p); });
}

Result<std::vector<PathOutcome>, std::string> protect(app::App& app, std::vector<std::string> paths) {
    auto vault = app::require_unlocked(app.state());
    if (!vault) return Err(std::move(vault).error());
    return app.runtime().blocking([&app, list = std::move(paths), open = std::move(vault).value()]() {
        return protect_paths(app, list, open);
    });
}

}  // namespace qm::items
