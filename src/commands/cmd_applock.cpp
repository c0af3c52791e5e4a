/*
 * Answers the app lock's two commands: the name of the program it holds now, and letting the held
 * programs go, with any failure from the release passed back as the command's error.
 */
#include "commands/cmd_applock.hpp"

#include "applock/holds.hpp"

namespace qm::commands {

using nlohmann::ordered_json;

app::CommandResult cmd_app_lock_pending(app::App&, Args&) {
    auto pending = applock::peek_pending_app_lock();
    // No program is waiting, so the page receives JSON null instead of a name.
    if (!pending) return ordered_json(nullptr);
    return ordered_json(pending->name);
}

app::CommandResult cmd_app_lock_allow(app::App& app, Args&) {
    if (auto allowed = applock::allow_held_apps(app); !allowed) return Err{std::move(allowed).error()};
    return ordered_json(nullptr);
}

}  // namespace qm::commands
