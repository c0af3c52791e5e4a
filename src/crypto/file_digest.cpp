/*
 * Hashes a regular file in 8 KiB blocks with the incremental SHA-256 and returns the lower-case
 * hex digest; opening and type errors come back as IoErrors.
 */
#include "crypto/file_digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "crypto/encoding.hpp"

namespace qm::crypto {

namespace {
constexpr std::size_t kBlock = 8192;
}

IoResult<std::string> sha256_file_hex(const std::filesystem::path& path) {
    // Without waiting: a pipe or a device in a program's place must not hold the reader.
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return Err(IoError::from_errno(errno));
    FileSource src(fd, kBlock);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Err(IoError::from_errno(errno));
    // Directories answer EISDIR, and pipes, devices and other non-regular files answer EINVAL,
    // before any read.
    if (!S_ISREG(st.st_mode)) return Err(IoError::from_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    Sha256 digest;
    std::array<std::uint8_t, kBlock> block{};
    for (;;) {
        auto n = src.read(block);
        if (!n) return Err{std::move(n).error()};
        // A zero-byte read ends the loop; an empty file hashes no block.
        if (*n == 0) break;
        digest.update(std::span(block.data(), *n));
    }
    const Digest32 d = digest.finish();
    return hex_lower(d);
}

}  // namespace qm::crypto
