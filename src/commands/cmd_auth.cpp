/*
 * Decodes the arguments of the unlock and set-up wizard commands and hands them to the auth
 * actions, whose results are returned unchanged. Each secret is read through Args::secret, so the
 * arguments object no longer holds its text once the command runs. Any refusal from decoding stops
 * the command before auth is reached.
 */
#include "commands/cmd_auth.hpp"

#include "auth/setup.hpp"
#include "auth/unlock.hpp"
#include "commands/args.hpp"

namespace qm::commands {

app::CommandResult cmd_unlock(app::App& app, Args& args) {
    // A missing or non-text "password" ends the command here with the bridge's refusal text.
    auto password = args.secret("password");
    if (!password) return Err{std::move(password).error()};
    return auth::unlock(app, *password);
}

app::CommandResult cmd_cancel_totp(app::App& app, Args&) { return auth::cancel_totp(app); }

app::CommandResult cmd_setup_begin(app::App& app, Args& args) {
    auto password = args.secret("password");
    if (!password) return Err{std::move(password).error()};
    auto second = args.optional_boolean("second");
    if (!second) return Err{std::move(second).error()};
    // An absent "second" key counts as false, so the wizard sets up the first vault unless asked
    // otherwise.
    return auth::setup_begin(app, *password, second->value_or(false));
}

app::CommandResult cmd_setup_confirm(app::App& app, Args& args) {
    auto recovery = args.secret("recovery");
    if (!recovery) return Err{std::move(recovery).error()};
    // The PIN is optional: an absent key gives an empty optional, which is passed on as it is,
    // while a value of the wrong type is refused.
    auto pin = args.optional_secret("pin");
    if (!pin) return Err{std::move(pin).error()};
    auto remember = args.optional_boolean("remember");
    if (!remember) return Err{std::move(remember).error()};
    // An absent "remember" counts as false.
    return auth::setup_confirm(app, *recovery, *pin, remember->value_or(false));
}

app::CommandResult cmd_setup_cancel(app::App& app, Args&) { return auth::setup_cancel(app); }

}  // namespace qm::commands
