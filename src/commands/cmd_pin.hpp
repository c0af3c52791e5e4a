#pragma once
// The PIN's commands: unlocking with it, setting it, removing it.
#include "app/event_sink.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

class Args;

app::CommandResult cmd_unlock_pin(app::App& app, Args& args);
app::CommandResult cmd_pin_set(app::App& app, Args& args);
app::CommandResult cmd_pin_disable(app::App& app, Args& args);

}  // namespace qm::commands
