#pragma once
// The running processes as the guards see them: their image files, their
// command lines, and freezing and thawing one. On Linux the image is
// /proc/<pid>/exe and a process is frozen with SIGSTOP, thawed with SIGCONT.
//
// A pid alone is no name for a process: it is handed out again once its
// process ends. A process is named by its pid and its start time, and a
// signal reaches it only while that pair still holds.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::filesystem::path image;
};

// One process for as long as it runs: its start time (clock ticks after
// boot) never repeats under the same pid.
struct ProcessId {
    std::uint32_t pid = 0;
    std::uint64_t start = 0;
    bool operator==(const ProcessId&) const = default;
};

struct ProcessFacts {
    std::uint32_t parent = 0;
    std::uint64_t start = 0;
    bool stopped = false;  // held by a stop signal ("T")
};

// The most arguments a command line is read for: the guards look at the
// first few only.
inline constexpr std::size_t kMaxArguments = 8;

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Processes whose image can be read, in a stable order; empty when the
    // list itself cannot be taken.
    virtual std::vector<ProcessEntry> list() = 0;
    // Parent and start time; nothing once the process is gone.
    virtual std::optional<ProcessFacts> facts(std::uint32_t pid) = 0;
    // The first arguments (argv[0] included), as the process left them: it
    // may have rewritten them. Empty when they cannot be read.
    virtual std::vector<std::string> arguments(std::uint32_t pid) = 0;
    virtual std::optional<std::filesystem::path> working_dir(std::uint32_t pid) = 0;
    // Freezes or thaws that very process: false when it is gone, when its
    // pid now names another process, or when it is not ours to signal.
    virtual bool set_suspended(const ProcessId& id, bool suspended) = 0;
};

// /proc with signals.
ProcessTable& system_process_table();

std::uint32_t own_pid();

// The ids under /proc now. Processes come and go while the folder is read:
// an error ends the list early.
std::vector<std::uint32_t> proc_pids();

// The text of /proc/<pid>/stat: the name between the parentheses is the
// process's own choice and may hold anything, ")" and blanks included.
std::optional<ProcessFacts> parse_proc_stat(std::string_view text);

// The NUL-separated /proc/<pid>/cmdline, at most `max` arguments.
std::vector<std::string> split_command_line(std::string_view text, std::size_t max = kMaxArguments);

}  // namespace qm::platform
