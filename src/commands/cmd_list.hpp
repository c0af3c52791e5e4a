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

namespace qm::app {
}

namespace qm::app {
struct AppState;
}

namespace qm::commands {

inline constexpr const char* kStillStoredText = "Cet élément est toujours dans le coffre : restaurez-le plutôt.";

// `original_path` without its last component, as text; empty for a root or
// a bare name.
std::string item_location(const std::string& original_path);

// One entry of the list: the index fields followed by what the page shows of
// its state (stored, pendingImport, legacyExists, location, locationExists).
nlohmann::ordered_json item_view(const store::IndexItem& item, const std::filesystem::path& blobs_dir);

app::CommandResult list_items(app::App& app, Args& args);
app::CommandResult forget_item(app::App& app, Args& args);

app::CommandResult list_items_in(app::AppState& state);
app::CommandResult forget_item_in(app::AppState& state, const std::string& id);

}  // namespace qm::commands
