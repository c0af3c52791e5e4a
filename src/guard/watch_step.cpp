#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/interrupt.hpp"
#include "app/logging.hpp"
#include "guard/guard.hpp"
#include "items/batch.hpp"
#include "items/vault_check.hpp"

namespace qm::guard {

namespace {

namespace fs = std::filesystem;

// A watched file that got a new version after it was read, or during its
// wipe, stays in clear at its place: it is taken again at the next scan.
bool is_new_version(const items::SourceWipe& wipe) {
    return !wipe.folder && (wipe.changed > 0 || wipe.rewritten > 0 || wipe.replaced > 0);
}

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

void watch_folders_step(app::App& app, const std::vector<std::string>& folders, const BatchCheck& go_on,
                        std::stop_token stop) {
    app::AppState& st = app.state();
    std::uint64_t epoch = 0;
    {
        auto open = app::require_unlocked(st);  // the key copy zeroes itself at once
        if (!open) return;
        epoch = open.value().epoch;
    }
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
                    cache->watch_pending.insert_or_assign(path, app::WatchPending{stamp, now});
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
    // The files the batch does not reach leave the maps too, so that the next
    // scan takes them without waiting out the hour.
    std::size_t taken = 0;
    struct ForgetUntaken {
        app::AppState& st;
        const std::vector<std::string>& queue;
        const std::size_t& taken;
        ~ForgetUntaken() {
            if (taken == queue.size()) return;
            auto cache = st.applock_cache.lock();
            for (std::size_t i = taken; i < queue.size(); ++i) cache->watch_recent.erase(queue[i]);
        }
    } forget{st, queue, taken};

    // One key copy for the burst: its files are recorded together, with it,
    // once the burst ends; none serves a session opened after a lock.
    auto open = app::require_unlocked_in(st, epoch);
    if (!open) return;
    items::Batch batch(
        app, open.value().key, open.value().half, epoch,
        [&st](const std::string& path, const std::string* failure) {
            // Quitting leaves no note: the file stays at its place and the
            // next start takes it.
            if (failure && *failure == app::kStoppedByQuitText) return std::vector<store::Entry>{};
            // A file stopped by a lock is noted once the vault is open again:
            // no copy of the key writes anything after its session.
            const bool stopped =
                failure && (*failure == app::kStoppedByLockText || *failure == app::kStoppedByPanicText);
            if (stopped) {
                app::log_event_or_pend(st, "fail", "Surveillance : " + *failure, "surveillance");
                return std::vector<store::Entry>{};
            }
            // Written with the batch's items, or after them when their record failed.
            if (failure) return std::vector<store::Entry>{{0, "fail", "Surveillance : " + *failure, "surveillance"}};
            return std::vector<store::Entry>{
                {0, "protect", "Protection automatique (dossier surveillé) : " + base_name(path), "surveillance"}};
        },
        [](const std::string&, const items::PathProtected& done) {
            // Recorded, but the file is still there: the journal says why.
            std::vector<store::Entry> notes;
            const std::string name = "« " + done.item.name + " »";
            if (is_new_version(done.wipe))
                notes.push_back({0, "fail",
                                 "Surveillance : " + name +
                                     " a été modifié après sa lecture : le coffre en garde la version d'avant, la "
                                     "nouvelle est restée à son emplacement et sera reprise au prochain passage.",
                                 "surveillance"});
            else if (done.wipe.failed > 0)
                notes.push_back({0, "fail",
                                 "Surveillance : " + name + " est sécurisé mais n'a pas pu être effacé (" +
                                     (done.wipe.error ? done.wipe.error->text() : std::string()) +
                                     ") : il est resté à son emplacement.",
                                 "surveillance"});
            return notes;
        });
    {
        // Any lock, and quitting, stops the file in flight at its next chunk.
        const app::Interrupt interrupt = app::Interrupt::at_lock(st, stop);
        app::InterruptScope in_flight(interrupt);
        for (const std::string& path : queue) {
            if (go_on && !go_on()) break;
            // A lock or a panic ends the burst before its next file.
            if (!app::require_unlocked_in(st, epoch)) break;
            ++taken;
            batch.protect(path);
        }
    }
    // Never while the session is held: a panic is acted on meanwhile.
    const auto outcomes = batch.finish();
    // A file changed after it was read is a new version, and one a vault
    // file that could not be put back kept in place is still in clear: the next scan takes them,
    // not the one an hour on.
    auto cache = st.applock_cache.lock();
    for (std::size_t i = 0; i < outcomes.size() && i < taken; ++i)
        if (outcomes[i] ? is_new_version(outcomes[i].value().wipe)
                        : items::is_vault_file_refusal(outcomes[i].error()))
            cache->watch_recent.erase(queue[i]);
}

}  // namespace qm::guard
