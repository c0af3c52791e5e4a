#pragma once
// The TOTP commands: arguments decoded here, the work done in totp/.
#include "app/event_sink.hpp"

namespace qm::lib {

class App;
class Args;

CommandResult cmd_totp_setup(App& app, Args& args);
CommandResult cmd_totp_setup_cancel(App& app, Args& args);
CommandResult cmd_totp_status(App& app, Args& args);
CommandResult cmd_totp_enable(App& app, Args& args);
CommandResult cmd_totp_disable(App& app, Args& args);
CommandResult cmd_unlock_totp(App& app, Args& args);

}  // namespace qm::lib
