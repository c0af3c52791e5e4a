#pragma once
// What a protected file on disk holds, read with the open vault's key before
// the owner decides to import it.
#include <string>

#include "common/result.hpp"
#include "ops/inspect.hpp"

namespace qm::app {
class App;
}

namespace qm::items {

// The file's header read under the session key of the open vault; a
// locked vault answers its French text.
Result<ops::HeaderInfo, std::string> inspect_qmre(app::App& app, const std::string& path);

}  // namespace qm::items
