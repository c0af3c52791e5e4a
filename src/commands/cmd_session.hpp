#pragma once
// The session's commands: the status the page routes on, the activity that
// holds off the idle lock, the manual lock and the paths handed over by
// other launches.
#include "app/event_sink.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

class Args;

app::CommandResult cmd_status(app::App& app, Args& args);
app::CommandResult cmd_activity(app::App& app, Args& args);
app::CommandResult cmd_lock(app::App& app, Args& args);
app::CommandResult cmd_take_pending_paths(app::App& app, Args& args);

}  // namespace qm::commands
