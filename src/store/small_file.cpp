/*
 * Reads the small state files kept beside the vault. read_whole returns the bytes of a regular
 * file, with a missing file as success with no content and any other failure as an IoError.
 * read_text hands the path to the shared whole-file reader.
 */
#include "store/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/file.hpp"

namespace qm::store {
namespace fs = std::filesystem;

Result<std::optional<std::vector<std::uint8_t>>, crypto::IoError> read_whole(const fs::path& path) {
    // Non-blocking: a pipe in the file's place must not hold the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Absence is not an error, so callers can tell a file not yet written from one that
        // failed.
        if (errno == ENOENT) return std::optional<std::vector<std::uint8_t>>{};
        return Err(crypto::IoError::from_errno(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // When fstat itself fails, st stays zeroed and the error is EINVAL, not EISDIR.
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return Err(crypto::IoError::from_errno(err));
    }
    std::vector<std::uint8_t> out;
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved before close, which may overwrite it.
            const int err = errno;
            ::close(fd);
            return Err(crypto::IoError::from_errno(err));
        }
        // No size cap applies: the whole file ends up in memory.
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return std::optional<std::vector<std::uint8_t>>(std::move(out));
}

std::optional<std::string> read_text(const fs::path& path) { return read_whole_file(path); }

}  // namespace qm::store
