#pragma once
// The file managers' context-menu entry: whether it is in place for this
// program, and writing or removing it.
#include "app/event_sink.hpp"

namespace qm::lib {

class App;
class Args;

CommandResult cmd_shell_status(App& app, Args& args);
CommandResult cmd_shell_register(App& app, Args& args);
CommandResult cmd_shell_unregister(App& app, Args& args);

}  // namespace qm::lib
