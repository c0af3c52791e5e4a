#pragma once
// The `protect` command: each path is encrypted into a new blob of the store,
// verified, wiped at its source and recorded in the index of the open vault.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/event_sink.hpp"
#include "commands/args.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "ops/protect.hpp"
#include "store/index.hpp"

namespace qm::commands {

// One path of a batch command (`protect`, `migrate_items`).
struct OpResult {
    std::string path;
    bool ok = false;
    std::string message;
};

nlohmann::ordered_json op_results_json(std::span<const OpResult> results);
// Compact JSON array of {path, ok, message}; "[]" when empty.
std::string serialize_op_results(std::span<const OpResult> results);

inline constexpr const char* kNotFoundText = "Élément introuvable.";
inline constexpr const char* kLinkText = ops::kLinkText;
inline constexpr const char* kDriveRootText = "Impossible de sécuriser la racine d'un lecteur.";
inline constexpr const char* kOwnFolderText = "Ce dossier est utilisé par Quillmere.";

struct PathProtected {
    store::IndexItem item;
    ops::SourceWipe wipe;  // what remains of the source
};

// Command body: argument "paths" (array of texts); answers one OpResult per path.
app::CommandResult protect(app::App& app, Args& args);

// Blocking worker of `protect`: the paths one after the other; zeroes its key.
// Runs `one` for each path in order; once the session the batch started in
// is gone (a lock, a panic, another unlock), the remaining paths are answered
// with the locked text and left alone.
std::vector<OpResult> run_batch(app::App& app, const std::vector<std::string>& paths, const app::UnlockedVault& vault,
                               const std::function<OpResult(const std::string&)>& one);

std::vector<OpResult> protect_task(app::App& app, const std::vector<std::string>& paths, app::UnlockedVault vault);

// One path, with its checks, locks, index entry and journal entry. Also
// called by the watched-folder guard. The source is wiped only once its item
// is saved in the index; a wipe that fails afterwards is reported in the
// success (`wipe`), never as a failure of the path.
Result<PathProtected, std::string> protect_path(app::App& app, const Key32& key, int half, const std::string& path);

// "« name » est sécurisé dans le coffre." and what remains of the source.
std::string protected_message(const PathProtected& p);

// The sentences that tell what a wipe left of the source; empty when nothing.
std::string source_wipe_note(const ops::SourceWipe& w);

// Loads the index once before any work: an index that does not open refuses
// the work before anything is written.
Status check_index_opens(app::AppState& state, const Key32& key, int half);

// Records a blob already in place: reloads the index under the store lock,
// lets `change` edit the list and saves it. When that fails the blob is
// removed again, so the source, still in place, stays the only copy.
Status record_blob(app::AppState& state, const Key32& key, int half, const std::filesystem::path& blob,
                   const std::function<void(std::vector<store::IndexItem>&)>& change);

}  // namespace qm::commands
