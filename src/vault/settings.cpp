/*
 * Reads and writes a vault's general settings as JSON through one table that maps each member to
 * its key. The reader for a parsed value, the reader for text and the compact writer all go
 * through that table. settings_in_force chooses which copy of the settings applies, and
 * settings_change_detail builds the journal line for a change.
 */
#include "vault/settings.hpp"

#include <array>

namespace qm::record {

std::span<const Field<vault::AppSettings>> RecordTable<vault::AppSettings>::fields() {
    using S = vault::AppSettings;
    constexpr auto kSettingDefaulted = Presence::defaulted;
    // All seven entries share the defaulted presence. The table is built once, on the first call,
    // and the returned span points into this static array, so it stays valid for the rest of the
    // program's life.
    static const std::array<Field<S>, 7> table{
        field<&S::pin_window_hours>("pinWindowHours", kSettingDefaulted),
        field<&S::autolock_minutes>("autolockMinutes", kSettingDefaulted),
        field<&S::lock_on_close>("lockOnClose", kSettingDefaulted),
        field<&S::close_to_tray>("closeToTray", kSettingDefaulted),
        field<&S::autostart>("autostart", kSettingDefaulted),
        field<&S::notify_failures>("notifyFailures", kSettingDefaulted),
        field<&S::update_endpoint>("updateEndpoint", kSettingDefaulted),
    };
    return table;
}

}  // namespace qm::record

namespace qm::vault {

AppSettings default_app_settings() { return AppSettings{}; }

Result<AppSettings, std::string> read_app_settings(const nlohmann::json& value) {
    return record::from_json<AppSettings>(value);
}

Result<AppSettings, std::string> read_app_settings_text(std::string_view text) {
    return record::from_text<AppSettings>(text);
}

std::string serialize_app_settings(const AppSettings& s) { return record::to_compact(s); }

// Preference goes from the held configuration to the cached copy to the defaults. A null pointer
// with an empty cache gives AppSettings{} as declared: a pin window of 72 hours and an autolock of
// 15 minutes.
AppSettings settings_in_force(const AppSettings* held_config_settings, const std::optional<AppSettings>& cache) {
    if (held_config_settings) return *held_config_settings;
    if (cache) return *cache;
    return default_app_settings();
}

std::string settings_change_detail(std::string_view changes) {
    return "Réglages : " + std::string(changes);
}

}  // namespace qm::vault
