#include "commands/cmd_shell_menu.hpp"

#include "app/app.hpp"
#include "file_manager_entry/file_manager_entry.hpp"
#include "platform/executable.hpp"

namespace qm::commands {

using nlohmann::ordered_json;

app::CommandResult cmd_shell_status(app::App& app, Args&) {
    return ordered_json(file_manager_entry::shell_status(*app.seams().file_manager_entries, platform::executable_path()));
}

// The system's own reason is often untranslated ("Permission denied"): it
// comes after a French sentence of ours, as the detail.
app::CommandResult cmd_shell_register(app::App& app, Args&) {
    if (auto s = file_manager_entry::shell_register(*app.seams().file_manager_entries, platform::executable_path()); !s)
        return Err(std::string(kShellRegisterFailedPrefix) + s.error());
    return ordered_json(nullptr);
}

app::CommandResult cmd_shell_unregister(app::App& app, Args&) {
    if (auto s = file_manager_entry::shell_unregister(*app.seams().file_manager_entries); !s)
        return Err(std::string(kShellUnregisterFailedPrefix) + s.error());
    return ordered_json(nullptr);
}

}  // namespace qm::commands
