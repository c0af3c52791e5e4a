#include "items/protect.hpp"

#include <sys/stat.h>

#include <mutex>

#include "app/app.hpp"
#include "app/logging.hpp"
#include "app/runtime.hpp"
#include "common/test_point.hpp"
#include "crypto/encoding.hpp"
#include "items/blob.hpp"
#include "items/import.hpp"
#include "items/own_folders.hpp"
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

PathOutcome protect_path(app::App& app, const Key32& key, int half, const std::string& path) {
    app::AppState& state = app.state();
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return Err(std::string(kNotFoundText));
    if (S_ISLNK(st.st_mode)) return Err(std::string(kLinkText));
    const bool folder = S_ISDIR(st.st_mode);
    // A FIFO would block the protection (and every later one) for ever, a
    // device would be read until the disk is full.
    if (!folder && !S_ISREG(st.st_mode)) return Err(std::string(kSpecialFileText));
    if (!folder && is_qmre_name(path)) return import_qmre_file(app, key, half, path);

    std::lock_guard op(state.op_lock);
    if (is_root(path)) return Err(std::string(kDriveRootText));
    if (touches_own_folder(app, path)) return Err(std::string(kOwnFolderText));
    const auto digests = recovery_digests(state);
    if (!folder) {
        if (store::is_recovery_document(path, digests)) return Err(std::string(ops::kRecoveryDocumentText));
    } else if (auto walked = ops::count_folder_files(path); !walked) {
        return Err(walked.error().text());
    }
    if (auto r = check_index_opens(state, key, half); !r) return Err(r.error());
    auto slot = reserve_blob(state);
    if (!slot) return Err(std::move(slot).error());

    const fs::path& blob = slot.value().path;
    ProtectInput in{path, blob, key, ops::progress_reporter(app, path, "protect"), digests, state.clock};
    auto stored = folder ? protect_folder(in) : protect_file(in);
    if (!stored) return Err(stored.error().text());
    test_point::reach("protect.blob-placed");

    const auto& meta = stored.value().meta;
    store::IndexItem item{crypto::random_hex(8), slot.value().name, "", path, meta.name, meta.kind, meta.size,
                          meta.file_count, meta.protected_at, meta.modified};
    if (auto r = record_blob(state, key, half, blob, [&](auto& items) { items.push_back(item); }); !r)
        return Err(r.error());
    test_point::reach("protect.index-saved");
    auto wiped = wipe_source(stored.value());
    // With the key that recorded it: a lock since then must not cost the entry.
    app::log_event_with(state, key, half, "protect", "Sécurisé : " + item.name, "");
    return PathProtected{std::move(item), std::move(wiped)};
}

std::vector<PathOutcome> run_batch(app::App& app, const std::vector<std::string>& paths,
                                   const app::UnlockedVault& vault,
                                   const std::function<PathOutcome(const std::string&)>& one) {
    std::vector<PathOutcome> results;
    results.reserve(paths.size());
    for (const auto& p : paths) {
        // A lock or a panic ends the batch before its next path: the key copy
        // must not outlive the session, and what is left stays at its source.
        if (!app::require_unlocked_in(app.state(), vault.epoch))
            results.push_back(Err(std::string(app::kVaultLockedFirstText)));
        else
            results.push_back(one(p));
    }
    return results;
}

std::vector<PathOutcome> protect_paths(app::App& app, const std::vector<std::string>& paths,
                                       app::UnlockedVault vault) {
    return run_batch(app, paths, vault,
                     [&](const std::string& p) { return protect_path(app, vault.key, vault.half, p); });
}

Result<std::vector<PathOutcome>, std::string> protect(app::App& app, std::vector<std::string> paths) {
    auto vault = app::require_unlocked(app.state());
    if (!vault) return Err(std::move(vault).error());
    return app.runtime().blocking([&app, list = std::move(paths), open = std::move(vault).value()]() {
        return protect_paths(app, list, open);
    });
}

}  // namespace qm::items
