#pragma once
// Commands on the vault of the other half.
#include "app/app.hpp"
#include "app/event_sink.hpp"
#include "commands/args.hpp"

namespace qm::commands {

app::CommandResult cmd_second_vault_forget(app::App& app, Args& args);
app::CommandResult cmd_second_vault_delete(app::App& app, Args& args);
// When this vault noted that it made the other half's (Unix seconds), or null.
app::CommandResult cmd_second_vault_status(app::App& app, Args& args);

}  // namespace qm::commands
