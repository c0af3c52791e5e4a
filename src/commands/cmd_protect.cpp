#include "commands/cmd_protect.hpp"

#include <sys/stat.h>

#include <mutex>

#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "commands/cmd_import.hpp"
#include "commands/cmd_items.hpp"
#include "crypto/encoding.hpp"
#include "ops/progress.hpp"
#include "ops/protect.hpp"
#include "ops/recovery_scan.hpp"
#include "ops/walk.hpp"
#include "store/paths.hpp"
#include "store/recovery_doc.hpp"
#include "store/vault_file.hpp"

namespace qm::lib {
namespace fs = std::filesystem;

nlohmann::ordered_json op_results_json(std::span<const OpResult> results) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& r : results) {
        nlohmann::ordered_json o;
        o["path"] = r.path;
        o["ok"] = r.ok;
        o["message"] = r.message;
        out.push_back(std::move(o));
    }
    return out;
}

std::string serialize_op_results(std::span<const OpResult> results) { return op_results_json(results).dump(); }

std::string protected_message(const PathProtected& p) {
    std::string m = "« " + p.item.name + " » est sécurisé dans le coffre.";
    if (p.source_left)
        m += " Le dossier d'origine n'a pas été entièrement supprimé : ce qui y a été ajouté ou modifié pendant la "
             "protection est resté en place.";
    return m;
}

std::string index_failure_text(std::string_view what, const std::string& error, const fs::path& blob) {
    return std::string(what) + " (" + error + "). Le contenu chiffré est conservé dans " + blob.string() + ".";
}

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

std::vector<std::string> recovery_digests(AppState& state) {
    auto s = state.session.lock();
    if (!s->config) return {};
    return s->config->recovery_pdf_hashes;
}

}  // namespace

Result<PathProtected, std::string> protect_path(App& app, const Key32& key, int half, const std::string& path) {
    AppState& state = app.state();
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return Err(std::string(kNotFoundText));
    if (S_ISLNK(st.st_mode)) return Err(std::string(kLinkText));
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && is_qmre_name(path)) {
        auto imported = import_qmre_file(app, key, half, path);
        if (!imported) return Err(std::move(imported).error());
        return PathProtected{std::move(imported).value(), false};
    }

    std::lock_guard op(state.op_lock);
    if (is_root(path)) return Err(std::string(kDriveRootText));
    if (touches_own_folder(app, path)) return Err(std::string(kOwnFolderText));
    const auto digests = recovery_digests(state);
    if (!folder) {
        if (store::is_recovery_document(path, digests)) return Err(std::string(ops::kRecoveryDocumentText));
    } else if (auto walked = ops::count_folder_files(path); !walked) {
        return Err(walked.error().text());
    }
    if (auto r = store::init_store(state.store); !r) return Err(r.error().text());

    const std::string blob_name = crypto::new_id();
    const fs::path blob = store::blob_path(state.store.blobs_dir, blob_name);
    ops::ProtectInput in{path, blob, key, ops::progress_reporter(app, path, "protect"), digests, state.clock};
    auto done = folder ? ops::protect_folder(in) : ops::protect_file(in);
    if (!done) return Err(done.error().text());
    const auto& meta = done.value().meta;

    store::IndexItem item{crypto::random_hex(8), blob_name, "", path, meta.name, meta.kind, meta.size,
                          meta.file_count, meta.protected_at, meta.modified};
    {
        std::lock_guard index_lock(state.store_lock);
        auto items = store::load_index(state.store.dir, half, key);
        if (!items) return Err(index_failure_text("Index illisible", items.error().text(), blob));
        items.value().push_back(item);
        if (auto saved = store::save_index(state.store, half, key, items.value()); !saved)
            return Err(index_failure_text("Index non enregistré", saved.error().text(), blob));
    }
    log_event_or_pend(state, "protect", "Sécurisé : " + item.name, "");
    // The blob is recorded; a source that could not be wiped is still this path's failure.
    if (done.value().wipe_error) return Err(done.value().wipe_error->text());
    return PathProtected{std::move(item), done.value().source_left};
}

std::vector<OpResult> protect_task(App& app, const std::vector<std::string>& paths, Key32 key, int half) {
    std::vector<OpResult> results;
    results.reserve(paths.size());
    for (const auto& p : paths) {
        auto r = protect_path(app, key, half, p);
        if (r)
            results.push_back(OpResult{p, true, protected_message(r.value())});
        else
            results.push_back(OpResult{p, false, std::move(r).error()});
    }
    key.wipe();
    return results;
}

CommandResult protect(App& app, Args& args) {
    auto paths = args.strings("paths");
    if (!paths) return Err(std::move(paths).error());
    auto vault = require_unlocked(app.state());
    if (!vault) return Err(std::move(vault).error());
    auto results = app.runtime().blocking(
        [&app, list = std::move(paths).value(), key = vault.value().key, half = vault.value().half]() {
            return protect_task(app, list, key, half);
        });
    if (!results) return Err(std::move(results).error());
    return op_results_json(results.value());
}

}  // namespace qm::lib
