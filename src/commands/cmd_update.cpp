/*
 * Checking answers the checker's report as JSON; installing answers null on success and the error
 * text otherwise.
 */
#include "commands/cmd_update.hpp"

#include "app/app.hpp"
#include "updater/update_check.hpp"

namespace qm::commands {

using nlohmann::ordered_json;

app::CommandResult cmd_check_update(app::App& app, Args&) { return updater::check_update(app).to_json(); }

app::CommandResult cmd_install_update(app::App& app, Args&) {
    if (auto s = updater::install_update(app); !s) return Err(s.error());
    return ordered_json(nullptr);
}

}  // namespace qm::commands
