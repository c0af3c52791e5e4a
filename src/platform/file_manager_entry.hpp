#pragma once
// The program's entry in the file managers' context menu: one for files and
// one for folders, each a label and the program it starts with the selected
// paths.
//
// On Linux (linux/kde_nautilus_entries) they are KDE service menus and a
// Nautilus script, remembered in the data folder; `MemoryFileManagerEntries`
// stands in for them in tests and headless hosts.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace qm::platform {

struct MenuEntry {
    std::string label;
    std::string program;
    bool operator==(const MenuEntry&) const = default;
};

struct MenuEntries {
    std::optional<MenuEntry> files;
    std::optional<MenuEntry> folders;
    bool operator==(const MenuEntries&) const = default;
};

class FileManagerEntries {
public:
    virtual ~FileManagerEntries() = default;
    // What is in place.
    virtual Result<MenuEntries, std::string> read() = 0;
    // Reads what is in place, lets `edit` change it and puts the result in
    // place, as one step: the disguise relabels from any thread while a
    // command registers, and neither may undo the other. On failure nothing
    // changed.
    virtual Status change(const std::function<void(MenuEntries&)>& edit) = 0;
};

class MemoryFileManagerEntries final : public FileManagerEntries {
public:
    explicit MemoryFileManagerEntries(MenuEntries entries = {}) : entries_(std::move(entries)) {}

    Result<MenuEntries, std::string> read() override;
    Status change(const std::function<void(MenuEntries&)>& edit) override;

    // Every change asked for, failed ones included.
    std::size_t changes() const;
    // Every following change fails with `text` (empty: changes work again).
    void fail_changes_with(std::string text);

private:
    mutable std::mutex mutex_;
    MenuEntries entries_;
    std::size_t changes_ = 0;
    std::string failure_;
};

}  // namespace qm::platform
