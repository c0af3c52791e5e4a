#pragma once
// A process table the tests write: which processes run, what they run, who
// started them, and which signals reached them.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace qm::test {

class FakeProcesses final : public platform::ProcessTable {
public:
    struct Proc {
        std::uint32_t pid = 0;
        std::filesystem::path image;
        std::uint64_t start = 1;
        std::uint32_t parent = 1;
        std::vector<std::string> args;
        std::optional<std::filesystem::path> cwd;
        bool stopped = false;  // before any signal of ours
    };
    std::vector<Proc> table;
    // Signals delivered, as (pid, suspended); a signal for a process that is
    // gone, or whose pid now names another start, reaches nobody.
    std::vector<std::pair<std::uint32_t, bool>> calls;
    // Those that reached nobody.
    std::vector<std::pair<platform::ProcessId, bool>> missed;

    std::vector<platform::ProcessEntry> list() override {
        std::vector<platform::ProcessEntry> out;
        for (const auto& p : table) out.push_back({p.pid, p.image});
        return out;
    }
    std::optional<platform::ProcessFacts> facts(std::uint32_t pid) override {
        const Proc* p = find(pid);
        if (!p) return std::nullopt;
        bool stopped = p->stopped;
        for (auto [at, s] : calls)
            if (at == pid) stopped = s;
        return platform::ProcessFacts{p->parent, p->start, stopped};
    }
    std::vector<std::string> arguments(std::uint32_t pid) override {
        const Proc* p = find(pid);
        return p ? p->args : std::vector<std::string>{};
    }
    std::optional<std::filesystem::path> working_dir(std::uint32_t pid) override {
        const Proc* p = find(pid);
        return p ? p->cwd : std::nullopt;
    }
    bool set_suspended(const platform::ProcessId& id, bool suspended) override {
        const Proc* p = find(id.pid);
        if (!p || p->start != id.start) {
            missed.emplace_back(id, suspended);
            return false;
        }
        calls.emplace_back(id.pid, suspended);
        return true;
    }

    // The processes left frozen by the signals delivered so far.
    std::vector<std::uint32_t> suspended_now() const {
        std::vector<std::pair<std::uint32_t, int>> n;
        for (auto [pid, s] : calls) {
            auto it = std::find_if(n.begin(), n.end(), [pid = pid](const auto& e) { return e.first == pid; });
            if (it == n.end()) it = n.insert(n.end(), {pid, 0});
            it->second += s ? 1 : -1;
        }
        std::vector<std::uint32_t> out;
        for (auto [pid, c] : n)
            if (c > 0) out.push_back(pid);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    const Proc* find(std::uint32_t pid) const {
        for (const auto& p : table)
            if (p.pid == pid) return &p;
        return nullptr;
    }
};

}  // namespace qm::test
