#pragma once
// Checking for a signed update and installing it.
#include "app/event_sink.hpp"

namespace qm::lib {

class App;
class Args;

CommandResult cmd_check_update(App& app, Args& args);
CommandResult cmd_install_update(App& app, Args& args);

}  // namespace qm::lib
