#pragma once
#include "vault/settings.hpp"

namespace qm::app {

struct AppState;

// The settings in force: the open configuration's, else the copy kept at the
// last lock, else the defaults. Takes the main lock itself.
vault::AppSettings current_settings(AppState& state);

}  // namespace qm::app
