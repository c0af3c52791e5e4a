#pragma once
// The disguise's commands: the appearance in force and the presets offered.
#include "app/event_sink.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

class Args;

app::CommandResult cmd_get_appearance(app::App& app, Args& args);
app::CommandResult cmd_list_disguise_presets(app::App& app, Args& args);

}  // namespace qm::commands
