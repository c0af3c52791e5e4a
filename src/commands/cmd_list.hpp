#pragma once
// The item list of the vault window, and forgetting entries whose content is
// no longer in the blob store.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/event_sink.hpp"
#include "commands/args.hpp"
#include "store/index.hpp"

namespace qm {
struct AppState;
}

namespace qm::lib {

inline constexpr const char* kStillStoredText = "Cet élément est toujours dans le coffre : restaurez-le plutôt.";

// `original_path` without its last component, as text; empty for a root or
// a bare name.
std::string item_location(const std::string& original_path);

// One entry of the list: the index fields followed by what the page shows of
// its state (stored, pendingImport, legacyExists, location, locationExists).
nlohmann::ordered_json item_view(const store::IndexItem& item, const std::filesystem::path& blobs_dir);

CommandResult list_items(App& app, Args& args);
CommandResult forget_item(App& app, Args& args);

CommandResult list_items_in(AppState& state);
CommandResult forget_item_in(AppState& state, const std::string& id);

}  // namespace qm::lib
