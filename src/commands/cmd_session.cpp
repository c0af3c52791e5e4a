#include "commands/cmd_session.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "auth/lock.hpp"
#include "auth/status.hpp"

namespace qm::lib {

using nlohmann::ordered_json;

CommandResult cmd_status(App& app, Args&) { return auth::status(app).to_json(); }

CommandResult cmd_activity(App& app, Args&) {
    *app.state().last_activity.lock() = app.clock().now_mono();
    return ordered_json(nullptr);
}

CommandResult cmd_lock(App& app, Args&) {
    auth::lock_session(app, "manuel");
    return ordered_json(nullptr);
}

CommandResult cmd_take_pending_paths(App& app, Args&) {
    std::vector<std::string> paths;
    paths.swap(app.state().session.lock()->pending_paths);
    return ordered_json(paths);
}

}  // namespace qm::lib
