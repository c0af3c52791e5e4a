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
}  // namespace qm::app

namespace qm::items {

inline constexpr const char* kItemNotInVaultText = "Élément introuvable dans ce coffre.";
inline constexpr const char* kNotImportedText = "Élément pas encore importé dans le coffre.";
// Followed by the destination that is not a folder: the page asks for another.
inline constexpr const char* kMissingFolderPrefix = "DOSSIER_ABSENT:";

// The first entry with exactly this id, under the store lock.
Result<store::IndexItem, std::string> find_item(app::AppState& state, const Key32& key, int half,
                                                const std::string& id);

// Blocking worker: extraction, index update, wipe, journal; answers the
// restored path.
Result<std::string, std::string> restore_item_task(app::App& app, const store::IndexItem& item,
                                                   const std::filesystem::path& dest, const Key32& key, int half);

// The item `id` of the open vault restored into `dest`, or beside where it
// was protected from; answers the restored path.
Result<std::string, std::string> restore_item(app::App& app, const std::string& id,
                                              const std::optional<std::string>& dest);

}  // namespace qm::items
