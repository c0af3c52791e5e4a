#pragma once
// Showing a file or folder selected in the desktop's file manager.
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qm::shell {

// The two ways to the file manager, replaced by a recording double in tests.
class FileManager {
public:
    virtual ~FileManager() = default;
    // org.freedesktop.FileManager1.ShowItems with the items as one list of
    // URIs; `done(false)` when no file manager took the call. Returns at
    // once: the answer comes later, on the caller's main context.
    virtual void show_items(const std::vector<std::string>& paths, std::function<void(bool shown)> done) = 0;
    // Opens a folder with its default application.
    virtual Status open_folder(const std::string& folder) = 0;
};

// The nearest folder that exists on the way to `path` (relative paths count
// from the current folder); the root at worst.
std::string folder_to_open(const std::string& path);

// Asks the file manager to show `path` selected; when none answers, opens
// the folder that holds it (or the nearest one that still exists). `fm`
// must outlive the file manager's answer.
void reveal_path(const std::string& path, FileManager& fm);

}  // namespace qm::shell
