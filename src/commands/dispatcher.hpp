#pragma once
// The command dispatcher: maps the page's command names to their bodies,
// runs the short ones at once on the caller's (main) thread and the others as
// tasks of the runtime. Every command answers exactly once.
#include <nlohmann/json.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/event_sink.hpp"
#include "commands/args.hpp"

namespace qm::commands {

enum class Mode { Inline, Task };

using CommandBody = std::function<app::CommandResult(app::App&, Args&)>;

struct Command {
    std::string_view name;
    Mode mode;
    CommandBody body;
};

// Every command of the program, in the order of the interface's table.
std::span<const Command> command_table();

// Looks `name` up (exact, case-sensitive) in `table`.
const Command* find_command(std::span<const Command> table, std::string_view name);

// Runs the command: an inline command has answered when this returns; a task
// answers later from a worker. Returns false, leaving `reply` uncalled, when
// the name is unknown.
bool invoke_handler(app::App& app, std::span<const Command> table, const std::string& name, nlohmann::json args,
                    app::Reply& reply);

// The bridge's answer to an unknown name.
std::string command_not_found(std::string_view name);

}  // namespace qm::commands
