#pragma once
// The `restore_item` command: an item out of the vault for good (see
// items/restore.hpp).
#include "app/event_sink.hpp"
#include "commands/args.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

// Command body: arguments "id" and optional "dest"; answers the restored path.
app::CommandResult restore_item(app::App& app, Args& args);

}  // namespace qm::commands
