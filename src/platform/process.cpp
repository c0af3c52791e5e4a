/*
 * Reads the process list from /proc and suspends or resumes processes by signal. ProcTable,
 * reached through system_process_table, lists pids with their executables and reads a process's
 * stat, command line and working folder, each read bounded in size. parse_proc_stat and
 * split_command_line turn that text into facts and arguments. set_suspended sends SIGSTOP or
 * SIGCONT only if the pid still has the start time it was recorded with.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <string>
#include <system_error>

namespace qm::platform {

namespace {

namespace fs = std::filesystem;

// Room for kMaxArguments paths of the longest kind.
constexpr std::size_t kMaxCommandLineBytes = kMaxArguments * PATH_MAX;
constexpr std::size_t kMaxStatBytes = 4096;

std::string proc_path(std::uint32_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// /proc files are made up as they are read: read what comes, up to `max`.
std::optional<std::string> read_proc(const std::string& path, std::size_t max) {
    // Reads until end of file or max bytes, retrying on EINTR. Longer content is cut at max with
    // no error, while a read error gives none.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out(max, '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < max) {
        const ssize_t n = ::read(fd, out.data() + got, max - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        failed = n < 0;
        break;
    }
    ::close(fd);
    if (failed) return std::nullopt;
    out.resize(got);
    return out;
}

// A pid must be nonzero and fit a positive pid_t, since it is cast for the system calls.
bool valid_pid(std::uint32_t pid) { return pid != 0 && pid <= static_cast<std::uint32_t>(INT_MAX); }

// The signal goes through a process descriptor taken before the start time
// is checked, so the pid cannot pass to another process in between.
bool signal_exactly(const ProcessId& id, int sig) {
    // The program's own process is never signalled, so a SIGSTOP cannot freeze the caller.
    if (!valid_pid(id.pid) || id.pid == own_pid()) return false;
    const auto same = [&id] {
        const auto now = system_process_table().facts(id.pid);
        return now && now->start == id.start;
    };
    // Other pidfd_open errors, such as a process that is gone, fail. Only a kernel without
    // pidfd_open (ENOSYS) falls back to a plain kill after the same check.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id.pid), 0));
    if (pidfd < 0) {
        if (errno != ENOSYS) return false;
        return same() && ::kill(static_cast<pid_t>(id.pid), sig) == 0;
    }
    const bool sent = same() && ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
    ::close(pidfd);
    return sent;
}

}  // namespace

std::vector<std::uint32_t> proc_pids() {
    std::vector<std::uint32_t> out;
    std::error_code ec;
    fs::directory_iterator it("/proc", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::uint32_t pid = 0;
        // from_chars must take the whole name, so entries such as self or 1x are skipped, as is 0.
        // A listing error stops with the pids gathered so far.
        const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (err != std::errc() || end != name.data() + name.size() || pid == 0) continue;
        out.push_back(pid);
    }
    return out;
}

namespace {

class ProcTable final : public ProcessTable {
public:
    std::vector<ProcessEntry> list() override {
        std::vector<ProcessEntry> out;
        for (const std::uint32_t pid : proc_pids()) {
            std::error_code link_ec;
            auto image = fs::read_symlink(proc_path(pid, "exe"), link_ec);
            if (link_ec || image.empty()) continue;  // kernel threads, other users' processes
            out.push_back({pid, std::move(image)});
        }
        // Sorting by pid makes the result independent of directory order.
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
        return out;
    }

    std::optional<ProcessFacts> facts(std::uint32_t pid) override {
        if (!valid_pid(pid)) return std::nullopt;
        auto text = read_proc(proc_path(pid, "stat"), kMaxStatBytes);
        if (!text) return std::nullopt;
        return parse_proc_stat(*text);
    }

    std::vector<std::string> arguments(std::uint32_t pid) override {
        if (!valid_pid(pid)) return {};
        auto text = read_proc(proc_path(pid, "cmdline"), kMaxCommandLineBytes);
        if (!text) return {};
        return split_command_line(*text);
    }

    std::optional<fs::path> working_dir(std::uint32_t pid) override {
        if (!valid_pid(pid)) return std::nullopt;
        std::error_code ec;
        auto dir = fs::read_symlink(proc_path(pid, "cwd"), ec);
        if (ec || dir.empty() || !dir.is_absolute()) return std::nullopt;
        return dir;
    }

    bool set_suspended(const ProcessId& id, bool suspended) override {
        return signal_exactly(id, suspended ? SIGSTOP : SIGCONT);
    }
};

template <class T>
bool read_number(std::string_view word, T& out) {
    // The whole word must be a number, so 12x or an empty word fails.
    const auto [end, err] = std::from_chars(word.data(), word.data() + word.size(), out);
    return err == std::errc() && end == word.data() + word.size();
}

}  // namespace

ProcessTable& system_process_table() {
    // One table is shared, made on first use.
    static ProcTable table;
    return table;
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<ProcessFacts> parse_proc_stat(std::string_view text) {
    // "pid (name) state ppid ... starttime ...": the last ")" ends the name.
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    // Fields after the name, counted from the state (field 3 of proc(5)).
    constexpr int kStateField = 3, kParentField = 4, kStartField = 22;
    ProcessFacts out;
    // Counting starts at the state, field 3: "T" sets stopped, the next word is the parent, and
    // parsing ends at starttime, field 22. Text that ends earlier, or a non-numeric parent or
    // start, gives none.
    int field = 3;
    for (;;) {
        const auto begin = rest.find_first_not_of(" \n");
        if (begin == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find_first_of(" \n"), rest.size());
        const std::string_view word = rest.substr(0, end);
        if (field == kStateField) out.stopped = word == "T";
        if (field == kParentField && !read_number(word, out.parent)) return std::nullopt;
        if (field == kStartField) return read_number(word, out.start) ? std::optional(out) : std::nullopt;
        rest.remove_prefix(end);
        ++field;
    }
}

// Splits at each NUL and stops after max arguments: a, NUL, NUL, b, NUL gives a, an empty
// argument, b. A final NUL adds no empty argument, and text without one still yields its last
// piece.
std::vector<std::string> split_command_line(std::string_view text, std::size_t max) {
    std::vector<std::string> args;
    while (!text.empty() && args.size() < max) {
        const auto nul = text.find('\0');
        args.emplace_back(text.substr(0, nul));
        if (nul == std::string_view::npos) break;
        text.remove_prefix(nul + 1);
    }
    return args;
}

}  // namespace qm::platform
