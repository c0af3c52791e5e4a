/*
 * Opens a path read-only and refuses anything but a regular file. It then decrypts only the header
 * under the session key and returns the item's name, kind and size from its metadata.
 */
#include "ops/inspect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "crypto/protected_file.hpp"
#include "crypto/stream.hpp"

namespace qm::ops {

Result<HeaderInfo, std::string> inspect_protected_file(const std::string& path, const Key32& session_key) {
    // Without O_NONBLOCK a FIFO would hold the caller until someone writes to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Err(crypto::IoError::from_errno(errno).text());
    crypto::FileSource source(fd, 8192);
    struct stat st {};
    // A FIFO or device opened above is turned away here, before any read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Err(std::string(kNotThisVaultText));
    auto header = crypto::read_header(source, session_key, std::nullopt);
    if (!header) return Err(std::string(kNotThisVaultText));
    const crypto::Metadata& meta = header->metadata;
    return HeaderInfo{meta.name, meta.kind, meta.size};
}

}  // namespace qm::ops
