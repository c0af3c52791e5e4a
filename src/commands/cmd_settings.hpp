#pragma once
// The general settings of the open vault and start at login.
#include "app/event_sink.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

class Args;

app::CommandResult cmd_get_settings(app::App& app, Args& args);
app::CommandResult cmd_set_settings(app::App& app, Args& args);
app::CommandResult cmd_autostart_status(app::App& app, Args& args);

}  // namespace qm::commands
