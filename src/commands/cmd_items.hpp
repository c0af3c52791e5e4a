#pragma once
// Opening an item read-only: decrypted into a fresh folder of the temporary
// work folder and handed to the default application. The copy is never read
// back and goes with the next wipe of that folder (start-up, lock, exit).
#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "app/event_sink.hpp"
#include "commands/args.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/error.hpp"

namespace qm::commands {

// The temporary work folder that locking wipes: the application's, else the
// one of the environment.
std::filesystem::path temp_work_of(const app::App& app);

// `path` is one of the program's own folders (data, blob store and its
// parent, temporary work folder), lies inside one or holds one: protecting
// it would destroy the vault, restoring to it would hand the copy to the
// program's own clean-ups.
bool touches_own_folder(const app::App& app, const std::filesystem::path& path);

// Command body: argument "id"; answers the path of the opened copy.
app::CommandResult open_readonly(app::App& app, Args& args);

// Blocking worker: extraction into the working folder `work` (a new folder
// of the temporary work folder); answers the opened file or folder.
Result<std::filesystem::path, crypto::CryptoError> open_readonly_task(app::App& app, const std::filesystem::path& blob,
                                                                      const Key32& key, const std::string& name,
                                                                      const std::filesystem::path& work);

}  // namespace qm::commands
