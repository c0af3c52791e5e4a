#pragma once
// The item list of the vault window, and forgetting entries whose content is
// no longer in the blob store (see items/list.hpp).
#include <nlohmann/json.hpp>

#include "app/event_sink.hpp"
#include "commands/args.hpp"
#include "items/list.hpp"

namespace qm::app {
class App;
struct AppState;
}  // namespace qm::app

namespace qm::commands {

// One entry of the list: the index fields followed by what the page shows of
// its state (stored, pendingImport, legacyExists, location, locationExists).
nlohmann::ordered_json item_view_json(const items::ItemView& view);

app::CommandResult list_items(app::App& app, Args& args);
app::CommandResult forget_item(app::App& app, Args& args);

app::CommandResult list_items_in(app::AppState& state);
app::CommandResult forget_item_in(app::AppState& state, const std::string& id);

}  // namespace qm::commands
