#pragma once
// Commands on the vault of the other half.
#include "app/app.hpp"
#include "commands/args.hpp"
#include "app/event_sink.hpp"

namespace qm::lib {

CommandResult cmd_second_vault_forget(App& app, Args& args);
CommandResult cmd_second_vault_delete(App& app, Args& args);

}  // namespace qm::lib
