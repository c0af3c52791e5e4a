/*
 * Locates the program's temporary work folder and tells whether a path overlaps any of the
 * program's own folders.
 */
#include "items/own_folders.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "store/paths.hpp"

namespace qm::items {
namespace fs = std::filesystem;

fs::path temp_work_of(const app::App& app) {
    // An empty configured path falls back to the environment's temporary work folder.
    return app.paths().temp_work.empty() ? store::temp_work_dir() : app.paths().temp_work;
}

bool touches_own_folder(const app::App& app, const fs::path& path) {
    const app::AppState& state = app.state();
    const fs::path local_data = state.store.blobs_dir.parent_path();
    for (const fs::path& own : {state.data_dir, state.store.blobs_dir, local_data, temp_work_of(app)})
        if (store::path_within(path, own) || store::path_within(own, path)) return true;
    return false;
}

}  // namespace qm::items
