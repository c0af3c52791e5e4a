#pragma once
// Changing the general settings of the open vault: the values are brought
// within bounds, start at login is switched first (a refusal to start it
// changes nothing), the configuration is saved, and only then installed and
// the change written to the journal.
#include <string>

#include "common/result.hpp"
#include "vault/settings.hpp"

namespace qm::app {
class App;
}

namespace qm::feature_settings {

// The settings of the open vault, or a French text.
Result<vault::AppSettings, std::string> current_app_settings(app::App& app);

// The stored settings, or a French text; on a failure the vault keeps its
// settings.
Result<vault::AppSettings, std::string> set_app_settings(app::App& app, const vault::AppSettings& requested);

}  // namespace qm::feature_settings
