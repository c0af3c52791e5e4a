#pragma once
// The set-up wizard's and the unlock's commands: their arguments decoded
// here, their work done by the auth actions.
#include "app/event_sink.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

class Args;

app::CommandResult cmd_unlock(app::App& app, Args& args);
app::CommandResult cmd_cancel_totp(app::App& app, Args& args);
app::CommandResult cmd_setup_begin(app::App& app, Args& args);
app::CommandResult cmd_setup_confirm(app::App& app, Args& args);
app::CommandResult cmd_setup_cancel(app::App& app, Args& args);

}  // namespace qm::commands
