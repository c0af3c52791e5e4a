#pragma once
// The program's own folders, which no item may take or land in.
#include <filesystem>

namespace qm::app {
class App;
}

namespace qm::items {

// The temporary work folder that locking wipes: the application's, else the
// one of the environment.
std::filesystem::path temp_work_of(const app::App& app);

// `path` is one of the program's own folders (data, blob store and its
// parent, temporary work folder), lies inside one or holds one: protecting
// it would destroy the vault, restoring to it would hand the copy to the
// program's own clean-ups.
bool touches_own_folder(const app::App& app, const std::filesystem::path& path);

}  // namespace qm::items
