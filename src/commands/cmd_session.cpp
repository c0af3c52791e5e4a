/*
 * These session commands answer at once, reading or changing shared state under its locks.
 */
#include "commands/cmd_session.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "auth/lock.hpp"
#include "auth/status.hpp"

namespace qm::commands {

using nlohmann::ordered_json;

app::CommandResult cmd_status(app::App& app, Args&) { return auth::status(app).to_json(); }

app::CommandResult cmd_activity(app::App& app, Args&) {
    *app.state().last_activity.lock() = app.clock().now_mono();
    return ordered_json(nullptr);
}

app::CommandResult cmd_lock(app::App& app, Args&) {
    auth::lock_session(app, "manuel");
    return ordered_json(nullptr);
}

app::CommandResult cmd_take_pending_paths(app::App& app, Args&) {
    std::vector<std::string> paths;
    // Swapping with an empty vector empties the queue under the session lock, so each path is
    // handed over once; a second call answers [].
    paths.swap(app.state().session.lock()->pending_paths);
    return ordered_json(paths);
}

}  // namespace qm::commands
