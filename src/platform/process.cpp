#include "platform/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

namespace qm::platform {

namespace {

class ProcTable final : public ProcessTable {
public:
    std::vector<ProcessEntry> list() override {
        std::vector<ProcessEntry> out;
        std::error_code ec;
        std::filesystem::directory_iterator it("/proc", ec);
        if (ec) return out;
        for (const auto& entry : it) {
            const std::string name = entry.path().filename().string();
            std::uint32_t pid = 0;
            const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
            if (err != std::errc() || end != name.data() + name.size() || pid == 0) continue;
            std::error_code link_ec;
            auto image = std::filesystem::read_symlink(entry.path() / "exe", link_ec);
            if (link_ec || image.empty()) continue;  // kernel threads, other users' processes
            out.push_back({pid, std::move(image)});
        }
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
        return out;
    }

    void set_suspended(std::uint32_t pid, bool suspended) override {
        if (pid == 0 || pid == own_pid()) return;
        (void)::kill(static_cast<pid_t>(pid), suspended ? SIGSTOP : SIGCONT);
    }
};

}  // namespace

ProcessTable& system_process_table() {
    static ProcTable table;
    return table;
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace qm::platform
