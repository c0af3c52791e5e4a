#pragma once
// Tar archives in one zstd frame written entry by entry, as a hostile or
// foreign tool could write them.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qm::test {

struct RawEntry {
    std::string path;
    mode_t type = 0100000;  // AE_IFREG
    std::string data;
    std::string link;      // symbolic link target
    std::string hardlink;  // hard link target
};

std::vector<std::uint8_t> raw_archive(const std::vector<RawEntry>& entries);

}  // namespace qm::test
