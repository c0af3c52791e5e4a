#include "commands/cmd_applock.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "applock/holds.hpp"

namespace qm::commands {

using nlohmann::ordered_json;

app::CommandResult cmd_app_lock_pending(app::App&, Args&) {
    auto pending = applock::peek_pending_app_lock();
    if (!pending) return ordered_json(nullptr);
    return ordered_json(pending->name);
}

app::CommandResult cmd_app_lock_allow(app::App& app, Args&) {
    if (auto open = app::require_unlocked(app.state()); !open) return Err{std::move(open).error()};
    applock::release_app_locks(app);
    return ordered_json(nullptr);
}

}  // namespace qm::commands
