#pragma once
// The file managers' context-menu entry: whether it is in place for this
// program, and writing or removing it.
#include <string_view>

#include "app/event_sink.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

inline constexpr std::string_view kShellRegisterFailedPrefix =
    "Impossible d'ajouter « Sécuriser avec Quillmere » au gestionnaire de fichiers. Détail : ";
inline constexpr std::string_view kShellUnregisterFailedPrefix =
    "Impossible de retirer « Sécuriser avec Quillmere » du gestionnaire de fichiers. Détail : ";

class Args;

app::CommandResult cmd_shell_status(app::App& app, Args& args);
app::CommandResult cmd_shell_register(app::App& app, Args& args);
app::CommandResult cmd_shell_unregister(app::App& app, Args& args);

}  // namespace qm::commands
