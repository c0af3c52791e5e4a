#pragma once
// A real child process for the tests that need one: started without a
// shell in a process group of its own, which is killed with it when the test
// ends, frozen or not (a grandchild left behind would hold the test's output
// open until it ended).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qm::test {

struct Child {
    pid_t pid = -1;
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        if (posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ) != 0) pid = -1;
        posix_spawnattr_destroy(&attr);
    }
    ~Child() {
        if (pid <= 0) return;
        kill(-pid, SIGKILL);
        kill(-pid, SIGCONT);
        waitpid(pid, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The state letter of /proc/<pid>/stat ('T' when stopped).
    char state() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
    }
    // Waited for up to a few seconds: a signal takes effect asynchronously.
    bool reaches_state(char wanted) const {
        for (int i = 0; i < 500; ++i) {
            if (state() == wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

}  // namespace qm::test
