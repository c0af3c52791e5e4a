#pragma once
// Commands on the vault of the other half.
#include "app/app.hpp"
#include "app/event_sink.hpp"
#include "commands/args.hpp"

namespace qm::lib {

CommandResult cmd_second_vault_forget(App& app, Args& args);
CommandResult cmd_second_vault_delete(App& app, Args& args);
// When this vault noted that it made the other half's (Unix seconds), or null.
CommandResult cmd_second_vault_status(App& app, Args& args);

}  // namespace qm::lib
