#pragma once
// The disguise presets and "appearance.json", shared by both vaults of the file.
#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "vault/features.hpp"

namespace qm::features {

struct DisguisePreset {
    std::string_view id;
    std::string_view label;
    std::string_view title;
    std::string_view tooltip;
    std::string_view context_menu;
};

std::span<const DisguisePreset> disguise_presets();

// The record with an unknown preset replaced by "calculator".
vault::Disguise normalize_preset(vault::Disguise d);

// "appearance.json" of the data folder; defaults when missing or unreadable.
vault::Disguise load_appearance(const std::filesystem::path& data_dir);
Status save_appearance(const std::filesystem::path& data_dir, const vault::Disguise& d);

}  // namespace qm::features
