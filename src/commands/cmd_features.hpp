#pragma once
// The feature-settings and intruder-photo commands: arguments decoded here,
// the work done in feature_settings/ and intruder/.
#include "app/event_sink.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

class Args;

app::CommandResult cmd_get_features(app::App& app, Args& args);
app::CommandResult cmd_set_features(app::App& app, Args& args);
app::CommandResult cmd_intruder_photos(app::App& app, Args& args);

}  // namespace qm::commands
