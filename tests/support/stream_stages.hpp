#pragma once
// What tests of the stages that run on threads of their own look at.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qm::test {

// Bytes that differ from their neighbours, so that a byte lost, doubled or
// moved shows.
inline std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}

// The ids of this process's threads now.
inline std::set<long> thread_ids() {
    std::set<long> ids;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec))
        ids.insert(std::stol(e.path().filename()));
    return ids;
}

// The threads before a call, to see that the call leaves none behind. Helper
// threads of the runtime that start with the process's first other thread
// (the thread sanitizer's) are started first, so that they are among them.
inline std::set<long> threads_before() {
    std::thread([] {}).join();
    return thread_ids();
}

// Whether every thread started since `before` has ended: a stage that
// outlives its call shows here. A joined thread is still listed for a moment
// after its join, so those are waited for; only a thread left running reaches
// the limit.
inline bool no_thread_since(const std::set<long>& before) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
        const auto now = thread_ids();
        if (std::includes(before.begin(), before.end(), now.begin(), now.end())) return true;
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace qm::test
