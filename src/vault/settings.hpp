#pragma once
// General settings of one vault (member `settings` of VaultConfig).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/record.hpp"
#include "common/result.hpp"

namespace qm::vault {

struct AppSettings {
    std::uint32_t pin_window_hours = 72;
    std::uint32_t autolock_minutes = 15;  // 0: never lock on idle
    bool lock_on_close = true;
    bool close_to_tray = true;
    bool autostart = false;
    bool notify_failures = true;
    std::string update_endpoint;  // empty: the built-in address
    bool operator==(const AppSettings&) const = default;
};

AppSettings default_app_settings();

// From an already parsed value (the `settings` argument of set_settings) or
// from JSON text (repeated keys refused).
Result<AppSettings, std::string> read_app_settings(const nlohmann::json& value);
Result<AppSettings, std::string> read_app_settings_text(std::string_view text);

// Compact form, members in declaration order.
std::string serialize_app_settings(const AppSettings& s);

// The settings that apply now, in order of preference: those of the held
// configuration, the copy kept at the last lock, the defaults. The caller
// (`current_settings`) passes what it copied under the main lock.
AppSettings settings_in_force(const AppSettings* held_config_settings, const std::optional<AppSettings>& cache);

// Journal detail of a settings change: "Réglages : " + the joined phrases.
std::string settings_change_detail(std::string_view changes);

}  // namespace qm::vault

namespace qm::record {
template <>
struct RecordTable<vault::AppSettings> {
    static constexpr const char* name = "AppSettings";
    static std::span<const Field<vault::AppSettings>> fields();
};
}  // namespace qm::record
