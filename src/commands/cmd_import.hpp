#pragma once
// Import of older protected files (".qmre" beside the user's files): the
// content is re-encrypted into a new blob of the store under a fresh file
// key, verified (a folder's archive also as restore would unpack it), the
// item recorded and then the old file wiped. A file that cannot come in
// stays as it was.
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/event_sink.hpp"
#include "commands/args.hpp"
#include "commands/cmd_protect.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "ops/names.hpp"
#include "store/index.hpp"

namespace qm::commands {

inline constexpr const char* kQmreMissingText = "Fichier introuvable.";
inline constexpr const char* kQmreForeignText = "Ce fichier .qmre n'appartient pas à ce coffre (ou il est endommagé).";
// A file whose key does not open under this vault's; damage is told by its own text.
inline constexpr const char* kQmreAuthText = "Ce fichier .qmre n'appartient pas à ce coffre.";

// Holds the operation lock for its whole run. Like a protection, the old
// file is wiped only once the new blob is saved in the index.
Result<PathProtected, std::string> import_qmre_file(app::App& app, const Key32& key, int half,
                                                       const std::string& path);

using ops::original_path_from_qmre;

// Command body: imports every pending entry whose older file still exists.
app::CommandResult migrate_items(app::App& app, Args& args);
std::vector<OpResult> migrate_items_task(app::App& app, const std::vector<std::string>& paths,
                                         app::UnlockedVault vault);

}  // namespace qm::commands
