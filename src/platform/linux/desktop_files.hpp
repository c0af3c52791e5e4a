#pragma once
// Files the desktop reads: desktop entries (autostart, file-manager service
// menus) and scripts, written so that a reader never sees half a file.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qm::platform {

// One argument of a desktop entry's Exec key: quoted, with the quote, the
// backquote, the dollar sign and the backslash escaped inside the quotes, the
// whole then escaped as the entry's string values are, and % doubled.
std::string desktop_exec_argument(std::string_view arg);

// A desktop entry's string value: \, line breaks, tabs escaped; a leading
// blank kept as "\s".
std::string desktop_string(std::string_view text);

// Writes `text` to a sibling temporary with `mode`, flushes it, renames it
// over `path` and flushes the folder; creates the folder when missing.
Status replace_file(const std::filesystem::path& path, std::string_view text, mode_t mode);

}  // namespace qm::platform
