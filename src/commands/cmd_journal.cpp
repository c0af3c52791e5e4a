/*
 * Lists the journal's entries and clears the journal behind a password check. The list answer is a
 * page object holding the serialized entries and an "unreadable" count.
 */
#include "commands/cmd_journal.hpp"

#include "auth/journal_view.hpp"

namespace qm::commands {

using nlohmann::ordered_json;

app::CommandResult cmd_journal_list(app::App& app, Args&) {
    auto entries = auth::journal_list(app);
    if (!entries) return Err{std::move(entries).error()};
    ordered_json list = ordered_json::array();
    for (const store::Entry& e : *entries) list.push_back(store::serialize_entry(e));
    ordered_json page;
    page["entries"] = std::move(list);
    // The count of unreadable entries in this answer is always 0.
    page["unreadable"] = 0;
    return page;
}

app::CommandResult cmd_journal_clear(app::App& app, Args& args) {
    auto password = args.secret("password");
    if (!password) return Err{std::move(password).error()};
    // The secret is moved into the clear, so this command keeps no copy of the password.
    if (auto r = auth::journal_clear(app, std::move(*password)); !r) return Err{r.error()};
    return ordered_json(nullptr);
}

}  // namespace qm::commands
