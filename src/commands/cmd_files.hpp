#pragma once
// Commands about files on disk rather than items of the index.
#include "app/event_sink.hpp"

namespace qm::lib {

class App;
class Args;

// {path} → {name, kind, size} of a protected file of the open vault.
CommandResult cmd_inspect_qmre(App& app, Args& args);
// {path} → null once the file manager was asked to show it. Works while locked.
CommandResult cmd_reveal(App& app, Args& args);

}  // namespace qm::lib
