#include "commands/cmd_pin.hpp"

#include "auth/pin.hpp"
#include "commands/args.hpp"

namespace qm::lib {

CommandResult cmd_unlock_pin(App& app, Args& args) {
    auto pin = args.secret("pin");
    if (!pin) return Err{std::move(pin).error()};
    return auth::unlock_pin(app, std::move(*pin));
}

CommandResult cmd_pin_set(App& app, Args& args) {
    auto pin = args.secret("pin");
    if (!pin) return Err{std::move(pin).error()};
    return auth::pin_set(app, std::move(*pin));
}

CommandResult cmd_pin_disable(App& app, Args&) { return auth::pin_disable(app); }

}  // namespace qm::lib
