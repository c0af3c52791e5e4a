#include "ops/wipe.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <thread>

#include "ops/walk.hpp"
#include "platform/random.hpp"

namespace qm::ops {
namespace fs = std::filesystem;

FileStamp FileStamp::of(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     st.st_mtim.tv_nsec};
}

namespace {

const std::uint8_t* zero_chunk_buffer() {
    static const auto* zeros = new std::uint8_t[kWipePiece]();
    return zeros;
}

IoStatus write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return io_err(errno);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

// Random pass, zero pass, cut to 0, with a flush to disk after each step.
// The random bytes are a ChaCha20 stream keyed by 32 fresh bytes of the
// system generator per piece: the generator's own call is several times slower
// than the disk and would dominate large wipes.
IoStatus overwrite_and_cut(int fd, std::uint64_t length) {
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[kWipePiece]);
    std::uint8_t seed[randombytes_SEEDBYTES];
    for (std::uint64_t left = length; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kWipePiece));
        platform::random_bytes(seed, sizeof seed);
        randombytes_buf_deterministic(buf.get(), n, seed);
        if (auto r = write_all(fd, buf.get(), n); !r) return r;
        left -= n;
    }
    sodium_memzero(seed, sizeof seed);
    if (::fsync(fd) != 0) return io_err(errno);
    if (::lseek(fd, 0, SEEK_SET) < 0) return io_err(errno);
    for (std::uint64_t left = length; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kWipePiece));
        if (auto r = write_all(fd, zero_chunk_buffer(), n); !r) return r;
        left -= n;
    }
    if (::fsync(fd) != 0) return io_err(errno);
    if (::ftruncate(fd, 0) != 0) return io_err(errno);
    if (::fsync(fd) != 0) return io_err(errno);
    return {};
}

IoStatus overwrite_open_file(int fd, const fs::path& path, std::uint64_t length) {
    auto r = overwrite_and_cut(fd, length);
    ::close(fd);
    if (!r) return r;
    if (::unlink(path.c_str()) != 0) return io_err(errno);
    return {};
}

// Read-only (no owner-write bit) files are made writable before they are opened.
IoStatus ensure_owner_write(const fs::path& path, mode_t mode) {
    if (mode & S_IWUSR) return {};
    if (::chmod(path.c_str(), (mode & 07777) | S_IWUSR) != 0) return io_err(errno);
    return {};
}

// Runs fn over consecutive pieces of [0, n) on up to wipe_thread_count()
// threads; answers the error of the first failing piece.
template <class Fn>
IoStatus run_pieces(std::size_t n, Fn fn) {
    if (n == 0) return {};
    std::size_t t = wipe_thread_count();
    std::size_t k = std::max<std::size_t>(1, (n + t - 1) / t);
    std::size_t pieces = (n + k - 1) / k;
    std::vector<std::optional<IoStatus>> results(pieces);
    auto run = [&](std::size_t i) {
        try {
            results[i] = fn(i * k, std::min(n, (i + 1) * k));
        } catch (...) {
            results[i] = IoStatus(Err{IoError::other("effacement interrompu")});
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(pieces);
    for (std::size_t i = 0; i < pieces; ++i) {
        try {
            threads.emplace_back(run, i);
        } catch (const std::system_error&) {
            run(i);  // no thread to be had: this piece runs here
        }
    }
    for (auto& th : threads) th.join();
    for (auto& r : results) {
        if (!r) return Err{IoError::other("effacement interrompu")};
        if (!*r) return *r;
    }
    return {};
}

}  // namespace

unsigned wipe_thread_count() {
    unsigned n = std::thread::hardware_concurrency();
    if (n == 0) return 4;
    return std::min(n, 8u);
}

IoStatus wipe_file(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return io_err(errno);
    if (auto r = ensure_owner_write(path, st.st_mode); !r) return r;
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return io_err(errno);
    return overwrite_open_file(fd, path, static_cast<std::uint64_t>(st.st_size));
}

IoStatus wipe_file_batch(std::span<const fs::path> paths) {
    for (const auto& p : paths)
        if (auto r = wipe_file(p); !r) return r;
    return {};
}

Result<bool, IoError> wipe_file_if_unchanged(const fs::path& path, const FileStamp& expected) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        return Err{IoError::from_errno(errno)};
    }
    if (!S_ISREG(st.st_mode) || !(FileStamp::of(st) == expected)) return false;
    if (auto r = ensure_owner_write(path, st.st_mode); !r) return Err{std::move(r).error()};
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Err{IoError::from_errno(errno)};
    // The name may have been replaced between the test and the open.
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !(FileStamp::of(opened) == expected)) {
        ::close(fd);
        return false;
    }
    if (auto r = overwrite_open_file(fd, path, static_cast<std::uint64_t>(expected.size)); !r)
        return Err{std::move(r).error()};
    return true;
}

