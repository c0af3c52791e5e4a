#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qm::commands {
namespace {

constexpr std::string_view kUnwritableAnswerText =
    "Réponse impossible à transmettre : elle contient un texte qui n'est pas de l'UTF-8 valide.";

// A value that cannot be written as JSON (text that is not UTF-8) is refused
// here, rather than failing later in the host.
app::CommandResult checked(app::CommandResult r) {
    if (!r) return r;
    try {
        (void)r.value().dump();
    } catch (...) {
        return Err{std::string(kUnwritableAnswerText)};
    }
    return r;
}

app::CommandResult run_body(const Command& cmd, app::App& app, Args& args) {
    try {
        return checked(cmd.body(app, args));
    } catch (...) {
        return Err{app::failure_text(std::current_exception())};
    }
}

}  // namespace

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

const Command* find_command(std::span<const Command> table, std::string_view name) {
    auto it = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
    return it == table.end() ? nullptr : &*it;
}

bool invoke_handler(app::App& app, std::span<const Command> table, const std::string& name, nlohmann::json args,
                    app::Reply& reply) {
    const Command* cmd = find_command(table, name);
    if (!cmd) return false;
    if (cmd->mode == Mode::Inline) {
        Args a(name, std::move(args));
        reply(run_body(*cmd, app, a));
        return true;
    }
    app.runtime().spawn([&app, cmd, name, args = std::move(args), reply = std::move(reply)]() mutable {
        Args a(name, std::move(args));
        reply(run_body(*cmd, app, a));
    });
    return true;
}

}  // namespace qm::commands
