#pragma once
#include <optional>
#include <string>

namespace qm::platform {

// The full path of the running program, or none when the system cannot tell.
std::optional<std::string> executable_path();

}  // namespace qm::platform
