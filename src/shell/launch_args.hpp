#pragma once
// Reading the command line of this launch or of a later one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::shell {

// True when any argument, the program path included, equals `flag` exactly.
bool has_flag(const std::vector<std::string>& argv, std::string_view flag);

// The paths a second launch hands over: the program path and every argument
// starting with "-" are dropped, relative paths are resolved against the
// second launch's working directory `cwd`, and only paths whose metadata can
// be read (following links) are kept, in order. Without a usable `cwd`
// relative paths are dropped rather than resolved against ours.
std::vector<std::string> handed_over_paths(const std::vector<std::string>& argv,
                                           const std::optional<std::string>& cwd);

}  // namespace qm::shell
