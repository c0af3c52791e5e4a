#pragma once
// Commands of the recovery key: unlocking with it, renewing it, showing it
// and saving its document.
#include "app/app.hpp"
#include "commands/args.hpp"
#include "app/event_sink.hpp"

namespace qm::commands {

app::CommandResult cmd_recover(app::App& app, Args& args);
app::CommandResult cmd_regenerate_recovery(app::App& app, Args& args);
app::CommandResult cmd_migration_key(app::App& app, Args& args);
app::CommandResult cmd_recovery_dismiss(app::App& app, Args& args);
app::CommandResult cmd_export_recovery_pdf(app::App& app, Args& args);

}  // namespace qm::commands
