#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace qm::app {
class App;
}

namespace qm::commands {

// `path` made absolute against the absolute folder `cwd`, without folding
// "..": past a symbolic link "link/.." is not the folder holding "link". An
// absolute `path` is kept as given; "." parts go, but a path ending in "."
// or "/" keeps a final separator. ".." stays where it was given.
std::filesystem::path absolute_in(const std::filesystem::path& cwd, const std::filesystem::path& path);

// The start-up arguments that name existing files or folders, made absolute
// against the current folder (absolute_in), in order. The program's own path
// (the first argument) and every argument beginning with "-" are skipped.
std::vector<std::string> startup_path_args(const std::vector<std::string>& argv);

// The French note for a handed-over name that is not UTF-8: the page, the
// journal and the answers carry only UTF-8 text, so such a path cannot be
// queued; the note shows it with U+FFFD in place of each invalid byte.
std::string refused_name_text(const std::string& path);

// Queues the paths of a launch for the page to protect, in order. A name
// that is not UTF-8 is left out with its own note, in the journal (kept for
// the next unlock while locked) and on a desktop notification, so that one
// such name never costs the others. True when at least one path was queued.
bool queue_pending_paths(app::App& app, const std::vector<std::string>& paths);

}  // namespace qm::commands
