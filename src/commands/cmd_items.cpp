/*
 * Opens a copy of an item, named by the required "id" argument, in its default application, and
 * answers with the path of that copy.
 */
#include "commands/cmd_items.hpp"

#include "items/read_only.hpp"

namespace qm::commands {

app::CommandResult open_readonly(app::App& app, Args& args) {
    auto id = args.string("id");
    if (!id) return Err(std::move(id).error());
    auto opened = items::open_read_only(app, id.value());
    if (!opened) return Err(std::move(opened).error());
    return nlohmann::ordered_json(opened.value());
}

}  // namespace qm::commands
