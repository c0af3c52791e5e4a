/*
 * Reads whole files with a size cap, checking their metadata before opening them. `read_capped`
 * stats the path and refuses anything that is not a regular file or is too large. It then opens
 * the file non-blocking and repeats the check on the open descriptor. It reads the size that was
 * reported, then keeps reading in chunks without ever going past the cap. The two public readers
 * instantiate it for text and for bytes; `refusal_text` and `read_whole_file` build on the text
 * reader.
 */
#include "common/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qm {
namespace {

// Only ENOENT counts as Missing; every other errno is Unreadable and keeps its value.
FileReadError from_errno(int err) {
    return FileReadError{err == ENOENT ? FileRefusal::Missing : FileRefusal::Unreadable, err};
}

// What the metadata alone refuses.
std::optional<FileReadError> refusal_of(const struct stat& st, std::size_t max_bytes) {
    // A folder carries EISDIR; a pipe, socket or device carries EINVAL. A negative size is refused
    // as TooLarge.
    if (S_ISDIR(st.st_mode)) return FileReadError{FileRefusal::NotRegular, EISDIR};
    if (!S_ISREG(st.st_mode)) return FileReadError{FileRefusal::NotRegular, EINVAL};
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return FileReadError{FileRefusal::TooLarge, EFBIG};
    return std::nullopt;
}

// Closes the descriptor on every return after a successful open, error returns included.
struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

template <class Buffer>
Result<Buffer, FileReadError> read_capped(const std::filesystem::path& path, std::size_t max_bytes) {
    // Looked at before it is opened: opening a device or a pipe may already
    // have effects or wait.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Err(from_errno(errno));
    if (auto refused = refusal_of(st, max_bytes)) return Err(*refused);
    // O_NONBLOCK keeps the open from waiting if a pipe took the name after the stat. O_CLOEXEC
    // keeps the descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Err(from_errno(errno));
    const Descriptor closer{fd};
    // The name may have been given to something else in between.
    if (::fstat(fd, &st) != 0) return Err(from_errno(errno));
    if (auto refused = refusal_of(st, max_bytes)) return Err(*refused);

    Buffer out;
    // The buffer is never larger than `max_bytes`, because `refusal_of` already capped `st_size`.
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(from_errno(errno));
        }
        // End of file before the reported size means the file shrank.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < out.size()) {
        out.resize(got);  // shrunk since fstat
        return out;
    }
    // Grown since fstat, or a file that reports no size: read on, never
    // keeping more than the cap.
    char chunk[16384];
    // Example with cap 100 and reported size 90: a further 16-byte read gives 16 > 10, so
    // TooLarge. Reaching exactly 100 bytes is accepted.
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(from_errno(errno));
        }
        if (n == 0) break;
        const auto more = static_cast<std::size_t>(n);
        // Because `out.size()` never exceeds `max_bytes`, this subtraction cannot wrap.
        if (more > max_bytes - out.size()) return Err(FileReadError{FileRefusal::TooLarge, EFBIG});
        out.resize(out.size() + more);
        std::memcpy(out.data() + out.size() - more, chunk, more);
    }
    return out;
}

}  // namespace

Result<std::string, FileReadError> read_file_capped(const std::filesystem::path& path, std::size_t max_bytes) {
    return read_capped<std::string>(path, max_bytes);
}

Result<std::vector<std::uint8_t>, FileReadError> read_bytes_capped(const std::filesystem::path& path,
                                                                    std::size_t max_bytes) {
    return read_capped<std::vector<std::uint8_t>>(path, max_bytes);
}

// Returns empty for Missing and Unreadable, whose cause is the system's own error.
std::string refusal_text(const FileReadError& e, std::string_view name) {
    switch (e.why) {
        case FileRefusal::NotRegular: return "« " + std::string(name) + " » n'est pas un fichier ordinaire.";
        case FileRefusal::TooLarge: return "« " + std::string(name) + " » est trop volumineux pour être valide.";
        case FileRefusal::Missing:
        case FileRefusal::Unreadable: break;
    }
    return {};
}

// Every refusal, of any kind, collapses to `nullopt`.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto text = read_file_capped(path, max_bytes);
    if (!text) return std::nullopt;
    return std::move(text).value();
}

}  // namespace qm