namespace {

// Directories without the owner-write bit would refuse the removal of their
// entries; they get it back first.
void make_dirs_writable(const std::vector<std::pair<fs::path, mode_t>>& dirs) {
    for (const auto& [d, mode] : dirs)
        if (!(mode & S_IWUSR)) ::chmod(d.c_str(), (mode & 07777) | S_IWUSR | S_IXUSR);
}

}  // namespace

IoStatus wipe_folder(const fs::path& folder) {
    std::vector<fs::path> files;
    std::vector<std::pair<fs::path, mode_t>> dirs;
    auto walked = walk_tree(folder, [&](const WalkEntry& e) -> IoStatus {
        if (e.type == EntryType::File)
            files.push_back(e.path);
        else if (e.type == EntryType::Directory)
            dirs.emplace_back(e.path, e.st.st_mode);
        return {};
    });
    if (!walked) return walked;
    make_dirs_writable(dirs);
    auto wiped = run_pieces(files.size(), [&](std::size_t b, std::size_t e) {
        return wipe_file_batch(std::span<const fs::path>(files.data() + b, e - b));
    });
    if (!wiped) return wiped;
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return io_err(ec.value());
    return {};
}

void wipe_temp_work_dir(const fs::path& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return;
    (void)wipe_folder(dir);
    remove_tree(dir);
}

Result<ArchivedWipe, IoError> wipe_archived(const std::vector<ArchivedEntry>& entries) {
    std::vector<const ArchivedEntry*> files;
    std::vector<std::pair<fs::path, mode_t>> dirs;
    for (const auto& e : entries) {
        if (!e.directory) {
            files.push_back(&e);
            continue;
        }
        struct stat st;
        if (::lstat(e.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dirs.emplace_back(e.path, st.st_mode);
    }
    make_dirs_writable(dirs);
    std::atomic<std::uint64_t> kept{0};
    auto wiped = run_pieces(files.size(), [&](std::size_t b, std::size_t e) -> IoStatus {
        for (std::size_t i = b; i < e; ++i) {
            auto r = wipe_file_if_unchanged(files[i]->path, files[i]->stamp);
            if (!r) return Err{std::move(r).error()};
            if (!r.value()) kept.fetch_add(1);
        }
        return {};
    });
    if (!wiped) return Err{std::move(wiped).error()};

    ArchivedWipe out;
    out.kept_files = kept.load();
    // Walk order puts a directory before its contents: reverse order removes
    // the deepest first.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        if (::rmdir(it->first.c_str()) == 0) continue;
        int err = errno;
        if (err != ENOTEMPTY && err != EEXIST) return Err{IoError::from_errno(err)};
        // What stays keeps the protection it had.
        if (!(it->second & S_IWUSR)) ::chmod(it->first.c_str(), it->second & 07777);
    }
    struct stat st;
    out.removed_entirely = !dirs.empty() && ::lstat(dirs.front().first.c_str(), &st) != 0;
    return out;
}

}  // namespace qm::ops
