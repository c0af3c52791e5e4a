#pragma once
// The `open_readonly` command: a copy of an item opened with its default
// application (see items/read_only.hpp).
#include "app/event_sink.hpp"
#include "commands/args.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

// Command body: argument "id"; answers the path of the opened copy.
app::CommandResult open_readonly(app::App& app, Args& args);

}  // namespace qm::commands
