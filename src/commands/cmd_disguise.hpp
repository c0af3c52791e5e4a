#pragma once
// The disguise's commands: the appearance in force and the presets offered.
#include "app/event_sink.hpp"

namespace qm::lib {

class App;
class Args;

CommandResult cmd_get_appearance(App& app, Args& args);
CommandResult cmd_list_disguise_presets(App& app, Args& args);

}  // namespace qm::lib
