#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/text.hpp"

namespace qm::commands {
namespace {

constexpr std::string_view kUnwritableAnswerText =
    "Réponse impossible à transmettre : elle contient un texte qui n'est pas de l'UTF-8 valide.";

// Text that is not UTF-8 is the one thing the JSON writer refuses.
bool writable(const nlohmann::ordered_json& v) {
    if (v.is_string()) return is_utf8(v.get_ref<const std::string&>());
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it)
            if (!is_utf8(it.key()) || !writable(it.value())) return false;
    }
    if (v.is_array()) {
        for (const auto& e : v)
            if (!writable(e)) return false;
    }
    return true;
}

// A value that cannot be written as JSON is refused here, rather than
// failing later in the host. Only the host writes an
// answer: a large list is not written twice to be checked.
app::CommandResult checked(app::CommandResult r) {
    if (!r || writable(r.value())) return r;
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
