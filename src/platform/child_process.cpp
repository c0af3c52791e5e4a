#include "platform/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/process.hpp"

extern char** environ;

namespace qm::platform {

namespace {

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Runs in the forked warden, a copy of a process with other threads: only
// calls that are safe after fork, no allocation. The warden adopts every
// orphan the command leaves (a child that started its own session
// included), so all it started stays below it until we have ended it.
[[noreturn]] void warden(const char* program, char* const* argv, int null_fd, int report_fd, pid_t parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(127);
    // A clean signal state, whatever our threads block or ignore.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    const pid_t command = ::fork();
    if (command < 0) ::_exit(127);
    if (command == 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::execve(program, argv, environ);
        ::_exit(127);
    }
    // Past the fork: the command keeps the default it needs. A report nobody
    // reads any more must not end us while orphans still need a parent.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    (void)::sigaction(SIGPIPE, &ign, nullptr);
    const int status = reap(command);
    ssize_t w;
    do w = ::write(report_fd, &status, sizeof status);
    while (w < 0 && errno == EINTR);
    // Reap what ends until we are told to go.
    for (;;) {
        if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) {
            const timespec pause{0, 20'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

struct Below {
    ProcessId id;
    bool alive = true;
};

// Every process below `root` now, with its start time.
std::vector<Below> processes_below(pid_t root) {
    struct Row {
        std::uint32_t pid, parent;
        std::uint64_t start;
        bool alive;
    };
    std::vector<Row> rows;
    for (const std::uint32_t pid : proc_pids()) {
        const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
        const int fd = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[1024];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        if (n <= 0) continue;
        const std::string_view text(buf, static_cast<std::size_t>(n));
        const auto facts = parse_proc_stat(text);
        const auto close = text.rfind(')');
        if (!facts || close == std::string_view::npos || close + 2 >= text.size()) continue;
        const char state = text[close + 2];
        rows.push_back({pid, facts->parent, facts->start, state != 'Z' && state != 'X'});
    }
    std::vector<Below> out;
    std::vector<std::uint32_t> parents{static_cast<std::uint32_t>(root)};
    for (std::size_t i = 0; i < parents.size(); ++i) {
        for (const auto& r : rows) {
            if (r.parent != parents[i] || r.pid == parents[i]) continue;
            out.push_back({{r.pid, r.start}, r.alive});
            parents.push_back(r.pid);
        }
        if (parents.size() > rows.size()) break;  // a table that loops
    }
    return out;
}

// Through a process descriptor taken before the start time is checked, so a
// pid handed out again is never hit.
void kill_exactly(const ProcessId& id) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id.pid), 0));
    const auto same = [&id] {
        const auto now = system_process_table().facts(id.pid);
        return now && now->start == id.start;
    };
    if (pidfd < 0) {
        if (errno == ENOSYS && same()) ::kill(static_cast<pid_t>(id.pid), SIGKILL);
        return;
    }
    if (same()) (void)::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    ::close(pidfd);
}

// Kills everything below the warden, layer by layer as the orphans come
// up to it, then the warden itself.
void end_all(pid_t warden_pid) {
    constexpr int kRounds = 1000;
    for (int round = 0; round < kRounds; ++round) {
        bool any = false;
        for (const auto& p : processes_below(warden_pid)) {
            if (!p.alive) continue;
            any = true;
            kill_exactly(p.id);
        }
        if (!any) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(warden_pid, SIGKILL);
    reap(warden_pid);
}

// The command's wait status from the warden, within `limit`.
std::optional<int> wait_for_report(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        int status = 0;
        ssize_t n;
        do n = ::read(fd, &status, sizeof status);
        while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof status)) return std::nullopt;
        return status;
    }
}

}  // namespace

ChildOutcome run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    ChildOutcome out;
    if (argv.empty() || argv[0].empty()) return out;
    const auto program = find_program(argv[0]);
    if (!program) return out;
    const std::string program_text = program->string();
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return out;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(null_fd);
        return out;
    }
    const pid_t parent = ::getpid();
    const pid_t warden_pid = ::fork();
    if (warden_pid == 0) {
        ::close(report[0]);
        warden(program_text.c_str(), args.data(), null_fd, report[1], parent);
    }
    ::close(null_fd);
    ::close(report[1]);
    if (warden_pid < 0) {
        ::close(report[0]);
        return out;
    }
    const std::optional<int> status = wait_for_report(report[0], limit);
    // Whatever the command left running, on time or not, goes with it.
    end_all(warden_pid);
    ::close(report[0]);
    if (!status) {
        out.end = ChildOutcome::End::killed;
        return out;
    }
    if (WIFEXITED(*status)) {
        out.end = ChildOutcome::End::exited;
        out.exit_code = WEXITSTATUS(*status);
    } else {
        out.end = ChildOutcome::End::killed;
    }
    return out;
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        const auto colon = rest.find(':');
        // An empty entry is the current folder.
        const std::string_view dir = colon == 0 || rest.empty() ? std::string_view(".") : rest.substr(0, colon);
        // Formatted, not joined: GCC 12 warns of overlapping copies there (-Wrestrict).
        std::string candidate = fmt::format("{}/{}", dir, name);
        if (::access(candidate.c_str(), X_OK) == 0) return std::filesystem::path(std::move(candidate));
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

bool program_available(const std::string& name) { return find_program(name).has_value(); }

}  // namespace qm::platform
