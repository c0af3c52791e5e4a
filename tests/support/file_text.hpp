#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qm::test {

// The whole content of a file, bytes unchanged ("" when it cannot be read).
inline std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file's inode number, 0 when it is missing: a file replaced by a
// rename gets a new one, one left alone keeps it.
inline std::uint64_t inode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// One bit of the byte at `offset` changed in place, as another program
// would: false when the file could not be written.
inline bool flip_bit(const std::filesystem::path& p, std::size_t offset) {
    const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint8_t b = 0;
    bool ok = ::pread(fd, &b, 1, static_cast<off_t>(offset)) == 1;
    b ^= 0x01;
    ok = ok && ::pwrite(fd, &b, 1, static_cast<off_t>(offset)) == 1;
    ::close(fd);
    return ok;
}

}  // namespace qm::test
