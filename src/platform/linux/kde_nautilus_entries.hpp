#pragma once
// The file managers' entries on Linux, under the data home: a KDE service
// menu per entry ("kio/servicemenus/quillmere-files.desktop" and
// "quillmere-folders.desktop") and one Nautilus script named after the label
// ("nautilus/scripts/<label>", serving both). Each starts the program with
// the selected paths as separate arguments. A file of the same name that we
// did not write is never replaced or removed.
//
// What is in place is remembered in "registry.json" of the data folder, in
// the layout that file has always had: the key of each verb holds the label
// as its default value, and its "command" subkey the command line. Only
// those are read (key paths in any letter case); anything else in the file
// goes at the next change.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_manager_entry.hpp"

namespace qm::platform {

// The program a verb's command starts: the text between the leading quote
// and the closing "\" \"%1\"", or none for any other form.
std::optional<std::string> program_of_command(std::string_view command);

// The entries a "registry.json" text holds; none when the text is not an
// object whose members are objects of texts. A verb whose command has
// another form is no entry.
std::optional<MenuEntries> parse_menu_record(std::string_view text);
std::string menu_record_text(const MenuEntries& entries);

// The record holds two labels and two command lines: a few KiB. Anything
// past this is no record of ours.
inline constexpr std::size_t kMenuRecordMaxBytes = 1024 * 1024;

class KdeNautilusEntries final : public FileManagerEntries {
public:
    // `record` is "registry.json" of the data folder; `data_home` is
    // $XDG_DATA_HOME (or ~/.local/share), empty for none: then only the
    // record is kept.
    KdeNautilusEntries(std::filesystem::path record, std::filesystem::path data_home);
    static std::filesystem::path data_home_from_environment();

    // The record's entries whose desktop files are ours (its KDE service
    // menu and the Nautilus script). An absent record reads as no entries; a
    // damaged one is set aside as "registry.json.damaged" and reads as none.
    Result<MenuEntries, std::string> read() override;
    // Writes the record when the entries changed, then makes the file
    // managers' entries match it, whether they changed or not. An entry that
    // cannot be written (someone else's file under its name) is answered in
    // French, naming it, and a change then goes back: record and files.
    Status change(const std::function<void(MenuEntries&)>& edit) override;

    const std::filesystem::path& record() const { return record_; }
    std::filesystem::path kde_entry(bool folders) const;
    std::filesystem::path nautilus_scripts() const;

private:
    Result<MenuEntries, std::string> load() const;
    // The first entry that could not be written, named.
    Status make_entries(const MenuEntries& entries) const;

    std::filesystem::path record_;
    std::filesystem::path data_home_;
    std::mutex mutex_;  // a leaf: nothing else is taken while it is held
};

}  // namespace qm::platform
