/*
 * Decodes the presence-step commands and passes them to presence/: unlocking by presence, turning
 * it on or off behind the password, and its status.
 */
#include "commands/cmd_presence.hpp"

#include "commands/args.hpp"
#include "presence/step.hpp"

namespace qm::commands {

app::CommandResult cmd_unlock_hello(app::App& app, Args&) { return presence::unlock_presence(app); }

app::CommandResult cmd_hello_set(app::App& app, Args& args) {
    // "enabled" is decoded first, so when both keys are wrong the refusal names "enabled".
    auto enabled = args.boolean("enabled");
    if (!enabled) return Err{std::move(enabled).error()};
    auto password = args.secret("password");
    if (!password) return Err{std::move(password).error()};
    // The password is moved into the action, and Args has already zeroed its copy.
    return presence::presence_set(app, *enabled, std::move(*password));
}

app::CommandResult cmd_hello_status(app::App& app, Args&) { return presence::presence_status(app); }

}  // namespace qm::commands
