#include "commands/cmd_applock.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "applock/holds.hpp"

namespace qm::lib {

using nlohmann::ordered_json;

CommandResult cmd_app_lock_pending(App&, Args&) {
    auto pending = applock::peek_pending_app_lock();
    if (!pending) return ordered_json(nullptr);
    return ordered_json(pending->name);
}

CommandResult cmd_app_lock_allow(App& app, Args&) {
    if (auto open = require_unlocked(app.state()); !open) return Err{std::move(open).error()};
    applock::release_app_locks(app);
    return ordered_json(nullptr);
}

}  // namespace qm::lib
