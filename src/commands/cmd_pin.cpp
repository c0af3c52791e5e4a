/*
 * Decodes the PIN commands' arguments and passes them to the auth actions: unlocking with a PIN,
 * setting one, and removing it.
 */
#include "commands/cmd_pin.hpp"

#include "auth/pin.hpp"
#include "commands/args.hpp"

namespace qm::commands {

app::CommandResult cmd_unlock_pin(app::App& app, Args& args) {
    auto pin = args.secret("pin");
    if (!pin) return Err{std::move(pin).error()};
    // The PIN is moved into the action, and Args has already zeroed its copy in the arguments.
    return auth::unlock_pin(app, std::move(*pin));
}

app::CommandResult cmd_pin_set(app::App& app, Args& args) {
    auto pin = args.secret("pin");
    if (!pin) return Err{std::move(pin).error()};
    return auth::pin_set(app, std::move(*pin));
}

app::CommandResult cmd_pin_disable(app::App& app, Args&) { return auth::pin_disable(app); }

}  // namespace qm::commands
