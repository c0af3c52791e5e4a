#pragma once
// Advanced feature settings of one vault (member `features` of VaultConfig),
// the programs it suspends and its appearance disguise. The records hold any
// value of their types; bounds and preset normalisation belong to their users.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"

namespace qm::vault {

struct LockedApp {
    std::string path;
    std::string hash;  // hex SHA-256 of the program file
    std::string name;
    bool operator==(const LockedApp&) const = default;
};

struct Disguise {
    bool enabled = false;
    std::string preset = "calculator";
    bool hide_taskbar = false;
    bool neutral_context_menu = false;
    bool operator==(const Disguise&) const = default;
};

struct FeatureSettings {
    std::vector<std::string> watched_folders;
    std::vector<LockedApp> locked_apps;
    std::string panic_hotkey = "Ctrl+Alt+L";
    bool panic_on_session_lock = true;
    bool intruder_photo_enabled = false;
    std::uint32_t intruder_photo_after = 3;
    bool intruder_photo_legal_ok = false;
    Disguise disguise;
    bool operator==(const FeatureSettings&) const = default;
};

FeatureSettings default_feature_settings();

// Readers from JSON text (repeated keys refused).
Result<FeatureSettings, std::string> read_feature_settings(std::string_view text);
Result<std::vector<LockedApp>, std::string> read_locked_apps(std::string_view text);
Result<Disguise, std::string> read_disguise(std::string_view text);

// Readers from an already parsed value (command arguments), same rule.
Result<FeatureSettings, std::string> read_feature_settings_arg(const nlohmann::json& value);
Result<std::vector<LockedApp>, std::string> read_locked_app(const nlohmann::json& list);
Result<Disguise, std::string> read_disguise_arg(const nlohmann::json& value);

// Compact forms.
std::string serialize_feature_settings(const FeatureSettings& f);
std::string serialize_locked_app(const LockedApp& a);
std::string serialize_disguise(const Disguise& d);
// Pretty form of "appearance.json".
std::string serialize_disguise_pretty(const Disguise& d);

}  // namespace qm::vault

namespace qm::record {
template <>
struct RecordTable<vault::LockedApp> {
    static constexpr const char* name = "LockedApp";
    static std::span<const Field<vault::LockedApp>> fields();
};
template <>
struct RecordTable<vault::Disguise> {
    static constexpr const char* name = "Disguise";
    static std::span<const Field<vault::Disguise>> fields();
};
template <>
struct RecordTable<vault::FeatureSettings> {
    static constexpr const char* name = "FeatureSettings";
    static std::span<const Field<vault::FeatureSettings>> fields();
};
}  // namespace qm::record
