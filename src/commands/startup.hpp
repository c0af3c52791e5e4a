#pragma once
#include <string>
#include <vector>

namespace qm::commands {

// The start-up arguments that name existing files or folders, made absolute
// against the current folder, in order. The program's own path (the first
// argument) and every argument beginning with "-" are skipped.
std::vector<std::string> startup_path_args(const std::vector<std::string>& argv);

}  // namespace qm::commands
