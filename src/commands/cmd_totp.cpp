/*
 * In the TOTP commands, codes and the password are read as secrets. The totp/ functions build the
 * whole CommandResult, so their answers pass through unchanged.
 */
#include "commands/cmd_totp.hpp"

#include "commands/args.hpp"
#include "totp/enrolment.hpp"

namespace qm::commands {

app::CommandResult cmd_totp_setup(app::App& app, Args&) { return totp::totp_setup(app); }
app::CommandResult cmd_totp_setup_cancel(app::App& app, Args&) { return totp::totp_setup_cancel(app); }
app::CommandResult cmd_totp_status(app::App& app, Args&) { return totp::totp_status(app); }

app::CommandResult cmd_totp_enable(app::App& app, Args& args) {
    auto code = args.secret("code");
    if (!code) return Err{std::move(code).error()};
    // Only a view of the code is passed; the SecretString stays owned by this body until it
    // returns.
    return totp::totp_enable(app, code->view());
}

app::CommandResult cmd_totp_disable(app::App& app, Args& args) {
    auto code = args.secret("code");
    if (!code) return Err{std::move(code).error()};
    // "code" is read before "password", so a missing code is reported first; the password is moved
    // into totp_disable, while the code is only viewed.
    auto password = args.secret("password");
    if (!password) return Err{std::move(password).error()};
    return totp::totp_disable(app, code->view(), std::move(*password));
}

app::CommandResult cmd_unlock_totp(app::App& app, Args& args) {
    auto code = args.secret("code");
    if (!code) return Err{std::move(code).error()};
    return totp::unlock_totp(app, code->view());
}

}  // namespace qm::commands
