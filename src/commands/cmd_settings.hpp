#pragma once
// The general settings of the open vault and start at login.
#include "app/event_sink.hpp"

namespace qm::lib {

class App;
class Args;

CommandResult cmd_get_settings(App& app, Args& args);
CommandResult cmd_set_settings(App& app, Args& args);
CommandResult cmd_autostart_status(App& app, Args& args);

}  // namespace qm::lib
