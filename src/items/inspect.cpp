/*
 * Reads a protected file's header under the open vault's key; that key copy is wiped right after,
 * whatever the result.
 */
#include "items/inspect.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"

namespace qm::items {

Result<ops::HeaderInfo, std::string> inspect_qmre(app::App& app, const std::string& path) {
    auto open = app::require_unlocked(app.state());
    if (!open) return Err{std::move(open).error()};
    auto info = ops::inspect_protected_file(path, open->key);
    open->key.wipe();
    return info;
}

}  // namespace qm::items
