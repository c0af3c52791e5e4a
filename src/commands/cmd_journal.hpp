#pragma once
// Commands of the journal view.
#include "app/app.hpp"
#include "commands/args.hpp"
#include "app/event_sink.hpp"

namespace qm::lib {

CommandResult cmd_journal_list(App& app, Args& args);
CommandResult cmd_journal_clear(App& app, Args& args);

}  // namespace qm::lib
