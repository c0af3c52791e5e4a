/*
 * Turns start-up arguments into absolute paths of existing files, and queues paths handed over by
 * a launch for the page. `absolute_in` appends a relative path to a folder one part at a time.
 * `startup_path_args` filters argv and passes each kept argument through it. `queue_pending_paths`
 * adds the UTF-8 names to the session's pending list while holding the session lock. It journals
 * and notifies each refused name only after that lock is released.
 */
#include <filesystem>
#include <system_error>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/host_seams.hpp"
#include "app/logging.hpp"
#include "commands/startup.hpp"
#include "common/text.hpp"
#include "ops/names.hpp"

namespace qm::commands {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRefusedNameTitle = "Nom de fichier non pris en charge";

}  // namespace

fs::path absolute_in(const fs::path& cwd, const fs::path& path) {
    if (path.is_absolute()) return path;
    fs::path out = cwd;
    bool ends_in_folder = false;
    // Only the last part decides `ends_in_folder`, because it is recomputed on every part.
    // Example: cwd "/home/u", path "a/./b/" gives parts "a", ".", "b", "". The result is
    // "/home/u/a/b" plus a final separator. "a/.." stays "/home/u/a/..".
    for (const auto& part : path) {
        ends_in_folder = part.empty() || part == ".";
        if (!ends_in_folder) out /= part;
    }
    // Appending an empty part adds only the trailing separator.
    if (ends_in_folder) out /= "";
    return out;
}

std::vector<std::string> startup_path_args(const std::vector<std::string>& argv) {
    std::vector<std::string> out;
    std::error_code ec;
    // If the current folder cannot be read, `cwd` stays empty. Relative arguments are then
    // dropped, but absolute ones still pass.
    const fs::path cwd = fs::current_path(ec);
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        // An empty argument cannot name a file. Any argument starting with "-", "-" alone
        // included, is taken for an option.
        if (a.empty() || a.front() == '-') continue;
        const auto st = fs::status(a, ec);  // follows links, like reading the metadata
        // Either a status error or a status of "not found" skips the argument. It is not reported.
        if (ec || !fs::exists(st)) continue;
        // A relative path would otherwise be resolved later against whatever
        // folder the program then runs in.
        if (fs::path(a).is_relative() && cwd.empty()) continue;
        out.push_back(absolute_in(cwd, a).string());
    }
    return out;
}

std::string refused_name_text(const std::string& path) {
    return "« " + ops::lossy_utf8(path) +
           " » n'a pas été pris en charge : son nom n'est pas un texte UTF-8 valide. Renommez-le, puis "
           "recommencez.";
}

bool queue_pending_paths(app::App& app, const std::vector<std::string>& paths) {
    std::vector<std::string> refused;
    bool queued = false;
    {
        // The guard lives only for this block, so the journal and notification calls below run
        // without the session lock held.
        auto s = app.state().session.lock();
        for (const auto& p : paths) {
            // A refused name only adds a note; the later paths are still queued.
            if (is_utf8(p)) {
                s->pending_paths.push_back(p);
                queued = true;
            } else {
                refused.push_back(refused_name_text(p));
            }
        }
    }
    for (const auto& note : refused) {
        app::log_event_or_pend(app.state(), "fail", note, "");
        (void)app.seams().notifications->notify(kRefusedNameTitle, note);
    }
    // Example: ["/a", a non-UTF-8 name] queues "/a", writes one note and returns true. An empty
    // list returns false.
    return queued;
}

}  // namespace qm::commands
