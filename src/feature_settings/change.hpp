#pragma once
// Changing a vault's advanced features: the record is cleaned up, saved into
// the open configuration, and only then carried to the guards, the hotkey,
// the photo policy and the disguise.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "vault/features.hpp"

namespace qm::app {
class App;
}

namespace qm::feature_settings {

inline constexpr std::string_view kInvalidHotkeyText = "Raccourci panique invalide.";
inline constexpr std::string_view kFeaturesSavedText = "Réglages des fonctions avancées mis à jour";
inline constexpr std::uint32_t kMaxPhotoAfter = 20;

// Trimmed and sorted folders, complete locked programs only, the hotkey's
// pieces rejoined, the photo count bounded and off without consent, a known
// disguise preset.
vault::FeatureSettings normalize_feature_settings(vault::FeatureSettings f);

// The features of the open vault with the appearance the program shows, or a
// French text.
Result<vault::FeatureSettings, std::string> current_features(app::App& app);

// The stored record, or a French text; on any failure nothing has changed.
Result<vault::FeatureSettings, std::string> set_features(app::App& app, vault::FeatureSettings requested);

}  // namespace qm::feature_settings
