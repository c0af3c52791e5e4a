#include "commands/cmd_update.hpp"

#include "app/app.hpp"
#include "updater/update_check.hpp"

namespace qm::lib {

using nlohmann::ordered_json;

CommandResult cmd_check_update(App& app, Args&) { return updater::check_update(app).to_json(); }

CommandResult cmd_install_update(App& app, Args&) {
    if (auto s = updater::install_update(app); !s) return Err(s.error());
    return ordered_json(nullptr);
}

}  // namespace qm::lib
