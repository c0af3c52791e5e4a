#pragma once
// Restoring an item out of the vault for good: extracted to its folder of
// origin or a chosen one, its entry removed, its blob wiped.
#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "app/event_sink.hpp"
#include "commands/args.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "store/index.hpp"

namespace qm::app {
}

namespace qm::app {
struct AppState;
}

namespace qm::commands {

inline constexpr const char* kItemNotInVaultText = "Élément introuvable dans ce coffre.";
inline constexpr const char* kNotImportedText = "Élément pas encore importé dans le coffre.";
inline constexpr const char* kMissingFolderPrefix = "DOSSIER_ABSENT:";

// The first entry with exactly this id, under the store lock.
Result<store::IndexItem, std::string> find_item(app::AppState& state, const Key32& key, int half,
                                                const std::string& id);

// Command body: arguments "id" and optional "dest"; answers the restored path.
app::CommandResult restore_item(app::App& app, Args& args);

// Blocking worker of `restore_item`: extraction, index update, wipe, journal.
Result<std::string, std::string> restore_item_task(app::App& app, const store::IndexItem& item,
                                                   const std::filesystem::path& dest, const Key32& key, int half);

}  // namespace qm::commands
