/*
 * Thin command bodies for the recovery key. Each reads its secret arguments from Args, hands them
 * to auth, and turns the outcome into JSON for the page. Any argument or auth failure goes back
 * unchanged as Err. Results that may be absent, the migration key and the saved document's path,
 * answer null when absent.
 */
#include "commands/cmd_recovery.hpp"

#include "auth/recovery.hpp"

namespace qm::commands {

using nlohmann::ordered_json;

namespace {

// A secret answered to the page; the JSON copy is the caller's to drop.
ordered_json secret_json(const SecretString& s) { return ordered_json(std::string(s.view())); }

}  // namespace

// "recovery" is read before "newPassword", so when both are missing the refusal names the recovery
// key; the new password is moved into recover, while the recovery key is passed as is.
app::CommandResult cmd_recover(app::App& app, Args& args) {
    auto recovery = args.secret("recovery");
    if (!recovery) return Err{std::move(recovery).error()};
    auto new_password = args.secret("newPassword");
    if (!new_password) return Err{std::move(new_password).error()};
    auto report = auth::recover(app, *recovery, std::move(*new_password));
    if (!report) return Err{std::move(report).error()};
    return report->to_json();
}

app::CommandResult cmd_regenerate_recovery(app::App& app, Args& args) {
    auto password = args.secret("password");
    if (!password) return Err{std::move(password).error()};
    auto key = auth::regenerate_recovery(app, std::move(*password));
    if (!key) return Err{std::move(key).error()};
    return secret_json(*key);
}

// Two layers: a failed outer result is an error, while an empty inner optional answers null, so
// the page can tell nothing to show apart from a failure.
app::CommandResult cmd_migration_key(app::App& app, Args&) {
    auto key = auth::migration_key(app);
    if (!key) return Err{std::move(key).error()};
    if (!*key) return ordered_json(nullptr);
    return secret_json(**key);
}

app::CommandResult cmd_recovery_dismiss(app::App& app, Args&) {
    auth::recovery_dismiss(app);
    return ordered_json(nullptr);
}

// Answers null when export_recovery_pdf gives no path back, otherwise the path as a JSON string.
app::CommandResult cmd_export_recovery_pdf(app::App& app, Args&) {
    auto path = auth::export_recovery_pdf(app);
    if (!path) return Err{std::move(path).error()};
    if (!*path) return ordered_json(nullptr);
    return ordered_json(**path);
}

}  // namespace qm::commands
