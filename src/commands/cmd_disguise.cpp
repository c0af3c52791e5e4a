/*
 * Answers the disguise commands: the appearance stored in the data directory, and the list of
 * presets the page may offer, each reduced to its id, label, title and tooltip.
 */
#include "commands/cmd_disguise.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "disguise/appearance.hpp"
#include "vault/features.hpp"

namespace qm::commands {

using nlohmann::ordered_json;

app::CommandResult cmd_get_appearance(app::App& app, Args&) {
    // The appearance is serialized to text and parsed back, so the page gets the same JSON shape
    // the vault's own serializer writes.
    return ordered_json::parse(vault::serialize_disguise(disguise::load_appearance(app.state().data_dir)));
}

app::CommandResult cmd_list_disguise_presets(app::App&, Args&) {
    ordered_json out = ordered_json::array();
    for (const auto& p : disguise::disguise_presets()) {
        ordered_json j;
        j["id"] = p.id;
        j["label"] = p.label;
        j["title"] = p.title;
        j["tooltip"] = p.tooltip;
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace qm::commands
