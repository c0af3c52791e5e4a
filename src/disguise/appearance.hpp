#pragma once
// The disguise: four presets, "appearance.json" (shared by both vaults of the
// file, so that the disguise holds while locked and at start), and what the
// window, the tray and the file managers' menu show for it.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "vault/features.hpp"

namespace qm::app {
class App;
}

namespace qm::disguise {

struct DisguisePreset {
    std::string_view id;
    std::string_view label;
    std::string_view title;
    std::string_view tooltip;
    std::string_view context_menu;
    std::string_view icon_name;     // a themed icon of the freedesktop naming
    std::string_view window_class;  // the window's class, ASCII
};

std::span<const DisguisePreset> disguise_presets();

inline constexpr std::string_view kProductTitle = "Quillmere";

// The record with an unknown preset replaced by "calculator".
vault::Disguise normalize_preset(vault::Disguise d);

// The record at its longest, over its six lines, takes some 100 bytes.
inline constexpr std::size_t kAppearanceFileMaxBytes = 1024;

// "appearance.json" of the data folder; defaults when missing or unreadable.
vault::Disguise load_appearance(const std::filesystem::path& data_dir);
Status save_appearance(const std::filesystem::path& data_dir, const vault::Disguise& d);

// What the program shows for a record.
struct DisguiseLook {
    std::string_view title;    // main window
    std::string_view tooltip;  // tray icon
    bool skip_taskbar = false;
    std::string_view menu_label;    // the file managers' entry
    std::string_view app_name;      // notifications
    std::string_view icon_name;     // window and tray; empty: the program's own
    std::string_view window_class;  // empty: the program's own
    bool operator==(const DisguiseLook&) const = default;
};
DisguiseLook disguise_look(const vault::Disguise& d);

// Window title, icon, class and taskbar entry, tray title and icon,
// notifications' name and menu label. The desktop changes are handed to the
// host without waiting for them, so callers may hold the main lock; takes no
// lock of the shared state.
void apply_disguise(app::App& app, const vault::Disguise& d);

// Applies what "appearance.json" holds (start-up, every lock).
void reapply_disguise(app::App& app);

// Stores the record as the program's appearance and applies what the file
// then holds: when the file cannot be written, the previous one stays in force.
void save_and_apply_disguise(app::App& app, const vault::Disguise& d);

}  // namespace qm::disguise
