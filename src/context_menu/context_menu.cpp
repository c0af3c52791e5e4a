/*
 * Registers, checks and removes the two shell verbs through the user-registry wrapper, files
 * before folders. Each operation that changes keys announces at most once, at its end.
 * Registration, removal and the start-up cleanup all go through remove_legacy_file_association.
 */
#include "context_menu/context_menu.hpp"

#include <array>

namespace qm::context_menu {

namespace {

constexpr std::string_view kAppliesTo = "AppliesTo";
constexpr std::string_view kLegacyProgId = "Quillmere.File";
constexpr std::string_view kLegacyProgIdKey = "Software\\Classes\\Quillmere.File";
constexpr std::string_view kLegacyExtensionKey = "Software\\Classes\\.qmre";

constexpr std::array<std::string_view, 2> kVerbs = {kFileVerbKey, kFolderVerbKey};

std::string command_key(std::string_view verb) { return std::string(verb) + "\\command"; }

std::string quoted(const std::string& exe) { return "\"" + exe + "\""; }

}  // namespace

bool shell_status(platform::UserRegistry& registry, const std::optional<std::string>& exe) {
    if (!exe || exe->empty()) return false;
    for (std::string_view verb : kVerbs) {
        auto command = registry.read_value(command_key(verb), "");
        // read_value gives an error, an absent value or the text; either of the first two, or a
        // command that lacks exe, means not registered.
        if (!command || !*command || (*command)->find(*exe) == std::string::npos) return false;
    }
    return true;
}

Status shell_register(platform::UserRegistry& registry, const std::optional<std::string>& exe) {
    if (!exe || exe->empty()) return Err_text("Chemin du programme introuvable");
    // For exe qm.exe the command reads "qm.exe" "%1", and the icon "qm.exe",0.
    const std::string command = quoted(*exe) + " \"%1\"";
    for (std::string_view verb : kVerbs) {
        if (auto s = registry.create_key(verb); !s) return s;
        if (auto s = registry.set_value(verb, "", kMenuLabel); !s) return s;
        if (auto s = registry.set_value(verb, "Icon", quoted(*exe) + ",0"); !s) return s;
        (void)registry.delete_value(verb, kAppliesTo);
        if (auto s = registry.create_key(command_key(verb)); !s) return s;
        if (auto s = registry.set_value(command_key(verb), "", command); !s) return s;
    }
    remove_legacy_file_association(registry);
    registry.notify_associations_changed();
    return {};
}

Status shell_unregister(platform::UserRegistry& registry) {
    for (std::string_view verb : kVerbs) {
        // Only an error stops here; a deletion answering false (nothing there) is not one. A
        // failure on the folder verb leaves the file verb already deleted.
        if (auto removed = registry.delete_tree(verb); !removed) return Err(std::move(removed).error());
    }
    remove_legacy_file_association(registry);
    registry.notify_associations_changed();
    return {};
}

bool remove_legacy_file_association(platform::UserRegistry& registry) {
    auto progid = registry.delete_tree(kLegacyProgIdKey);
    bool changed = progid && *progid;
    if (!registry.key_exists(kLegacyExtensionKey)) return changed;
    auto default_value = registry.read_value(kLegacyExtensionKey, "");
    const std::string current = default_value && *default_value ? **default_value : std::string();
    auto listed = registry.delete_value(std::string(kLegacyExtensionKey) + "\\OpenWithProgids", kLegacyProgId);
    changed = changed || (listed && *listed);
    // The whole extension key goes only when its default is unset or still names the legacy
    // ProgID; a key whose default names another program stays, losing only the OpenWithProgids
    // listing.
    if (current.empty() || current == kLegacyProgId) {
        auto whole = registry.delete_tree(kLegacyExtensionKey);
        changed = changed || (whole && *whole);
    }
    return changed;
}

void remove_stale_entries(platform::UserRegistry& registry) {
    bool changed = remove_legacy_file_association(registry);
    // Only the file verb's AppliesTo is dropped here; the folder verb's is left as it is.
    auto applies = registry.delete_value(kFileVerbKey, kAppliesTo);
    changed = changed || (applies && *applies);
    if (changed) registry.notify_associations_changed();
}

void set_menu_label(platform::UserRegistry& registry, std::string_view label) {
    for (std::string_view verb : kVerbs) {
        if (!registry.key_exists(verb)) continue;
        // Stop at a failed write: the menus stay as they were last made
        // rather than showing one label per kind of entry.
        if (!registry.set_value(verb, "", label)) return;
    }
    registry.notify_associations_changed();
}

}  // namespace qm::context_menu
