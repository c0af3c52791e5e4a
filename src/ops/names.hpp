#pragma once
// Names under which restored content is written.
#include <filesystem>
#include <string>
#include <string_view>

#include "ops/io_error.hpp"

namespace qm::ops {

// The name under which a protected item comes back: its own name wherever
// Linux allows it. Only "/" and NUL become "_", and "", "." and ".." give
// "élément restauré"; what only Windows refuses (colon, backslash, trailing
// full stops, control characters) is kept, so a name taken from this
// machine's files comes back unchanged.
std::string safe_name(std::string_view name);

// The first free path for `name` in `folder`: name, then "stem (1).ext",
// "stem (2).ext"... A path is free when stat (links followed) fails.
std::filesystem::path unique_target_path(const std::filesystem::path& folder, std::string_view name);

// Moves `from` to the first free name for `name` in `folder`, never replacing
// anything (a name taken between the test and the move goes on to the next).
Result<std::filesystem::path, IoError> move_to_free_name(const std::filesystem::path& from,
                                                         const std::filesystem::path& folder,
                                                         std::string_view name);

// Renames without ever replacing an existing target (EEXIST when taken).
IoStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The path without its final separators and "." names: "Docs/", "Docs/."
// and "Docs//./" name Docs as "Docs" does, a link so named included. Only a
// folder (or a link) is found so named: for a file the system answers
// ENOTDIR, which is for the caller to keep. The root stays "/", a bare "."
// stays, and ".." is kept: it is a way up, not a name.
std::string_view without_final_separators(std::string_view path);
// The last name of that path; empty when it has none ("/", ".", "", a path
// ending in "..").
std::string_view final_name(std::string_view path);

// The path without its ".qmre" extension (any letter case), else unchanged.
std::string original_path_from_qmre(const std::string& path);

// Text form of a path for the interface: invalid UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& p);
std::string lossy_utf8(std::string_view bytes);

}  // namespace qm::ops
