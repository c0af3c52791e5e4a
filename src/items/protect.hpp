#pragma once
// Protecting paths into the open vault: each path is checked, encrypted into
// a new blob of the store, verified, recorded in the index and the journal,
// and only then wiped at its source. The page's `protect` and the watched-
// folder guard both come here.
#include <functional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "items/source.hpp"
#include "store/index.hpp"

namespace qm::app {
class App;
}

namespace qm::items {

inline constexpr const char* kNotFoundText = "Élément introuvable.";
inline constexpr const char* kDriveRootText = "Impossible de sécuriser la racine d'un lecteur.";
inline constexpr const char* kOwnFolderText = "Ce dossier est utilisé par Quillmere.";

struct PathProtected {
    store::IndexItem item;
    SourceWipe wipe;  // what remains of the source
};
// What became of one path of a batch: its item, or the French reason it was left alone.
using PathOutcome = Result<PathProtected, std::string>;

class Batch;

// One path, with its checks, locks, index entry and journal entry (one
// batch of one path). The source is wiped only once its item is saved in
// the index; a wipe that fails afterwards is reported in the success
// (`wipe`), never as a failure of the path. A ".qmre" file goes to the import.
PathOutcome protect_path(app::App& app, const Key32& key, int half, const std::string& path);

// Hands each path in order to `one` in one batch; once the session the batch
// started in is gone (a lock, a panic, another unlock), the remaining paths
// are answered with the locked text and left alone. What was placed before
// is recorded with the batch's key copy, journalled and then wiped.
using BatchStep = std::function<void(Batch&, const std::string&)>;
std::vector<PathOutcome> run_batch(app::App& app, const std::vector<std::string>& paths,
                                   const app::UnlockedVault& vault, const BatchStep& one);

// Blocking worker: the paths in one batch; zeroes its key.
std::vector<PathOutcome> protect_paths(app::App& app, const std::vector<std::string>& paths,
                                       app::UnlockedVault vault);

// One outcome per path, in order, worked on a blocking worker; the locked
// text when no vault is open.
Result<std::vector<PathOutcome>, std::string> protect(app::App& app, std::vector<std::string> paths);

}  // namespace qm::items
