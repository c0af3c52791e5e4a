#pragma once
// The "Sécuriser avec Quillmere" entry of the file managers' context menus,
// one for files and one for folders, always handled as a pair: whether it is
// in place for this program, writing and removing it, and the label the
// disguise gives it.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/file_manager_entry.hpp"

namespace qm::file_manager_entry {

inline constexpr std::string_view kMenuLabel = "Sécuriser avec Quillmere";

// Both entries start a program whose path holds `exe` (exact, case-sensitive
// substring): an entry written by a copy elsewhere reads as absent. Every
// failure, an unknown executable included, answers false.
bool shell_status(platform::FileManagerEntries& entries, const std::optional<std::string>& exe);

// Puts both entries in place for `exe` with the program's own label.
Status shell_register(platform::FileManagerEntries& entries, const std::optional<std::string>& exe);

// Removes both entries; none in place is no error.
Status shell_unregister(platform::FileManagerEntries& entries);

// Gives each entry in place `label`, never creating one. A failure is
// silent and changes no label.
void set_menu_label(platform::FileManagerEntries& entries, std::string_view label);

}  // namespace qm::file_manager_entry
