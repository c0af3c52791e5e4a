/*
 * Moves bytes between ByteSource and ByteSink implementations: read_full and copy_stream drive any
 * pair of them, and the memory and file classes supply the ends. The file classes own a descriptor
 * and retry calls interrupted by EINTR. Each keeps one buffer, whose position and length fields
 * track what is still unread or unwritten. A FileSink's buffered bytes reach the file only through
 * an overflowing write, flush, sync, close or destruction.
 */
#include "crypto/stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace qm::crypto {

IoResult<std::size_t> read_full(ByteSource& src, std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        auto r = src.read(out.subspan(got));
        if (!r) {
            // An interrupted read is retried with the same remaining span. Any other error ends
            // the loop, and the bytes already placed are not reported.
            if (r.error().kind() == IoKind::Interrupted) continue;
            return Err(std::move(r).error());
        }
        // A zero read ends the loop early, so a short count means the source ended: 10 bytes left
        // and a 16-byte span return 10.
        if (*r == 0) break;
        got += *r;
    }
    return got;
}

IoResult<std::uint64_t> copy_stream(ByteSource& src, ByteSink& dst, std::span<std::uint8_t> buffer) {
    std::uint64_t total = 0;
    for (;;) {
        auto r = src.read(buffer);
        if (!r) {
            if (r.error().kind() == IoKind::Interrupted) continue;
            return Err(std::move(r).error());
        }
        if (*r == 0) return total;
        // Only the bytes just read are written, buffer.first(*r), not the whole buffer.
        if (auto w = dst.write(buffer.first(*r)); !w) return Err(std::move(w).error());
        total += *r;
    }
}

IoResult<std::size_t> MemorySource::read(std::span<std::uint8_t> out) {
    // pos_ never passes data_.size(), so the subtraction cannot wrap. At the end n is 0, which
    // signals the end of the source.
    const std::size_t n = std::min(out.size(), data_.size() - pos_);
    if (n) std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
}

IoStatus VectorSink::write(std::span<const std::uint8_t> d) {
    data.insert(data.end(), d.begin(), d.end());
    return {};
}

// ---- FileSource

IoResult<FileSource> FileSource::open(const std::filesystem::path& path, std::size_t buffer) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return Err(IoError::from_errno(errno));
    return FileSource(fd, buffer);
}

FileSource::FileSource(int fd, std::size_t buffer) : fd_(fd), buf_(std::max<std::size_t>(buffer, 1)) {}

FileSource::FileSource(FileSource&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), buf_(std::move(o.buf_)), pos_(o.pos_), len_(o.len_) {}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

IoResult<std::size_t> FileSource::read(std::span<std::uint8_t> out) {
    if (out.empty()) return std::size_t{0};
    if (pos_ == len_) {
        pos_ = len_ = 0;
        // A large read gains nothing from the buffer: go straight to the file.
        const bool direct = out.size() >= buf_.size();
        std::uint8_t* dst = direct ? out.data() : buf_.data();
        const std::size_t want = direct ? out.size() : buf_.size();
        ssize_t n;
        do n = ::read(fd_, dst, want);
        while (n < 0 && errno == EINTR);
        if (n < 0) return Err(IoError::from_errno(errno));
        // A direct read leaves the buffer empty, with pos_ and len_ at 0. A return of 0 here is
        // the end of the file.
        if (direct) return static_cast<std::size_t>(n);
        len_ = static_cast<std::size_t>(n);
    }
    // At the end of the file len_ is 0 and this returns 0. With a 4-byte out and 10 buffered
    // bytes, 4 are copied and 6 stay for the next call.
    const std::size_t n = std::min(out.size(), len_ - pos_);
    std::memcpy(out.data(), buf_.data() + pos_, n);
    pos_ += n;
    return n;
}

// ---- FileSink

IoResult<FileSink> FileSink::create(const std::filesystem::path& path, Create how, unsigned mode,
                                    std::size_t buffer) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (how == Create::Exclusive ? O_EXCL : O_TRUNC);
    int fd;
    do fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return Err(IoError::from_errno(errno));
    return FileSink(fd, buffer);
}

FileSink::FileSink(int fd, std::size_t buffer) : fd_(fd), buf_(std::max<std::size_t>(buffer, 1)) {}

FileSink::FileSink(FileSink&& o) noexcept : fd_(std::exchange(o.fd_, -1)), buf_(std::move(o.buf_)), len_(o.len_) {
    o.len_ = 0;
}

FileSink::~FileSink() {
    if (fd_ >= 0) {
        (void)flush();
        ::close(fd_);
    }
}

IoStatus FileSink::write_fd(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return Err(IoError::from_errno(errno));
        }
        // A write that takes nothing would loop forever, so it is turned into an error.
        if (w == 0) return Err(IoError(IoKind::Other, "écriture incomplète"));
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

IoStatus FileSink::write(std::span<const std::uint8_t> data) {
    if (fd_ < 0) return Err(IoError::from_errno(EBADF));
    // Buffered bytes go out before the new data, so the file keeps the order of the writes.
    if (len_ + data.size() > buf_.size()) {
        if (auto r = flush(); !r) return r;
    }
    // After the flush above, the buffer is empty, so a chunk at least as large as the buffer is
    // written directly. With a 1 MiB buffer, a 2 MiB write skips the copy.
    if (data.size() >= buf_.size()) return write_fd(data.data(), data.size());
    std::memcpy(buf_.data() + len_, data.data(), data.size());
    len_ += data.size();
    return {};
}

IoStatus FileSink::flush() {
    if (fd_ < 0) return Err(IoError::from_errno(EBADF));
    const std::size_t n = std::exchange(len_, 0);
    return write_fd(buf_.data(), n);
}

IoStatus FileSink::sync() {
    if (auto r = flush(); !r) return r;
    if (::fsync(fd_) != 0) return Err(IoError::from_errno(errno));
    return {};
}

IoStatus FileSink::close() {
    if (fd_ < 0) return {};
    auto r = flush();
    // The descriptor is closed and set to -1 even when the flush failed, and the flush error is
    // reported ahead of any close error.
    const int rc = ::close(std::exchange(fd_, -1));
    if (!r) return r;
    if (rc != 0 && errno != EINTR) return Err(IoError::from_errno(errno));
    return {};
}

}  // namespace qm::crypto
