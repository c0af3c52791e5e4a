#pragma once
// The PIN's commands: unlocking with it, setting it, removing it.
#include "app/event_sink.hpp"

namespace qm::lib {

class App;
class Args;

CommandResult cmd_unlock_pin(App& app, Args& args);
CommandResult cmd_pin_set(App& app, Args& args);
CommandResult cmd_pin_disable(App& app, Args& args);

}  // namespace qm::lib
