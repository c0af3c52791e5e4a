#pragma once
// Commands about files on disk rather than items of the index.
#include "app/event_sink.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

class Args;

// {path} → {name, kind, size} of a protected file of the open vault.
app::CommandResult cmd_inspect_qmre(app::App& app, Args& args);
// {path} → null once the file manager was asked to show it. Works while locked.
app::CommandResult cmd_reveal(app::App& app, Args& args);

}  // namespace qm::commands
