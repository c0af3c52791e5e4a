/*
 * Turns a stored disguise record into what the program shows and pushes that to the host's window,
 * notifications and file-manager entries. Records are read from and written to a file in the data
 * folder. An unknown preset id resolves to the first table row, both when normalizing and when
 * building the look.
 */
#include "disguise/appearance.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "common/file.hpp"
#include "file_manager_entry/file_manager_entry.hpp"
#include "store/atomic.hpp"

namespace qm::disguise {

namespace {
constexpr DisguisePreset kPresets[] = {
    {"calculator", "Calculatrice", "Calculatrice", "Calculatrice", "Ouvrir avec Calculatrice", "accessories-calculator",
     "calculatrice"},
    {"notes", "Notes", "Bloc-notes", "Notes", "Ouvrir avec Notes", "accessories-text-editor", "bloc-notes"},
    {"updater", "Mises à jour", "Mises à jour système", "Mises à jour", "Vérifier les mises à jour",
     "system-software-update", "mises-a-jour"},
    {"helper", "Assistant", "Assistant système", "Assistant", "Ouvrir avec l'assistant", "help-browser", "assistant"},
};
constexpr const char* kAppearanceFile = "appearance.json";

const DisguisePreset& preset_row(const std::string& id) {
    for (const auto& p : kPresets)
        if (id == p.id) return p;
    // An unknown or empty id falls back to the first row.
    return kPresets[0];
}
}  // namespace

std::span<const DisguisePreset> disguise_presets() { return kPresets; }

vault::Disguise normalize_preset(vault::Disguise d) {
    d.preset = std::string(preset_row(d.preset).id);
    return d;
}

vault::Disguise load_appearance(const std::filesystem::path& data_dir) {
    const auto text = read_whole_file(data_dir / kAppearanceFile, kAppearanceFileMaxBytes);
    // A missing file or a failed read yields the default record.
    if (!text) return vault::Disguise{};
    auto d = vault::read_disguise(*text);
    // A record that does not parse also yields the default.
    return d ? normalize_preset(std::move(d).value()) : vault::Disguise{};
}

Status save_appearance(const std::filesystem::path& data_dir, const vault::Disguise& d) {
    const std::string text = vault::serialize_disguise_pretty(normalize_preset(d));
    auto written = store::write_atomic_if_changed(data_dir / kAppearanceFile, text);
    if (!written) return Err{written.error().text()};
    return {};
}

DisguiseLook disguise_look(const vault::Disguise& d) {
    const DisguisePreset& row = preset_row(d.preset);
    // These are the values used when the disguise is disabled: the product title everywhere, the
    // taskbar entry shown, the entry's own menu label, and an empty icon and class so the
    // program's own are used.
    DisguiseLook look{kProductTitle, kProductTitle, false, file_manager_entry::kMenuLabel, kProductTitle, {}, {}};
    if (!d.enabled) return look;
    look.title = row.title;
    look.tooltip = row.tooltip;
    look.skip_taskbar = d.hide_taskbar;
    look.app_name = row.label;
    look.icon_name = row.icon_name;
    look.window_class = row.window_class;
    // Without this flag the file managers' entry keeps its own label even while disguised.
    if (d.neutral_context_menu) look.menu_label = row.context_menu;
    return look;
}

void apply_disguise(app::App& app, const vault::Disguise& d) {
    const DisguiseLook look = disguise_look(d);
    const app::HostSeams& seams = app.seams();
    // Each host seam may be absent, and only the ones present are updated.
    if (seams.window) {
        seams.window->set_title(std::string(look.title));
        seams.window->set_skip_taskbar(look.skip_taskbar);
        seams.window->set_tray_tooltip(std::string(look.tooltip));
        seams.window->set_identity(std::string(look.icon_name), std::string(look.window_class));
    }
    if (seams.notifications) seams.notifications->set_app_name(std::string(look.app_name));
    if (seams.file_manager_entries) file_manager_entry::set_menu_label(*seams.file_manager_entries, look.menu_label);
}

void reapply_disguise(app::App& app) { apply_disguise(app, load_appearance(app.state().data_dir)); }

void save_and_apply_disguise(app::App& app, const vault::Disguise& d) {
    (void)save_appearance(app.state().data_dir, d);
    reapply_disguise(app);
}

}  // namespace qm::disguise
