#pragma once
// The session's commands: the status the page routes on, the activity that
// holds off the idle lock, the manual lock and the paths handed over by
// other launches.
#include "app/event_sink.hpp"

namespace qm::lib {

class App;
class Args;

CommandResult cmd_status(App& app, Args& args);
CommandResult cmd_activity(App& app, Args& args);
CommandResult cmd_lock(App& app, Args& args);
CommandResult cmd_take_pending_paths(App& app, Args& args);

}  // namespace qm::lib
