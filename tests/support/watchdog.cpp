/*
 * Runs test work under time limits, either in a thread with a process-ending deadline or in a
 * forked child that an alarm ends, and plants non-regular files where small regular ones are
 * expected.
 */
#include "support/watchdog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qm::test {

void ends_within(std::chrono::seconds limit, const char* what, const std::function<void()>& work) {
    // packaged_task stores any exception from work in the future, and get rethrows it after the
    // join.
    std::packaged_task<void()> task(work);
    auto done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s: still not over after %lld s: it hangs\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        // _Exit ends the process at once and skips destructors, so the still-joinable worker
        // thread is never destroyed.
        std::_Exit(3);
    }
    worker.join();
    done.get();  // an exception of the work is the test's
}

std::optional<int> exit_code_within(unsigned seconds, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    // In the child, the alarm's default action ends it after `seconds`, and _exit skips atexit
    // handlers and the stdio buffers copied from the parent.
    if (pid == 0) {
        ::alarm(seconds);
        // 125 remains the exit code when body throws.
        int code = 125;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    // waitpid is retried whenever a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The child was killed by the alarm or by some other signal.
    return std::nullopt;
}

const char* hostile_name(Hostile kind) {
    switch (kind) {
        case Hostile::Fifo: return "a pipe";
        case Hostile::Folder: return "a folder";
        case Hostile::LinkToDevZero: return "a link to the zero device";
        case Hostile::HugeSparse: return "a 64 GiB sparse file";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

void plant_hostile(const std::filesystem::path& path, Hostile kind) {
    std::error_code ec;
    // Whatever is there is removed first, ignoring errors; anything left over makes the creation
    // below fail and throw.
    std::filesystem::remove_all(path, ec);
    bool done = false;
    switch (kind) {
        case Hostile::Fifo: done = ::mkfifo(path.c_str(), 0600) == 0; break;
        case Hostile::Folder: done = std::filesystem::create_directory(path, ec); break;
        case Hostile::LinkToDevZero: done = ::symlink("/dev/zero", path.c_str()) == 0; break;
        case Hostile::HugeSparse: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // 64 << 30 is 64 GiB; ftruncate extends the file without writing it, so it uses no
            // data blocks.
            done = fd >= 0 && ::ftruncate(fd, off_t{64} << 30) == 0;
            if (fd >= 0) ::close(fd);
            break;
        }
    }
    if (!done) throw std::runtime_error(std::string("cannot plant ") + hostile_name(kind) + " at " + path.string());
}

}  // namespace qm::test
