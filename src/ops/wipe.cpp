#include "ops/wipe.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/test_point.hpp"
#include "ops/walk.hpp"
#include "platform/random.hpp"

namespace qm::ops {
namespace fs = std::filesystem;

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
    // Only a hint: a file system without it flushes everything at fsync.
    (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

FileStamp FileStamp::of(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     st.st_mtim.tv_nsec};
}

namespace {

const std::uint8_t* zero_chunk_buffer() {
    static const auto* zeros = new std::uint8_t[kWipePiece]();
    return zeros;
}

// `wrote` is raised once any byte reached the file.
IoStatus write_all(int fd, const std::uint8_t* p, std::size_t n, bool& wrote) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return io_err(errno);
        }
        if (w > 0) wrote = true;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

// After each whole step of a pass, the step just written goes to the disk.
void kick_writeback(int fd, std::uint64_t done) {
    if (done % kWritebackStep == 0) start_writeback(fd, done - kWritebackStep, kWritebackStep);
}

// Random pass, zero pass, cut to 0, with a flush to disk after each step.
// The random bytes are a ChaCha20 stream keyed by 32 fresh bytes of the
// system generator per piece: the generator's own call is several times slower
// than the disk and would dominate large wipes. `stage` tells how far a
// failure got.
IoStatus overwrite_and_cut(int fd, std::uint64_t length, WipeStage& stage) {
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[kWipePiece]);
    std::uint8_t seed[randombytes_SEEDBYTES];
    for (std::uint64_t left = length; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kWipePiece));
        platform::random_bytes(seed, sizeof seed);
        randombytes_buf_deterministic(buf.get(), n, seed);
        bool wrote = false;
        auto r = write_all(fd, buf.get(), n, wrote);
        if (wrote) stage = WipeStage::PartlyOverwritten;
        if (!r) return r;
        left -= n;
        kick_writeback(fd, length - left);
    }
    sodium_memzero(seed, sizeof seed);
    if (::fsync(fd) != 0) return io_err(errno);
    test_point::reach("wipe.overwritten");
    if (::lseek(fd, 0, SEEK_SET) < 0) return io_err(errno);
    for (std::uint64_t left = length; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kWipePiece));
        bool wrote = false;
        if (auto r = write_all(fd, zero_chunk_buffer(), n, wrote); !r) return r;
        left -= n;
        kick_writeback(fd, length - left);
    }
    if (::fsync(fd) != 0) return io_err(errno);
    if (::ftruncate(fd, 0) != 0) return io_err(errno);
    stage = WipeStage::Emptied;
    if (::fsync(fd) != 0) return io_err(errno);
    return {};
}

// `fd` is open for writing on the regular file `path`, described by `st`;
// `found_mode` is its mode before the owner-write bit was added. Closes `fd`.
Result<FileWipe, WipeFailure> wipe_open_file(int fd, const fs::path& path, const struct stat& st, mode_t found_mode) {
    WipeStage stage = WipeStage::Untouched;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (st.st_nlink > 1) {
        // Other names share this content: overwriting it would empty them too.
        if (::unlink(path.c_str()) != 0) {
            int err = errno;
            ::close(fd);
            return Err{WipeFailure{IoError::from_errno(err), stage}};
        }
        // The other names may have gone meanwhile: then the content is no
        // one else's and gets its passes.
        struct stat after;
        const bool last = ::fstat(fd, &after) == 0 && after.st_nlink == 0;
        if (last)
            (void)overwrite_and_cut(fd, length, stage);
        else if (!(found_mode & S_IWUSR))
            ::fchmod(fd, found_mode & 07777);  // the other names keep their read-only bit
        ::close(fd);
        return last ? FileWipe::Wiped : FileWipe::Unlinked;
    }
    auto r = overwrite_and_cut(fd, length, stage);
    ::close(fd);
    if (!r) return Err{WipeFailure{std::move(r).error(), stage}};
    if (::unlink(path.c_str()) != 0) return Err{WipeFailure{IoError::from_errno(errno), WipeStage::Emptied}};
    return FileWipe::Wiped;
}

