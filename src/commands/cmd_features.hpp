#pragma once
// The feature-settings and intruder-photo commands: arguments decoded here,
// the work done in feature_settings/ and intruder/.
#include "app/event_sink.hpp"

namespace qm::lib {

class App;
class Args;

CommandResult cmd_get_features(App& app, Args& args);
CommandResult cmd_set_features(App& app, Args& args);
CommandResult cmd_intruder_photos(App& app, Args& args);

}  // namespace qm::lib
