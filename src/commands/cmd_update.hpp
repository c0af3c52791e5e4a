#pragma once
// Checking for a signed update and installing it.
#include "app/event_sink.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

class Args;

app::CommandResult cmd_check_update(app::App& app, Args& args);
app::CommandResult cmd_install_update(app::App& app, Args& args);

}  // namespace qm::commands
