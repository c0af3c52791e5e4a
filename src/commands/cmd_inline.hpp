#pragma once
// The commands that run inside the dispatcher on the caller's thread.
#include "app/event_sink.hpp"

namespace qm::lib {

class App;
class Args;

CommandResult cmd_status(App& app, Args& args);
CommandResult cmd_activity(App& app, Args& args);
CommandResult cmd_lock(App& app, Args& args);
CommandResult cmd_take_pending_paths(App& app, Args& args);
CommandResult cmd_get_features(App& app, Args& args);
CommandResult cmd_get_appearance(App& app, Args& args);
CommandResult cmd_app_lock_pending(App& app, Args& args);
CommandResult cmd_app_lock_allow(App& app, Args& args);
CommandResult cmd_second_vault_status(App& app, Args& args);
CommandResult cmd_list_disguise_presets(App& app, Args& args);

}  // namespace qm::lib
