#pragma once
// Restoring an item out of the vault for good: extracted to its folder of
// origin or a chosen one, its entry removed, its blob wiped.
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "store/index.hpp"

namespace qm::app {
class App;
struct AppState;
struct UnlockedVault;
}  // namespace qm::app

namespace qm::items {

inline constexpr const char* kItemNotInVaultText = "Élément introuvable dans ce coffre.";
inline constexpr const char* kNotImportedText = "Élément pas encore importé dans le coffre.";
// Followed by the destination that is not a folder: the page asks for another.
inline constexpr const char* kMissingFolderPrefix = "DOSSIER_ABSENT:";

// The first entry with exactly this id, under the store lock, from the index
// the last item operation of this session loaded when the file is unchanged.
Result<store::IndexItem, std::string> find_item(app::AppState& state, const app::UnlockedVault& vault,
                                                const std::string& id);

// Blocking worker: extraction, then the entry removed and the journal entry
// written in one rewrite of the vault file, then the blob wiped; answers the
// restored path.
Result<std::string, std::string> restore_item_task(app::App& app, const store::IndexItem& item,
                                                   const std::filesystem::path& dest, const app::UnlockedVault& vault);

// The item `id` of the open vault restored into `dest`, or beside where it
// was protected from; answers the restored path.
Result<std::string, std::string> restore_item(app::App& app, const std::string& id,
                                              const std::optional<std::string>& dest);

}  // namespace qm::items
