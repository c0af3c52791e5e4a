#pragma once
// Byte sources and sinks: the seams through which files, pipes, the archive
// writer, the compressor and the protected-file streams are chained.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "crypto/error.hpp"

namespace qm::crypto {

template <class T>
using IoResult = Result<T, IoError>;
using IoStatus = Result<void, IoError>;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Places up to out.size() bytes; 0 means the end of the source (or an
    // empty `out`).
    virtual IoResult<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes all of `data` or fails.
    virtual IoStatus write(std::span<const std::uint8_t> data) = 0;
    // Hands what is buffered to the layer below; no sync to the disk itself.
    virtual IoStatus flush() { return {}; }
};

// Reads until `out` is full or the source ends, retrying interrupted reads.
// Returns the number of bytes placed.
IoResult<std::size_t> read_full(ByteSource& src, std::span<std::uint8_t> out);

// Copies everything from `src` to `dst` through `buffer`; returns the bytes copied.
IoResult<std::uint64_t> copy_stream(ByteSource& src, ByteSink& dst, std::span<std::uint8_t> buffer);

// Reads from a span that outlives it.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override;
    std::size_t position() const noexcept { return pos_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// Appends to a vector.
class VectorSink final : public ByteSink {
public:
    IoStatus write(std::span<const std::uint8_t> data) override;
    std::vector<std::uint8_t> data;
};

// Counts and drops.
class DiscardSink final : public ByteSink {
public:
    IoStatus write(std::span<const std::uint8_t> data) override {
        count += data.size();
        return {};
    }
    std::uint64_t count = 0;
};

// Buffered reader over a file descriptor it owns. Reads at least as large as
// the buffer bypass it.
class FileSource final : public ByteSource {
public:
    static constexpr std::size_t kDefaultBuffer = 1 << 20;
    static IoResult<FileSource> open(const std::filesystem::path& path, std::size_t buffer = kDefaultBuffer);
    explicit FileSource(int fd, std::size_t buffer = kDefaultBuffer);
    FileSource(FileSource&& o) noexcept;
    FileSource& operator=(FileSource&&) = delete;
    FileSource(const FileSource&) = delete;
    ~FileSource() override;

    IoResult<std::size_t> read(std::span<std::uint8_t> out) override;
    int fd() const noexcept { return fd_; }

private:
    int fd_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0, len_ = 0;
};

// Buffered writer over a file descriptor it owns. Destruction writes out the
// buffer (errors ignored) and closes; call close() to see errors.
class FileSink final : public ByteSink {
public:
    static constexpr std::size_t kDefaultBuffer = 1 << 20;
    enum class Create { Truncate, Exclusive };
    static IoResult<FileSink> create(const std::filesystem::path& path, Create how, unsigned mode = 0600,
                                     std::size_t buffer = kDefaultBuffer);
    explicit FileSink(int fd, std::size_t buffer = kDefaultBuffer);
    FileSink(FileSink&& o) noexcept;
    FileSink& operator=(FileSink&&) = delete;
    FileSink(const FileSink&) = delete;
    ~FileSink() override;

    IoStatus write(std::span<const std::uint8_t> data) override;
    IoStatus flush() override;
    // flush() and then fsync(2).
    IoStatus sync();
    // flush() and close(2); the sink is unusable afterwards.
    IoStatus close();
    int fd() const noexcept { return fd_; }

private:
    IoStatus write_fd(const std::uint8_t* p, std::size_t n);
    int fd_;
    std::vector<std::uint8_t> buf_;
    std::size_t len_ = 0;
};

}  // namespace qm::crypto
