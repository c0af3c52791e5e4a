#pragma once
// The registry stand-in on Linux: the key/value tree kept as a small JSON file
// in the data folder, and the context menus of the file managers made from it
// whenever associations are said to have changed.
//
// A verb key ("...\shell\Quillmere") whose subkey "command" holds
// "\"<program>\" \"%1\"" becomes a real menu entry labelled with the verb's
// default value: a KDE service menu ("kio/servicemenus/<name>.desktop", one
// per verb) and a Nautilus script ("nautilus/scripts/<label>", one for both
// verbs), under the data home. Both start the program with the selected
// paths as separate arguments.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.hpp"

namespace qm::platform {

struct MenuVerb {
    std::string key;        // the verb key in the tree
    bool folders = false;   // the verb of folders (else of files)
    std::string entry_name; // file name of its KDE service menu, without ".desktop"
};

class FileManagerMenus {
public:
    // `data_home` is $XDG_DATA_HOME (or ~/.local/share).
    FileManagerMenus(std::filesystem::path data_home, std::vector<MenuVerb> verbs);
    static std::filesystem::path data_home_from_environment();

    // Makes the entries match the verbs of `tree`; an entry whose verb is gone
    // or has no usable command is removed. Returns the first file error.
    Status sync(const RegistryTree& tree) const;

    std::filesystem::path kde_entry(const MenuVerb& verb) const;
    std::filesystem::path nautilus_scripts() const;

private:
    std::filesystem::path data_home_;
    std::vector<MenuVerb> verbs_;
};

// The program a verb's command starts: the text between the leading quote
// and the closing "\" \"%1\"", or none for any other form.
std::optional<std::string> program_of_command(std::string_view command);

// The tree holds a handful of keys whose values are at most a label and a
// command line: a few KiB. Anything past this is no tree of ours.
inline constexpr std::size_t kRegistryFileMaxBytes = 1024 * 1024;

class FileRegistry final : public UserRegistry {
public:
    // `menus` may be null (no file-manager entries).
    FileRegistry(std::filesystem::path file, std::shared_ptr<const FileManagerMenus> menus);

    bool key_exists(std::string_view key) override;
    Status create_key(std::string_view key) override;
    Result<std::optional<std::string>, std::string> read_value(std::string_view key, std::string_view name) override;
    Status set_value(std::string_view key, std::string_view name, std::string_view data) override;
    Result<bool, std::string> delete_value(std::string_view key, std::string_view name) override;
    Result<bool, std::string> delete_tree(std::string_view key) override;
    void notify_associations_changed() override;

    const std::filesystem::path& file() const { return file_; }

private:
    Result<RegistryTree, std::string> load() const;
    Status save(const RegistryTree& tree) const;

    std::filesystem::path file_;
    std::shared_ptr<const FileManagerMenus> menus_;
    std::mutex mutex_;  // a leaf: nothing else is taken while it is held
};

}  // namespace qm::platform
