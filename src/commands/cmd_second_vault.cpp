#include "commands/cmd_second_vault.hpp"

#include "app/app_state.hpp"
#include "auth/second_vault.hpp"

namespace qm::lib {

using nlohmann::ordered_json;

CommandResult cmd_second_vault_forget(App& app, Args&) {
    if (auto r = auth::second_vault_forget(app); !r) return Err{r.error()};
    return ordered_json(nullptr);
}

CommandResult cmd_second_vault_delete(App& app, Args& args) {
    auto password = args.secret("password");
    if (!password) return Err{std::move(password).error()};
    auto wiped = auth::second_vault_delete(app, std::move(*password));
    if (!wiped) return Err{std::move(wiped).error()};
    return ordered_json(*wiped);
}

CommandResult cmd_second_vault_status(App& app, Args&) {
    AppState& st = app.state();
    auto open = require_unlocked(st);
    if (!open) return Err{std::move(open).error()};
    auto s = st.session.lock();
    if (!s->config || !s->config->second_vault_note) return ordered_json(nullptr);
    return ordered_json(*s->config->second_vault_note);
}

}  // namespace qm::lib
