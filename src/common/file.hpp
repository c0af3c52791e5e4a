#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qm {

// The bytes of a regular file, or nothing when it is absent, not a regular
// file (a folder or a pipe in its place) or cannot be read. Never throws and
// never waits on a pipe: start-up and lock read small files through it.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace qm
