#pragma once
// The "Sécuriser avec Quillmere" entry of the file managers' context menus,
// kept as two verb keys of the user's registry (files, then folders), and the
// removal of the file association that older versions registered for ".qmre"
// files. On Linux the registry is a stand-in from which the file managers'
// entries are made each time associations are announced as changed.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/registry.hpp"

namespace qm::context_menu {

inline constexpr std::string_view kFileVerbKey = "Software\\Classes\\*\\shell\\Quillmere";
inline constexpr std::string_view kFolderVerbKey = "Software\\Classes\\Directory\\shell\\Quillmere";
inline constexpr std::string_view kMenuLabel = "Sécuriser avec Quillmere";

// Both verbs have a command naming `exe` (exact, case-sensitive substring).
// Every failure, an unknown executable included, answers false.
bool shell_status(platform::UserRegistry& registry, const std::optional<std::string>& exe);

// Writes both verbs for `exe`, drops their "AppliesTo", removes the older
// association and announces the change. Stops at the first failure with its
// text; what was written before stays.
Status shell_register(platform::UserRegistry& registry, const std::optional<std::string>& exe);

// Deletes both verbs (an absent one is no error), removes the older
// association and announces the change.
Status shell_unregister(platform::UserRegistry& registry);

// The older ".qmre" association: true when anything was deleted. Never fails
// and announces nothing.
bool remove_legacy_file_association(platform::UserRegistry& registry);

// Start-up: the older association and a stale "AppliesTo" of the file verb
// are removed; the change is announced once when either removed anything.
void remove_stale_entries(platform::UserRegistry& registry);

// Rewrites the label of each verb that exists (never creating one), files
// first, and announces the change, so that the file managers' entries
// follow. A failed write ends the rewrite there, unannounced.
void set_menu_label(platform::UserRegistry& registry, std::string_view label);

}  // namespace qm::context_menu
