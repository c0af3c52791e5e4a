#pragma once
// Opening an item read-only: decrypted into a fresh folder of the temporary
// work folder and handed to the default application. The copy is never read
// back and goes with the next wipe of that folder (start-up, lock, exit).
#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/error.hpp"

namespace qm::app {
class App;
}

namespace qm::items {

// Blocking worker: extraction into the working folder `work` (a new folder
// of the temporary work folder); answers the opened file or folder.
Result<std::filesystem::path, crypto::CryptoError> open_readonly_task(app::App& app, const std::filesystem::path& blob,
                                                                      const Key32& key, const std::string& name,
                                                                      const std::filesystem::path& work);

// The item `id` of the open vault, copied out and opened; answers the copy's path.
Result<std::string, std::string> open_read_only(app::App& app, const std::string& id);

}  // namespace qm::items
