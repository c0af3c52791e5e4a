#pragma once
// The presence-step commands: arguments decoded here, the work done in presence/.
#include "app/event_sink.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

class Args;

app::CommandResult cmd_unlock_hello(app::App& app, Args& args);
app::CommandResult cmd_hello_set(app::App& app, Args& args);
app::CommandResult cmd_hello_status(app::App& app, Args& args);

}  // namespace qm::commands
