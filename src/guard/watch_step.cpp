#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "guard/guard.hpp"

namespace qm::guard {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kSettle{2};
constexpr std::chrono::seconds kRemember{3600};

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string base_name(const std::string& path) {
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool watch_name_ignored(std::string_view file_name) {
    std::string name(file_name);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name.empty() || name.front() == '.') return true;
    for (std::string_view tail : {".tmp", ".part", ".crdownload", ".download"})
        if (ends_with(name, tail)) return true;
    return name == "thumbs.db" || name == "desktop.ini";
}

bool file_is_busy(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == EACCES || errno == EPERM || errno == ETXTBSY;
    bool busy = false;
    struct stat sb{};
    // Root opens a read-only file all the same; the owner's bit still says "keep out".
    if (::fstat(fd, &sb) == 0 && !(sb.st_mode & S_IWUSR)) busy = true;
    // A write lease is granted only while no one else has the file open. An
    // opener racing the brief lease would raise SIGIO, which ends a process;
    // SIGURG is ignored unless someone asks for it.
    if (!busy) (void)::fcntl(fd, F_SETSIG, SIGURG);
    if (!busy && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0)
        (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
    else if (!busy && errno == EAGAIN)
        busy = true;
    ::close(fd);
    return busy;
}

void watch_folders_step(lib::App& app, const GuardDeps& deps, const std::vector<std::string>& folders) {
    AppState& st = app.state();
    auto open = require_unlocked(st);
    if (!open) return;
    std::vector<std::string> queue;
    {
        auto cache = st.applock_cache.lock();
        const auto now = app.clock().now_mono();
        std::erase_if(cache->watch_recent, [&](const auto& kv) { return now - kv.second >= kRemember; });
        for (const std::string& folder : folders) {
            std::error_code ec;
            if (!fs::is_directory(folder, ec)) continue;
            fs::directory_iterator it(folder, ec);
            if (ec) continue;
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec) break;
                const fs::directory_entry& entry = *it;
                std::error_code e;
                if (!entry.is_regular_file(e)) continue;
                if (watch_name_ignored(entry.path().filename().string())) continue;
                const std::string path = entry.path().string();
                if (cache->watch_recent.count(path)) continue;
                const bool busy = file_is_busy(path);
                const auto stamp = entry.last_write_time(e);
                if (e) continue;
                auto pending = cache->watch_pending.find(path);
                if (busy || pending == cache->watch_pending.end() || pending->second.last_write != stamp) {
                    cache->watch_pending.insert_or_assign(path, WatchPending{stamp, now});
                } else if (now - pending->second.first_seen >= kSettle) {
                    cache->watch_pending.erase(pending);
                    cache->watch_recent.insert_or_assign(path, now);
                    queue.push_back(path);
                }
            }
        }
        std::erase_if(cache->watch_pending, [](const auto& kv) {
            std::error_code e;
            return !fs::exists(kv.first, e);
        });
    }
    if (!deps.protect) return;
    for (const std::string& path : queue) {
        auto failure = deps.protect(app, open.value().key, open.value().half, path);
        if (!failure)
            lib::log_event_or_pend(st, "protect", "Protection automatique (dossier surveillé) : " + base_name(path),
                                   "surveillance");
        else
            lib::log_event_or_pend(st, "fail", "Surveillance : " + *failure, "surveillance");
    }
}

}  // namespace qm::guard
