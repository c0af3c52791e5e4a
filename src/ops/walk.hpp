#pragma once
// Depth-first walk of a folder: the folder itself first, a directory before
// its contents, entries in the order the system lists them, links never
// followed, the first unreadable entry ends the walk.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "ops/io_error.hpp"

namespace qm::ops {

enum class EntryType { Directory, File, Link, Special };

struct WalkEntry {
    std::filesystem::path path;
    std::string rel;  // relative to the walked folder, "/"-joined; empty for the folder itself
    EntryType type;
    struct stat st;  // lstat of the entry
};

// A callback failure ends the walk and is returned unchanged.
using WalkFn = std::function<IoStatus(const WalkEntry&)>;
IoStatus walk_tree(const std::filesystem::path& root, const WalkFn& fn);

EntryType entry_type(mode_t mode);

// Regular files and their total length, links and special files excluded.
struct FolderCount {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};
Result<FolderCount, IoError> count_folder_files(const std::filesystem::path& folder);

// Removes a tree, first giving back the owner-write bit to read-only folders
// that would refuse it. Errors are ignored.
void remove_tree(const std::filesystem::path& root);

}  // namespace qm::ops
