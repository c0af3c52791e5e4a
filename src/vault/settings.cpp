#include "vault/settings.hpp"

#include <array>

namespace qm::record {

std::span<const Field<vault::AppSettings>> RecordTable<vault::AppSettings>::fields() {
    using S = vault::AppSettings;
    constexpr auto d = Presence::defaulted;
    static const std::array<Field<S>, 7> table{
        field<&S::pin_window_hours>("pinWindowHours", d),
        field<&S::autolock_minutes>("autolockMinutes", d),
        field<&S::lock_on_close>("lockOnClose", d),
        field<&S::close_to_tray>("closeToTray", d),
        field<&S::autostart>("autostart", d),
        field<&S::notify_failures>("notifyFailures", d),
        field<&S::update_endpoint>("updateEndpoint", d),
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

AppSettings settings_in_force(const AppSettings* held_config_settings, const std::optional<AppSettings>& cache) {
    if (held_config_settings) return *held_config_settings;
    if (cache) return *cache;
    return default_app_settings();
}

std::string settings_change_detail(std::string_view changes) {
    return "Réglages : " + std::string(changes);
}

}  // namespace qm::vault
