#pragma once
// The set-up wizard's and the unlock's commands: their arguments decoded
// here, their work done by the auth actions.
#include "app/event_sink.hpp"

namespace qm::lib {

class App;
class Args;

CommandResult cmd_unlock(App& app, Args& args);
CommandResult cmd_cancel_totp(App& app, Args& args);
CommandResult cmd_setup_begin(App& app, Args& args);
CommandResult cmd_setup_confirm(App& app, Args& args);
CommandResult cmd_setup_cancel(App& app, Args& args);

}  // namespace qm::lib