// No FIFO is waited on and no link followed, even when one was swapped in
// after the caller looked.
constexpr int kWipeOpenFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

IoError not_regular_error() { return IoError::other("pas un fichier ordinaire"); }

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
    if (::lstat(path.c_str(), &st) != 0) return io_err(errno);
    if (!S_ISREG(st.st_mode)) return Err{not_regular_error()};
    if (auto r = ensure_owner_write(path, st.st_mode); !r) return r;
    int fd = ::open(path.c_str(), kWipeOpenFlags);
    if (fd < 0) return io_err(errno);
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return Err{not_regular_error()};
    }
    auto r = wipe_open_file(fd, path, opened, st.st_mode);
    if (!r) return Err{std::move(r).error().error};
    return {};
}

IoStatus wipe_file_batch(std::span<const fs::path> paths) {
    for (const auto& p : paths)
        if (auto r = wipe_file(p); !r) return r;
    return {};
}

Result<FileWipe, WipeFailure> wipe_file_if_unchanged(const fs::path& path, const FileStamp& expected) {
    auto failure = [](int err) { return Err{WipeFailure{IoError::from_errno(err), WipeStage::Untouched}}; };
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return FileWipe::Gone;
        return failure(errno);
    }
    if (!S_ISREG(st.st_mode) || !(FileStamp::of(st) == expected)) return FileWipe::Changed;
    if (auto r = ensure_owner_write(path, st.st_mode); !r) return Err{WipeFailure{std::move(r).error()}};
    int fd = ::open(path.c_str(), kWipeOpenFlags);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT) return FileWipe::Gone;
        if (err == ELOOP) return FileWipe::Changed;
        // Left as it was found, read-only bit included.
        if (!(st.st_mode & S_IWUSR)) ::chmod(path.c_str(), st.st_mode & 07777);
        return failure(err);
    }
    // The name may have been replaced between the test and the open.
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !(FileStamp::of(opened) == expected)) {
        ::close(fd);
        return FileWipe::Changed;
    }
    return wipe_open_file(fd, path, opened, st.st_mode);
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

ArchivedWipe wipe_archived(const std::vector<ArchivedEntry>& entries) {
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
    std::atomic<std::uint64_t> changed{0}, linked{0}, failed{0};
    std::atomic<int> furthest{static_cast<int>(WipeStage::Untouched)};
    std::mutex first_lock;
    ArchivedWipe out;
    auto note_error = [&](IoError e) {
        std::lock_guard l(first_lock);
        if (!out.first_error) out.first_error = std::move(e);
    };
    auto wiped = run_pieces(files.size(), [&](std::size_t b, std::size_t e) -> IoStatus {
        for (std::size_t i = b; i < e; ++i) {
            auto r = wipe_file_if_unchanged(files[i]->path, files[i]->stamp);
            if (!r) {
                failed.fetch_add(1);
                const int stage = static_cast<int>(r.error().stage);
                for (int seen = furthest.load(); stage > seen && !furthest.compare_exchange_weak(seen, stage);) {
                }
                note_error(std::move(r).error().error);
            } else if (r.value() == FileWipe::Changed) {
                changed.fetch_add(1);
            } else if (r.value() == FileWipe::Unlinked) {
                linked.fetch_add(1);
            }
        }
        return {};
    });
    if (!wiped) {
        failed.fetch_add(1);
        note_error(std::move(wiped).error());
    }
    out.changed_files = changed.load();
    out.linked_files = linked.load();
    out.failed_files = failed.load();
    out.furthest = static_cast<WipeStage>(furthest.load());

    // Walk order puts a directory before its contents: reverse order removes
    // the deepest first.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        if (::rmdir(it->first.c_str()) == 0) continue;
        int err = errno;
        if (err != ENOTEMPTY && err != EEXIST) note_error(IoError::from_errno(err));
        // What stays keeps the protection it had.
        if (!(it->second & S_IWUSR)) ::chmod(it->first.c_str(), it->second & 07777);
    }
    struct stat st;
    out.removed_entirely = !dirs.empty() && ::lstat(dirs.front().first.c_str(), &st) != 0;
    return out;
}

}  // namespace qm::ops
