#pragma once
// The app lock's commands: the program it holds now, and letting it go.
#include "app/event_sink.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

class Args;

app::CommandResult cmd_app_lock_pending(app::App& app, Args& args);
app::CommandResult cmd_app_lock_allow(app::App& app, Args& args);

}  // namespace qm::commands
