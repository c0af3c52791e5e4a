#pragma once
// The `protect` command: each path is encrypted into a new blob of the store,
// verified, wiped at its source and recorded in the index of the open vault.
#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/event_sink.hpp"
#include "commands/args.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "store/index.hpp"

namespace qm::lib {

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
inline constexpr const char* kLinkText = "Les liens symboliques ne sont pas pris en charge.";
inline constexpr const char* kDriveRootText = "Impossible de sécuriser la racine d'un lecteur.";
inline constexpr const char* kOwnFolderText = "Ce dossier est utilisé par Quillmere.";

struct PathProtected {
    store::IndexItem item;
    // A folder whose entries added or changed during the protection stayed in place.
    bool source_left = false;
};

// Command body: argument "paths" (array of texts); answers one OpResult per path.
CommandResult protect(App& app, Args& args);

// Blocking worker of `protect`: the paths one after the other; zeroes its key.
std::vector<OpResult> protect_task(App& app, const std::vector<std::string>& paths, Key32 key, int half);

// One path, with its checks, locks, index entry and journal entry. Also
// called by the watched-folder guard. An error after the blob was recorded
// (a failed wipe of the source) is still an error here.
Result<PathProtected, std::string> protect_path(App& app, const Key32& key, int half, const std::string& path);

// "« name » est sécurisé dans le coffre." (plus a note when the folder stayed).
std::string protected_message(const PathProtected& p);

// Text of a blob kept in the store when the index could not take its entry.
std::string index_failure_text(std::string_view what, const std::string& error, const std::filesystem::path& blob);

}  // namespace qm::lib
