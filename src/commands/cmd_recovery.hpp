#pragma once
// Commands of the recovery key: unlocking with it, renewing it, showing it
// and saving its document.
#include "app/app.hpp"
#include "commands/args.hpp"
#include "app/event_sink.hpp"

namespace qm::lib {

CommandResult cmd_recover(App& app, Args& args);
CommandResult cmd_regenerate_recovery(App& app, Args& args);
CommandResult cmd_migration_key(App& app, Args& args);
CommandResult cmd_recovery_dismiss(App& app, Args& args);
CommandResult cmd_export_recovery_pdf(App& app, Args& args);

}  // namespace qm::lib
