#include "commands/cmd_totp.hpp"

#include "commands/args.hpp"
#include "totp/enrolment.hpp"

namespace qm::lib {

CommandResult cmd_totp_setup(App& app, Args&) { return totp::totp_setup(app); }
CommandResult cmd_totp_setup_cancel(App& app, Args&) { return totp::totp_setup_cancel(app); }
CommandResult cmd_totp_status(App& app, Args&) { return totp::totp_status(app); }

CommandResult cmd_totp_enable(App& app, Args& args) {
    auto code = args.secret("code");
    if (!code) return Err{std::move(code).error()};
    return totp::totp_enable(app, code->view());
}

CommandResult cmd_totp_disable(App& app, Args& args) {
    auto code = args.secret("code");
    if (!code) return Err{std::move(code).error()};
    auto password = args.secret("password");
    if (!password) return Err{std::move(password).error()};
    return totp::totp_disable(app, code->view(), std::move(*password));
}

CommandResult cmd_unlock_totp(App& app, Args& args) {
    auto code = args.secret("code");
    if (!code) return Err{std::move(code).error()};
    return totp::unlock_totp(app, code->view());
}

}  // namespace qm::lib
