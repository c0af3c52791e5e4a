#pragma once
// Running a helper program as an argument list (never through a shell), with
// no input and its output discarded, for at most a given time.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

struct ChildOutcome {
    enum class End { not_started, exited, killed };
    End end = End::not_started;
    int exit_code = -1;  // when exited
    bool succeeded() const { return end == End::exited && exit_code == 0; }
};

// argv[0] is looked up in PATH. Once it ends, or past `limit`, everything it
// started and left running is killed, a process that started a session of
// its own included: a small warden process stands between us and the
// command and adopts its orphans, so none can slip away from below it.
ChildOutcome run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The first executable file named `name` in the PATH folders, as the system's
// program search finds it (a name holding "/" is taken as a path).
std::optional<std::filesystem::path> find_program(const std::string& name);

// True when find_program finds it.
bool program_available(const std::string& name);

}  // namespace qm::platform
