#include "commands/cmd_protect.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "commands/cmd_import.hpp"
#include "commands/cmd_items.hpp"
#include "common/test_point.hpp"
#include "crypto/encoding.hpp"
#include "ops/progress.hpp"
#include "ops/protect.hpp"
#include "ops/recovery_scan.hpp"
#include "ops/walk.hpp"
#include "store/paths.hpp"
#include "store/recovery_doc.hpp"
#include "store/vault_file.hpp"

namespace qm::commands {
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

namespace {

std::string plural(std::uint64_t n, const char* one, const std::string& many) {
    return n == 1 ? std::string(one) : std::to_string(n) + many;
}

std::string file_note(const ops::SourceWipe& w) {
    if (w.failed > 0) {
        const std::string err = w.error ? w.error->text() : "";
        switch (w.stage) {
            case ops::WipeStage::Untouched:
                return " Le fichier d'origine n'a pas pu être effacé (" + err +
                       ") : il est resté intact à son emplacement.";
            case ops::WipeStage::PartlyOverwritten:
                return " L'effacement du fichier d'origine s'est interrompu (" + err +
                       ") : il est resté à son emplacement, en partie écrasé.";
            case ops::WipeStage::Emptied:
                return " Le fichier d'origine a été écrasé mais n'a pas pu être supprimé (" + err +
                       ") : un fichier vide reste à son emplacement.";
        }
    }
    if (w.changed > 0)
        return " Le fichier d'origine a été modifié pendant la protection : il est resté en place et le coffre en "
               "garde la version d'avant.";
    if (w.linked > 0)
        return " Ce fichier avait d'autres noms (liens physiques) : seul ce nom a été supprimé, son contenu reste "
               "lisible sous les autres.";
    return "";
}

std::string folder_note(const ops::SourceWipe& w) {
    std::string note;
    if (w.failed > 0)
        note += " " +
                plural(w.failed, "Un fichier du dossier d'origine n'a pas pu être effacé",
                       " fichiers du dossier d'origine n'ont pas pu être effacés") +
                " (" + (w.error ? w.error->text() : "") + ") : " +
                (w.stage == ops::WipeStage::Untouched
                     ? (w.failed == 1 ? "il est resté intact en place." : "ils sont restés intacts en place.")
                     : (w.failed == 1 ? "il est resté en place, en partie écrasé."
                                      : "ils sont restés en place, certains en partie écrasés."));
    if (w.linked > 0)
        note += " " +
                plural(w.linked, "Un fichier avait d'autres noms (liens physiques) : seul son nom dans le dossier a été "
                                 "supprimé, son contenu reste lisible sous les autres.",
                       " fichiers avaient d'autres noms (liens physiques) : seuls leurs noms dans le dossier ont été "
                       "supprimés, leur contenu reste lisible sous les autres.");
    if (w.source_left && (w.left_out > 0 || w.changed > 0 || w.failed == 0)) {
        std::vector<std::string> why;
        if (w.left_out > 0)
            why.push_back("les liens, tubes, sockets et périphériques qu'il contenait sont restés en place (ils ne sont "
                          "pas dans le coffre)");
        if (w.changed > 0 || w.left_out == 0)
            why.push_back("ce qui y a été ajouté ou modifié pendant la protection est resté en place");
        note += " Le dossier d'origine n'a pas été entièrement supprimé : " + why[0];
        for (std::size_t i = 1; i < why.size(); ++i) note += " ; " + why[i];
        note += ".";
    }
    return note;
}

}  // namespace

std::string source_wipe_note(const ops::SourceWipe& w) { return w.folder ? folder_note(w) : file_note(w); }

std::string protected_message(const PathProtected& p) {
    return "« " + p.item.name + " » est sécurisé dans le coffre." + source_wipe_note(p.wipe);
}

Status check_index_opens(app::AppState& state, const Key32& key, int half) {
    std::lock_guard index_lock(state.store_lock);
    auto items = store::load_index(state.store.dir, half, key);
    if (!items) return Err("Index illisible (" + items.error().text() + ") : rien n'a été chiffré ni effacé.");
    return {};
}

Status record_blob(app::AppState& state, const Key32& key, int half, const fs::path& blob,
                   const std::function<void(std::vector<store::IndexItem>&)>& change) {
    std::optional<std::string> failure;
    {
        std::lock_guard index_lock(state.store_lock);
        auto items = store::load_index(state.store.dir, half, key);
        if (!items) {
            failure = "Index illisible (" + items.error().text() + ")";
        } else {
            change(items.value());
            if (auto saved = store::save_index(state.store, half, key, items.value()); !saved)
                failure = "Index non enregistré (" + saved.error().text() + ")";
        }
    }
    if (!failure) return {};
    ::unlink(blob.c_str());  // encrypted: no wipe needed
    return Err(*failure + " : l'original est conservé, rien n'a été effacé.");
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

std::vector<std::string> recovery_digests(app::AppState& state) {
    auto s = state.session.lock();
    if (!s->config) return {};
    return s->config->recovery_pdf_hashes;
}

}  // namespace

Result<PathProtected, std::string> protect_path(app::App& app, const Key32& key, int half, const std::string& path) {
    app::AppState& state = app.state();
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return Err(std::string(kNotFoundText));
    if (S_ISLNK(st.st_mode)) return Err(std::string(kLinkText));
    const bool folder = S_ISDIR(st.st_mode);
    // A FIFO would block the protection (and every later one) for ever, a
    // device would be read until the disk is full.
    if (!folder && !S_ISREG(st.st_mode)) return Err(std::string(ops::kSpecialFileText));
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
    if (auto r = store::init_store(state.store); !r) return Err(r.error().text());

    const std::string blob_name = crypto::new_id();
    const fs::path blob = store::blob_path(state.store.blobs_dir, blob_name);
    ops::ProtectInput in{path, blob, key, ops::progress_reporter(app, path, "protect"), digests, state.clock};
    auto stored = folder ? ops::protect_folder(in) : ops::protect_file(in);
    if (!stored) return Err(stored.error().text());
    test_point::reach("protect.blob-placed");

    const auto& meta = stored.value().meta;
    store::IndexItem item{crypto::random_hex(8), blob_name, "", path, meta.name, meta.kind, meta.size,
                          meta.file_count, meta.protected_at, meta.modified};
    if (auto r = record_blob(state, key, half, blob, [&](auto& items) { items.push_back(item); }); !r)
        return Err(r.error());
    test_point::reach("protect.index-saved");
    auto wiped = ops::wipe_source(stored.value());
    // With the key that recorded it: a lock since then must not cost the entry.
    app::log_event_with(state, key, half, "protect", "Sécurisé : " + item.name, "");
    return PathProtected{std::move(item), std::move(wiped)};
}

std::vector<OpResult> run_batch(app::App& app, const std::vector<std::string>& paths, const app::UnlockedVault& vault,
                               const std::function<OpResult(const std::string&)>& one) {
    std::vector<OpResult> results;
    results.reserve(paths.size());
    for (const auto& p : paths) {
        // A lock or a panic ends the batch before its next path: the key copy
        // must not outlive the session, and what is left stays at its source.
        if (!app::require_unlocked_in(app.state(), vault.epoch))
            results.push_back(OpResult{p, false, std::string(app::kVaultLockedFirstText)});
        else
            results.push_back(one(p));
    }
    return results;
}

std::vector<OpResult> protect_task(app::App& app, const std::vector<std::string>& paths, app::UnlockedVault vault) {
    return run_batch(app, paths, vault, [&](const std::string& p) {
        auto r = protect_path(app, vault.key, vault.half, p);
        if (r) return OpResult{p, true, protected_message(r.value())};
        return OpResult{p, false, std::move(r).error()};
    });
}

app::CommandResult protect(app::App& app, Args& args) {
    auto paths = args.strings("paths");
    if (!paths) return Err(std::move(paths).error());
    auto vault = app::require_unlocked(app.state());
    if (!vault) return Err(std::move(vault).error());
    auto results = app.runtime().blocking([&app, list = std::move(paths).value(), open = std::move(vault).value()]() {
        return protect_task(app, list, open);
    });
    if (!results) return Err(std::move(results).error());
    return op_results_json(results.value());
}

}  // namespace qm::commands
