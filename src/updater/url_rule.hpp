#pragma once
#include <string_view>

namespace qm::updater {

// An update address is accepted only when, after trimming white space, it
// starts with "https://" (lower case), has a non-empty authority without "@"
// (no credentials), and holds no white space at all. Nothing else is checked.
bool check_update_url(std::string_view text);

inline constexpr std::string_view kUpdateUrlRefusedText =
    "L'adresse de mise à jour doit commencer par https:// (sans identifiants).";

}  // namespace qm::updater
