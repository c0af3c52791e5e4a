#pragma once
// What a folder tree holds, for comparing a tree before protection with the
// one restored: paths, kinds, contents, owner write and execute bits, times.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace qm::test {

struct NodeInfo {
    char kind;  // 'd' folder, 'f' file, 'l' link, 's' other
    std::string content;  // file bytes, or link target
    bool writable;
    bool executable;
    std::int64_t mtime;
    bool operator==(const NodeInfo&) const = default;
};

// Keyed by the path relative to `root` ("" for root itself).
std::map<std::string, NodeInfo> snapshot_tree(const std::filesystem::path& root, bool with_root_time = true);

void write_test_file(const std::filesystem::path& p, const std::string& content);
void set_mtime(const std::filesystem::path& p, std::int64_t unix_seconds);

}  // namespace qm::test
