#pragma once
// The running processes as the guards see them: their image files, and
// freezing and thawing one. On Linux the image is /proc/<pid>/exe and a
// process is frozen with SIGSTOP, thawed with SIGCONT.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace qm::platform {

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::filesystem::path image;
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Processes whose image can be read, in a stable order; empty when the
    // list itself cannot be taken.
    virtual std::vector<ProcessEntry> list() = 0;
    // Best effort: a process that is gone or not ours is skipped silently.
    virtual void set_suspended(std::uint32_t pid, bool suspended) = 0;
};

// /proc with signals.
ProcessTable& system_process_table();

std::uint32_t own_pid();

}  // namespace qm::platform
