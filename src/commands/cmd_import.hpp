#pragma once
// The `migrate_items` command: every older protected file that an entry of
// the index waits for comes into the store (see items/import.hpp).
#include "app/event_sink.hpp"
#include "commands/args.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

// Command body: imports every pending entry whose older file still exists.
app::CommandResult migrate_items(app::App& app, Args& args);

}  // namespace qm::commands
