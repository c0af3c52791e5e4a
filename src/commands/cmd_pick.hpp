#pragma once
// The file and folder pickers of the page: older protected files to import,
// a destination folder for a restore whose folder of origin is gone, a folder
// to watch and a program to lock. None needs the vault to be open, and none
// stores anything.
#include <filesystem>
#include <optional>

#include "app/app.hpp"
#include "app/event_sink.hpp"
#include "commands/args.hpp"

namespace qm::commands {

inline constexpr const char* kPickQmreTitle = "Importer des fichiers .qmre";
inline constexpr const char* kPickQmreFilterName = "Fichier Quillmere (ancien format)";
inline constexpr const char* kPickFolderTitle = "Restaurer dans\u2026";
inline constexpr const char* kPickWatchFolderTitle = "Dossier à surveiller";
inline constexpr const char* kPickLockedAppTitle = "Application à verrouiller";

// The chosen files in the dialog's order; [] when cancelled.
app::CommandResult pick_qmre(app::App& app, Args& args);
// The chosen folder, or null when cancelled.
app::CommandResult pick_folder(app::App& app, Args& args);
app::CommandResult pick_watch_folder(app::App& app, Args& args);
// {path, hash, name} of the chosen program file, or null when cancelled.
app::CommandResult pick_locked_app(app::App& app, Args& args);

// The same on an explicit runtime and dialog facility.
app::CommandResult pick_qmre_with(app::Runtime& runtime, app::DialogSeam& dialogs);
app::CommandResult pick_folder_with(app::Runtime& runtime, app::DialogSeam& dialogs,
                                    const char* title = kPickFolderTitle);
// `own_program`: the running executable, which cannot be locked.
app::CommandResult pick_locked_app_with(app::Runtime& runtime, app::DialogSeam& dialogs,
                                   const std::optional<std::filesystem::path>& own_program);

}  // namespace qm::commands
