/*
 * Decodes "id" and the optional "dest", passes both to items::restore_item and answers the
 * restored value as JSON; any argument or restore error returns as Err.
 */
#include "commands/cmd_restore.hpp"

#include "items/restore.hpp"

namespace qm::commands {

app::CommandResult restore_item(app::App& app, Args& args) {
    auto id = args.string("id");
    if (!id) return Err(std::move(id).error());
    auto dest = args.optional_path("dest");
    if (!dest) return Err(std::move(dest).error());
    auto restored = items::restore_item(app, id.value(), dest.value());
    if (!restored) return Err(std::move(restored).error());
    return nlohmann::ordered_json(restored.value());
}

}  // namespace qm::commands
