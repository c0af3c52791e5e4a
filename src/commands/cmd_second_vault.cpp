/*
 * Each command here passes straight through to the matching auth::second_vault_* function,
 * returning its error text unchanged as Err.
 */
#include "commands/cmd_second_vault.hpp"

#include "auth/second_vault.hpp"

namespace qm::commands {

using nlohmann::ordered_json;

app::CommandResult cmd_second_vault_forget(app::App& app, Args&) {
    if (auto r = auth::second_vault_forget(app); !r) return Err{r.error()};
    return ordered_json(nullptr);
}

app::CommandResult cmd_second_vault_delete(app::App& app, Args& args) {
    auto password = args.secret("password");
    if (!password) return Err{std::move(password).error()};
    // The password is moved into the call; the answer is the value second_vault_delete reports,
    // converted to JSON.
    auto wiped = auth::second_vault_delete(app, std::move(*password));
    if (!wiped) return Err{std::move(wiped).error()};
    return ordered_json(*wiped);
}

app::CommandResult cmd_second_vault_status(app::App& app, Args&) {
    auto note = auth::second_vault_note(app);
    if (!note) return Err{std::move(note).error()};
    // Having no note yet is answered with null, not with an error.
    if (!*note) return ordered_json(nullptr);
    return ordered_json(**note);
}

}  // namespace qm::commands
