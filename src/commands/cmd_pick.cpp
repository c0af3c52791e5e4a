#include "commands/cmd_pick.hpp"

#include <optional>
#include <string>
#include <vector>

#include "ops/names.hpp"

namespace qm::lib {
namespace {

// The dialog may hand back entries that name no local file (an address of a
// remote location); only absolute paths are kept.
std::optional<std::string> local_path_text(const std::string& entry) {
    if (entry.empty() || entry.front() != '/') return std::nullopt;
    return ops::lossy_utf8(entry);
}

}  // namespace

CommandResult pick_qmre_with(Runtime& runtime, DialogSeam& dialogs) {
    auto chosen = runtime.blocking([&dialogs] {
        const std::vector<FileFilter> filters{{kPickQmreFilterName, {"qmre"}}};
        return dialogs.pick_files(kPickQmreTitle, filters, true);
    });
    if (!chosen) return Err{std::move(chosen).error()};
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& entry : *chosen)
        if (auto text = local_path_text(entry)) out.push_back(std::move(*text));
    return out;
}

CommandResult pick_folder_with(Runtime& runtime, DialogSeam& dialogs) {
    auto chosen = runtime.blocking([&dialogs] { return dialogs.pick_folder(kPickFolderTitle); });
    if (!chosen) return Err{std::move(chosen).error()};
    if (!*chosen) return nlohmann::ordered_json(nullptr);
    auto text = local_path_text(**chosen);
    if (!text) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(std::move(*text));
}

CommandResult pick_qmre(App& app, Args&) { return pick_qmre_with(app.runtime(), *app.seams().dialogs); }

CommandResult pick_folder(App& app, Args&) { return pick_folder_with(app.runtime(), *app.seams().dialogs); }

}  // namespace qm::lib
