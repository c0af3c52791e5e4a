/*
 * Reads the launch's argument vector in two ways: an exact-match flag test, and a filter that
 * turns a later launch's arguments into absolute paths that exist.
 */
#include "shell/launch_args.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "commands/startup.hpp"

namespace qm::shell {

namespace fs = std::filesystem;

bool has_flag(const std::vector<std::string>& argv, std::string_view flag) {
    return std::any_of(argv.begin(), argv.end(), [&](const std::string& a) { return a == flag; });
}

std::vector<std::string> handed_over_paths(const std::vector<std::string>& argv,
                                           const std::optional<std::string>& cwd) {
    std::vector<std::string> kept;
    // Starts at 1 to skip the program path; an empty argument or any starting with '-' is dropped,
    // so a path given as "-x" is never handed over.
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (arg.empty() || arg.front() == '-') continue;
        fs::path p(arg);
        if (p.is_relative()) {
            // A missing, empty or relative cwd leaves nothing to resolve against, so the argument
            // is dropped rather than read against this process's folder.
            if (!cwd || cwd->empty() || fs::path(*cwd).is_relative()) continue;
            p = commands::absolute_in(*cwd, p);
        }
        struct stat st;
        // stat follows links, so a dangling link fails here and is dropped.
        if (::stat(p.c_str(), &st) != 0) continue;
        kept.push_back(p.string());
    }
    return kept;
}

}  // namespace qm::shell
