/*
 * Reads and changes the file manager's context menu entries for files and folders through a
 * platform::FileManagerEntries; every change goes through its change callback on the menu record.
 */
#include "file_manager_entry/file_manager_entry.hpp"

namespace qm::file_manager_entry {

using platform::MenuEntries;
using platform::MenuEntry;

bool shell_status(platform::FileManagerEntries& entries, const std::optional<std::string>& exe) {
    if (!exe || exe->empty()) return false;
    auto in_place = entries.read();
    if (!in_place) return false;
    // Registered only when both the file and the folder entry exist and each program text contains
    // `exe`; one missing entry reads as not registered.
    for (const auto& entry : {in_place->files, in_place->folders}) {
        if (!entry || entry->program.find(*exe) == std::string::npos) return false;
    }
    return true;
}

Status shell_register(platform::FileManagerEntries& entries, const std::optional<std::string>& exe) {
    if (!exe || exe->empty()) return Err_text("Chemin du programme introuvable");
    const MenuEntry entry{std::string(kMenuLabel), *exe};
    // Files and folders get the same entry, with the label taken from kMenuLabel.
    return entries.change([&entry](MenuEntries& e) { e.files = e.folders = entry; });
}

Status shell_unregister(platform::FileManagerEntries& entries) {
    return entries.change([](MenuEntries& e) { e = {}; });
}

void set_menu_label(platform::FileManagerEntries& entries, std::string_view label) {
    // Asked even with no entry in place: the change also puts the desktop's
    // files back in line with the record.
    (void)entries.change([label](MenuEntries& e) {
        // Only entries already present get the new label; none is created.
        for (auto* entry : {&e.files, &e.folders})
            if (*entry) (*entry)->label = label;
    });
}

}  // namespace qm::file_manager_entry
