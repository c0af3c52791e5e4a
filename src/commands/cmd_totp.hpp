#pragma once
// The TOTP commands: arguments decoded here, the work done in totp/.
#include "app/event_sink.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

class Args;

app::CommandResult cmd_totp_setup(app::App& app, Args& args);
app::CommandResult cmd_totp_setup_cancel(app::App& app, Args& args);
app::CommandResult cmd_totp_status(app::App& app, Args& args);
app::CommandResult cmd_totp_enable(app::App& app, Args& args);
app::CommandResult cmd_totp_disable(app::App& app, Args& args);
app::CommandResult cmd_unlock_totp(app::App& app, Args& args);

}  // namespace qm::commands
