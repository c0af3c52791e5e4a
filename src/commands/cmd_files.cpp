/*
 * Commands about files on disk rather than items of the index: describing a protected file, and
 * asking the file manager to show a path. Both decode "path" through Args::path, so a path holding
 * a NUL is refused before any work.
 */
#include "commands/cmd_files.hpp"

#include "app/app.hpp"
#include "commands/args.hpp"
#include "items/inspect.hpp"

namespace qm::commands {

using nlohmann::ordered_json;

app::CommandResult cmd_inspect_qmre(app::App& app, Args& args) {
    auto path = args.path("path");
    if (!path) return Err{std::move(path).error()};
    auto info = items::inspect_qmre(app, *path);
    if (!info) return Err{std::move(info).error()};
    ordered_json v;
    v["name"] = info->name;
    // The item's kind goes out as its text form, not as its enum value.
    v["kind"] = crypto::item_kind_text(info->kind);
    v["size"] = info->size;
    return v;
}

app::CommandResult cmd_reveal(app::App& app, Args& args) {
    auto path = args.path("path");
    if (!path) return Err{std::move(path).error()};
    // The reveal goes through the opener seam, and its failure text is the command's error.
    if (auto shown = app.seams().opener->reveal(*path); !shown) return Err{std::move(shown).error()};
    return ordered_json(nullptr);
}

}  // namespace qm::commands
