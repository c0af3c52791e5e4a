/*
 * Runs the native pickers on the runtime's blocking facility and keeps only absolute local paths,
 * turned into UTF-8 text. The *_with forms take the runtime and dialog seam explicitly, and the
 * command bodies supply the App's own. A cancelled or non-local choice gives null, or an empty
 * list for the .qmre picker. A refusal from the dialog is returned as an error. The locked-program
 * picker then checks the file and answers its path, digest and base name.
 */
#include "commands/cmd_pick.hpp"

#include <optional>
#include <string>
#include <vector>

#include "applock/program_file.hpp"
#include "ops/names.hpp"
#include "platform/executable.hpp"

namespace qm::commands {
namespace {

// The dialog may hand back entries that name no local file (an address of a
// remote location); only absolute paths are kept.
std::optional<std::string> local_path_text(const std::string& entry) {
    // An empty entry, or one that does not start with '/', is not a local absolute path.
    if (entry.empty() || entry.front() != '/') return std::nullopt;
    // The text is made valid UTF-8 so it can go into JSON.
    return ops::lossy_utf8(entry);
}

}  // namespace

app::CommandResult pick_qmre_with(app::Runtime& runtime, app::DialogSeam& dialogs) {
    auto chosen = runtime.blocking([&dialogs] {
        // One filter, on the extension "qmre".
        const std::vector<app::FileFilter> filters{{kPickQmreFilterName, {"qmre"}}};
        return dialogs.pick_files(kPickQmreTitle, filters, true);
    });
    if (!chosen) return Err{std::move(chosen).error()};
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    // Entries that are not local paths are dropped, so the list can be shorter than the choice and
    // keeps the dialog's order.
    for (const auto& entry : *chosen)
        if (auto text = local_path_text(entry)) out.push_back(std::move(*text));
    return out;
}

app::CommandResult pick_folder_with(app::Runtime& runtime, app::DialogSeam& dialogs, const char* title) {
    auto chosen = runtime.blocking([&dialogs, title] { return dialogs.pick_folder(title); });
    if (!chosen) return Err{std::move(chosen).error()};
    // The outer Outcome succeeded but holds no folder: the dialog was cancelled.
    if (!*chosen) return nlohmann::ordered_json(nullptr);
    auto text = local_path_text(**chosen);
    // A chosen folder that is not a local absolute path answers the same null as a cancel.
    if (!text) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(std::move(*text));
}

app::CommandResult pick_locked_app_with(app::Runtime& runtime, app::DialogSeam& dialogs,
                                   const std::optional<std::filesystem::path>& own_program) {
    // Programs on Linux carry no extension to filter on.
    auto chosen = runtime.blocking([&dialogs] { return dialogs.pick_files(kPickLockedAppTitle, {}, false); });
    if (!chosen) return Err{std::move(chosen).error()};
    // An empty list is a cancel; otherwise only the first entry is used.
    if (chosen->empty()) return nlohmann::ordered_json(nullptr);
    auto text = local_path_text(chosen->front());
    if (!text) return nlohmann::ordered_json(nullptr);
    // The digest is taken on the entry as the dialog gave it, while the answer carries its UTF-8
    // text.
    const std::filesystem::path file = chosen->front();

    // The check runs off the caller's thread and is given the running executable, which is refused
    // as a lockable program.
    auto digest = runtime.blocking([&] { return applock::lockable_program_digest(file, own_program); });
    if (!digest) return Err{std::move(digest).error()};
    // The outer check is the blocking call and the inner one is the program check, whose refusal
    // text is returned.
    if (!*digest) return Err{std::move(*digest).error()};

    // The name is what follows the last '/' or '\\', for example "gimp" for "/usr/bin/gimp".
    const std::size_t cut = text->find_last_of("/\\");
    std::string name = cut == std::string::npos ? *text : text->substr(cut + 1);
    nlohmann::ordered_json out;
    out["path"] = *text;
    out["hash"] = std::move(**digest);
    out["name"] = std::move(name);
    return out;
}

app::CommandResult pick_qmre(app::App& app, Args&) { return pick_qmre_with(app.runtime(), *app.seams().dialogs); }

// Uses the default title, kPickFolderTitle, of a restore destination.
app::CommandResult pick_folder(app::App& app, Args&) { return pick_folder_with(app.runtime(), *app.seams().dialogs); }

app::CommandResult pick_watch_folder(app::App& app, Args&) {
    return pick_folder_with(app.runtime(), *app.seams().dialogs, kPickWatchFolderTitle);
}

app::CommandResult pick_locked_app(app::App& app, Args&) {
    std::optional<std::filesystem::path> own;
    // When the executable's path cannot be found, no own program is passed to the check.
    if (auto exe = platform::executable_path()) own = *exe;
    return pick_locked_app_with(app.runtime(), *app.seams().dialogs, own);
}

}  // namespace qm::commands
