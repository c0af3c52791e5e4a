#pragma once
// What tests of the stages that run on threads of their own look at.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qm::test {

// Bytes that differ from their neighbours, so that a byte lost, doubled or
// moved shows.
inline std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}

// Threads of this process now: a stage that outlives its call shows here.
inline int thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

}  // namespace qm::test
