#pragma once
// Import of older protected files (".qmre" beside the user's files): the
// content is re-encrypted into a new blob of the store under a fresh file
// key, verified (a folder's archive also as restore would unpack it), the
// item recorded and then the old file wiped. A file that cannot come in
// stays as it was.
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "items/protect.hpp"

namespace qm::app {
class App;
}

namespace qm::items {

inline constexpr const char* kQmreMissingText = "Fichier introuvable.";
inline constexpr const char* kQmreForeignText = "Ce fichier .qmre n'appartient pas à ce coffre (ou il est endommagé).";
// A file whose key does not open under this vault's; damage is told by its own text.
inline constexpr const char* kQmreAuthText = "Ce fichier .qmre n'appartient pas à ce coffre.";

// The same older file named twice. Names are compared byte for byte: on
// Linux "notes.qmre" and "NOTES.qmre" are two files.
bool same_qmre_path(std::string_view a, std::string_view b);

// Holds the operation lock while it works, and again while it records and
// wipes. Like a protection, the old file is wiped only once the new blob is
// saved in the index.
PathOutcome import_qmre_file(app::App& app, const Key32& key, int half, const std::string& path);

// The older files that entries of the index wait for and that still exist.
Result<std::vector<std::string>, std::string> pending_imports(app::AppState& state, const app::UnlockedVault& vault);

// Blocking worker: the files in one batch, as a protection batch.
std::vector<PathOutcome> import_paths(app::App& app, const std::vector<std::string>& paths, app::UnlockedVault vault);

// Imports every pending entry whose older file still exists, on a blocking
// worker; answers the files it took, each with its outcome.
struct ImportBatch {
    std::vector<std::string> paths;
    std::vector<PathOutcome> outcomes;
};
Result<ImportBatch, std::string> import_pending(app::App& app);

}  // namespace qm::items
