#pragma once
// The update check and install as the program runs them: the address from
// the settings in force, the key from the built-in configuration, the network
// and the installer from the host.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "common/result.hpp"
#include "updater/updater.hpp"

namespace qm::app {
class App;
}

namespace qm::updater {

inline constexpr std::string_view kNotConfiguredText =
    "Mises à jour non configurées : clé de signature à définir (voir UPDATES.md).";
inline constexpr std::string_view kNoEndpointText = "Adresse du manifeste de mise à jour non définie.";
inline constexpr std::string_view kCheckFailedPrefix = "Vérification impossible : ";

struct UpdateCheck {
    bool configured = false;
    bool available = false;
    std::string current;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> error;

    nlohmann::ordered_json to_json() const;
};

// Never fails: every problem lands in `error`. No network access unless
// updates are configured and an address passes the rule.
UpdateCheck check_update(app::App& app);

// None when nothing is to be done (no usable address, nothing newer), the
// announced update, or the updater's error text.
Result<std::optional<Manifest>, std::string> build_updater(app::App& app);

// Downloads, verifies and installs the announced update, then asks the host to
// restart. Success with nothing done when nothing newer is announced.
Status install_update(app::App& app);

}  // namespace qm::updater
