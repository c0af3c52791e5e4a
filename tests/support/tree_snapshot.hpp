#pragma once
// What a folder tree holds, for comparing a tree before protection with the
// one restored: paths, kinds, contents, owner write and execute bits, times.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

// Everything directly in `dir`, sorted; nothing when it cannot be listed.
std::vector<std::filesystem::path> dir_listing(const std::filesystem::path& dir);

void write_test_file(const std::filesystem::path& p, const std::string& content);
void set_mtime(const std::filesystem::path& p, std::int64_t unix_seconds);

}  // namespace qm::test
