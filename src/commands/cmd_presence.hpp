#pragma once
// The presence-step commands: arguments decoded here, the work done in presence/.
#include "app/event_sink.hpp"

namespace qm::lib {

class App;
class Args;

CommandResult cmd_unlock_hello(App& app, Args& args);
CommandResult cmd_hello_set(App& app, Args& args);
CommandResult cmd_hello_status(App& app, Args& args);

}  // namespace qm::lib
