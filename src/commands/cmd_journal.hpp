#pragma once
// Commands of the journal view.
#include "app/app.hpp"
#include "commands/args.hpp"
#include "app/event_sink.hpp"

namespace qm::commands {

app::CommandResult cmd_journal_list(app::App& app, Args& args);
app::CommandResult cmd_journal_clear(app::App& app, Args& args);

}  // namespace qm::commands
