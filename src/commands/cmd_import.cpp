/*
 * Runs the import of pending older protected files and turns each path's outcome into the page's
 * {path, ok, message} result list.
 */
#include "commands/cmd_import.hpp"

#include "commands/cmd_protect.hpp"
#include "items/import.hpp"

namespace qm::commands {

namespace {

std::string imported_message(const items::PathProtected& p) {
    return "« " + p.item.name + " » importé dans le coffre." + source_wipe_note(p.wipe);
}

}  // namespace

app::CommandResult migrate_items(app::App& app, Args&) {
    auto done = items::import_pending(app);
    if (!done) return Err(std::move(done).error());
    // Paths and outcomes are paired by index in op_results, and each success gets the import
    // wording with its source-wipe note.
    return op_results_json(op_results(done.value().paths, std::move(done.value().outcomes), imported_message));
}

}  // namespace qm::commands
