#include "store/atomic.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/encoding.hpp"
#include "common/file.hpp"
#include "common/test_point.hpp"

namespace qm::store {
namespace fs = std::filesystem;

namespace {
Err<crypto::IoError> io_err(int err) { return Err<crypto::IoError>{crypto::IoError::from_errno(err)}; }
}  // namespace

fs::path atomic_temp_path(const fs::path& target, std::string_view suffix) {
    const std::string name = target.filename().string();
    const auto dot = name.rfind('.');
    std::string tmp = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    tmp += ".tmp-";
    tmp += suffix;
    return target.parent_path() / tmp;
}

namespace {

fs::path fresh_temp_path(const fs::path& target) {
    return atomic_temp_path(target, crypto::random_hex(4));
}

// Best effort: the rename has happened, so the target already holds the new
// content; a folder that cannot be flushed does not undo that.
void sync_parent(const fs::path& target) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes and flushes a new temporary beside `target`; on failure nothing is
// left. With `keep_fd`, the temporary stays open for reading there.
Result<fs::path, crypto::IoError> write_temp(const fs::path& target, std::span<const std::uint8_t> bytes,
                                             int* keep_fd = nullptr) {
    const fs::path tmp = fresh_temp_path(target);
    int fd = ::open(tmp.c_str(), (keep_fd ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return io_err(errno);
    auto fail = [&](int err) -> Result<fs::path, crypto::IoError> {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return io_err(err);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // A disk that reports an error on flush may have lost the bytes: the
    // write failed, whatever the rename would make of it.
    const int synced = ::fsync(fd) != 0 ? errno : test_point::fault("atomic.fsync", target.native());
    if (synced != 0) return fail(synced);
    if (keep_fd) {
        *keep_fd = fd;
        return tmp;
    }
    const int rc = ::close(fd);
    fd = -1;
    if (rc != 0 && errno != EINTR) return fail(errno);
    return tmp;
}

}  // namespace

IoStatus write_atomic(const fs::path& target, std::span<const std::uint8_t> bytes) {
    auto tmp = write_temp(target, bytes);
    if (!tmp) return Err(std::move(tmp).error());
    if (::rename(tmp->c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp->c_str());
        return io_err(err);
    }
    sync_parent(target);
    return {};
}

Result<int, crypto::IoError> write_atomic_held(const fs::path& target, std::span<const std::uint8_t> bytes) {
    int fd = -1;
    auto tmp = write_temp(target, bytes, &fd);
    if (!tmp) return Err(std::move(tmp).error());
    if (::rename(tmp->c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp->c_str());
        return io_err(err);
    }
    sync_parent(target);
    return fd;
}

IoStatus write_atomic(const fs::path& target, std::string_view text) {
    return write_atomic(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<bool, crypto::IoError> write_atomic_if_changed(const fs::path& target, std::span<const std::uint8_t> bytes) {
    // Any doubt about the current content (unreadable, not a file, longer)
    // means a write.
    auto current = read_bytes_capped(target, bytes.size());
    if (current && std::equal(current->begin(), current->end(), bytes.begin(), bytes.end())) return false;
    auto written = write_atomic(target, bytes);
    if (!written) return Err(std::move(written).error());
    return true;
}

Result<bool, crypto::IoError> write_atomic_if_changed(const fs::path& target, std::string_view text) {
    return write_atomic_if_changed(target,
                                   std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<bool, crypto::IoError> create_atomic(const fs::path& target, std::span<const std::uint8_t> bytes) {
    auto tmp = write_temp(target, bytes);
    if (!tmp) return Err(std::move(tmp).error());
    int rc = ::renameat2(AT_FDCWD, tmp->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without RENAME_NOREPLACE: a hard link fails the same way.
        rc = ::link(tmp->c_str(), target.c_str());
        if (rc == 0) ::unlink(tmp->c_str());
    }
    if (rc != 0) {
        const int err = errno;
        ::unlink(tmp->c_str());
        if (err == EEXIST) return false;
        return io_err(err);
    }
    sync_parent(target);
    return true;
}

}  // namespace qm::store
