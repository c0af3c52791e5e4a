#pragma once
// The file and folder pickers of the page: older protected files to import,
// and a destination folder for a restore whose folder of origin is gone.
// Neither needs the vault to be open.
#include "app/app.hpp"
#include "app/event_sink.hpp"
#include "commands/args.hpp"

namespace qm::lib {

inline constexpr const char* kPickQmreTitle = "Importer des fichiers .qmre";
inline constexpr const char* kPickQmreFilterName = "Fichier Quillmere (ancien format)";
inline constexpr const char* kPickFolderTitle = "Restaurer dans\u2026";

// The chosen files in the dialog's order; [] when cancelled.
CommandResult pick_qmre(App& app, Args& args);
// The chosen folder, or null when cancelled.
CommandResult pick_folder(App& app, Args& args);

// The same on an explicit runtime and dialog facility.
CommandResult pick_qmre_with(Runtime& runtime, DialogSeam& dialogs);
CommandResult pick_folder_with(Runtime& runtime, DialogSeam& dialogs);

}  // namespace qm::lib
