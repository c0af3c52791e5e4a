#pragma once
// The app lock's commands: the program it holds now, and letting it go.
#include "app/event_sink.hpp"

namespace qm::lib {

class App;
class Args;

CommandResult cmd_app_lock_pending(App& app, Args& args);
CommandResult cmd_app_lock_allow(App& app, Args& args);

}  // namespace qm::lib
