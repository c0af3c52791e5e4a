#include "ops/wipe.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include "common/secret.hpp"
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
    return FileStamp{st.st_dev,
                     st.st_ino,
                     st.st_size,
                     static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     st.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(st.st_ctim.tv_sec),
                     st.st_ctim.tv_nsec};
}

namespace {

const std::uint8_t* zero_chunk_buffer() {
    static const auto* zeros = new std::uint8_t[kWipePiece]();
    return zeros;
}

// The random bytes of the first pass: a ChaCha20 keystream keyed once per
// wipe by the system generator, each file reading its own part (the file's
// number as nonce, its offset as block counter). One call to the generator
// serves a whole folder: a call per file costs more than a small file's
// writes.
class RandomStream {
public:
    RandomStream() { platform::random_bytes(key_.data(), key_.size()); }
    // `offset` is a multiple of 64.
    void fill(std::uint8_t* out, std::size_t n, std::uint64_t file, std::uint64_t offset) const {
        std::uint8_t nonce[crypto_stream_chacha20_NONCEBYTES];
        for (std::size_t i = 0; i < sizeof nonce; ++i) nonce[i] = static_cast<std::uint8_t>(file >> (8 * i));
        crypto_stream_chacha20_xor_ic(out, zero_chunk_buffer(), n, nonce, offset / 64, key_.data());
    }

private:
    Key32 key_;
};

// `wrote` is raised once any byte reached the file. At an explicit offset:
// a file that another program cut short is never filled back to its old
// length by a descriptor's own offset.
IoStatus write_all_at(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t at, bool& wrote) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0) {
            if (errno == EINTR) continue;
            return io_err(errno);
        }
        if (w > 0) wrote = true;
        p += w;
        at += static_cast<std::uint64_t>(w);
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

// After each whole step of a pass, the step just written goes to the disk.
void kick_writeback(int fd, std::uint64_t done) {
    if (done % kWritebackStep == 0) start_writeback(fd, done - kWritebackStep, kWritebackStep);
}

constexpr std::uint64_t kTailWriteback = 64 << 10;

std::optional<FileStamp> stamp_of(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileStamp::of(st);
}

// What a pass ends with: the file's stamp after our own last write, or what
// another program did to it meanwhile.
using PassOutcome = std::variant<FileStamp, FileWipe>;
using PassEnd = Result<PassOutcome, IoError>;

// One pass over `length` bytes from offset 0: file `file`'s part of `random`,
// or zeros without it. `buf` holds kWipePiece bytes. `left` is the file as
// the step before left it. Before each piece the file must still be as our
// own last write left it, and after it still `length` long: another
// program's write, cut or mapping shows in its size or times, and the pass
// stops there, leaving the file with what was written (only our own writes
// move the stamp between two checks, so it is read again after each).
PassEnd write_pass(int fd, std::uint64_t length, const RandomStream* random, std::uint64_t file, std::uint8_t* buf,
                   WipeStage& stage, FileStamp left) {
    for (std::uint64_t done = 0; done < length;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kWipePiece));
        if (random) random->fill(buf, n, file, done);
        test_point::reach("wipe.piece");
        const auto before = stamp_of(fd);
        if (!before) return Err{IoError::from_errno(errno)};
        if (!(*before == left)) return PassOutcome{FileWipe::Rewritten};
        bool wrote = false;
        auto r = write_all_at(fd, random ? buf : zero_chunk_buffer(), n, done, wrote);
        if (wrote && stage == WipeStage::Untouched) stage = WipeStage::PartlyOverwritten;
        if (!r) return Err{std::move(r).error()};
        test_point::reach("wipe.piece-written");
        const auto after = stamp_of(fd);
        if (!after) return Err{IoError::from_errno(errno)};
        // Grown past it between our check and our stamp: an append.
        if (static_cast<std::uint64_t>(after->size) != length) return PassOutcome{FileWipe::Rewritten};
        left = *after;
        done += n;
        kick_writeback(fd, done);
    }
    // The disk starts on the rest while the next file is written; for a few
    // kilobytes the call costs more than it saves.
    if (const std::uint64_t tail = length % kWritebackStep; tail >= kTailWriteback)
        start_writeback(fd, length - tail, tail);
    return PassOutcome{left};
}

IoStatus flush_to_disk(int fd) {
    if (::fsync(fd) != 0) return io_err(errno);
    return {};
}

// The file open on `fd` once it is cut to 0, for the next check to find it
// so; none when another program wrote into it meanwhile.
std::optional<FileStamp> left_by_cut(int fd) {
    test_point::reach("wipe.truncated");
    auto st = stamp_of(fd);
    if (st && st->size != 0) st.reset();
    return st;
}

// Whether the file open on `fd` is still as the last step left it (`left`)
// and, with `path`, still the file that name leads to. Another program may
// have written into it (its size or times moved) or saved another file under
// its name: the wipe then stops and leaves what is there.
std::optional<FileWipe> moved_since(int fd, const fs::path* path, const std::optional<FileStamp>& left) {
    const auto now = stamp_of(fd);
    if (path) {
        struct stat named;
        if (::lstat(path->c_str(), &named) != 0) return errno == ENOENT ? FileWipe::Gone : FileWipe::Replaced;
        if (!now || named.st_dev != now->dev || named.st_ino != now->ino) return FileWipe::Replaced;
    }
    if (!left || !now || !(*now == *left)) return FileWipe::Rewritten;
    return std::nullopt;
}

// Random pass, zero pass, cut to 0, with a flush to disk after each step.
// During each pass (see write_pass), before each step after the first, and
// once the file is cut, the file must still be as our own last write left
// it (see moved_since): otherwise the wipe stops and answers what it found.
// `opened` describes the file as it was opened. `stage` tells how far a
// failure got.
Result<std::optional<FileWipe>, IoError> overwrite_and_cut(int fd, const fs::path* path, const struct stat& opened,
                                                           WipeStage& stage) {
    const auto length = static_cast<std::uint64_t>(opened.st_size);
    const RandomStream random;
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[kWipePiece]);
    std::optional<FileStamp> left = FileStamp::of(opened);
    for (const RandomStream* bytes : {&random, static_cast<const RandomStream*>(nullptr)}) {
        auto pass = write_pass(fd, length, bytes, 0, buf.get(), stage, *left);
        if (!pass) return Err{std::move(pass).error()};
        if (const auto* found = std::get_if<FileWipe>(&pass.value())) return std::optional<FileWipe>{*found};
        left = std::get<FileStamp>(pass.value());
        if (auto r = flush_to_disk(fd); !r) return Err{std::move(r).error()};
        test_point::reach(bytes ? "wipe.overwritten" : "wipe.zeroed");
        if (auto moved = moved_since(fd, path, left)) return moved;
    }
    if (::ftruncate(fd, 0) != 0) return Err{IoError::from_errno(errno)};
    stage = WipeStage::Emptied;
    left = left_by_cut(fd);
    if (auto r = flush_to_disk(fd); !r) return Err{std::move(r).error()};
    test_point::reach("wipe.cut");
    if (auto moved = moved_since(fd, path, left)) return moved;
    return std::optional<FileWipe>{};
}

// Our own chmod of a read-only file moves its change time: after it, the
// rest of the stamp tells the version.
bool same_but_change_time(FileStamp a, const FileStamp& b) {
    a.ctime_sec = b.ctime_sec;
    a.ctime_nsec = b.ctime_nsec;
    return a == b;
}

// Removing one name of a file with several moves the change time of every
// other name: when those names are being wiped too (a file protected with
// the folder that holds another of its names), that change is ours, not
// the user's. Each such removal is noted with the version it found and the
// stamp it left; a later wipe that expects that version and finds exactly
// that stamp knows nothing else touched the file. Any other change since
// moves the stamp again.
class OwnUnlinks {
public:
    // Held from a removal to its note, and from a look at a file to its
    // check, so that no look falls between the two.
    std::mutex mutex;

    void note(const FileStamp& found, const FileStamp& left) {
        const auto key = std::make_pair(left.dev, left.ino);
        if (notes_.size() >= kKept && !notes_.count(key)) notes_.erase(notes_.begin());
        notes_[key] = {found, left};
    }
    bool explains(const FileStamp& expected, const FileStamp& now) const {
        auto it = notes_.find(std::make_pair(now.dev, now.ino));
        return it != notes_.end() && it->second.first == expected && it->second.second == now;
    }

private:
    // Only the partners of one batch step need them: old notes may go.
    static constexpr std::size_t kKept = 4096;
    std::map<std::pair<dev_t, ino_t>, std::pair<FileStamp, FileStamp>> notes_;
};

OwnUnlinks& own_unlinks() {
    static OwnUnlinks notes;
    return notes;
}

// The hard-link case of a wipe: `fd` is open on a file with other names.
// Removes this name only; the content gets its passes only when the other
// names went meanwhile. `expected`, when given, is the version this name was
// found to hold. Closes `fd`.
Result<FileWipe, WipeFailure> unlink_shared(int fd, const fs::path& path, const struct stat& st, mode_t found_mode,
                                            const FileStamp* expected) {
    test_point::reach("wipe.shared-opened");
    WipeStage stage = WipeStage::Untouched;
    std::unique_lock<std::mutex> noting;
    if (expected) noting = std::unique_lock(own_unlinks().mutex);
    if (::unlink(path.c_str()) != 0) {
        int err = errno;
        ::close(fd);
        return Err{WipeFailure{IoError::from_errno(err), stage}};
    }
    struct stat after;
    const bool last = ::fstat(fd, &after) == 0 && after.st_nlink == 0;
    if (last) {
        if (noting) noting.unlock();
        (void)overwrite_and_cut(fd, nullptr, after, stage);
    } else {
        if (!(found_mode & S_IWUSR)) ::fchmod(fd, found_mode & 07777);  // the other names keep their read-only bit
        // Noted only when the content is still the version opened: a write
        // that slipped in before the removal is not ours.
        if (expected && ::fstat(fd, &after) == 0 && same_but_change_time(FileStamp::of(after), FileStamp::of(st)))
            own_unlinks().note(*expected, FileStamp::of(after));
    }
    ::close(fd);
    return last ? FileWipe::Wiped : FileWipe::Unlinked;
}

// `fd` is open for writing on the regular file `path`, described by `st`;
// `found_mode` is its mode before the owner-write bit was added. Closes `fd`.
Result<FileWipe, WipeFailure> wipe_open_file(int fd, const fs::path& path, const struct stat& st, mode_t found_mode,
                                             const FileStamp* expected) {
    // Other names share this content: overwriting it would empty them too.
    if (st.st_nlink > 1) return unlink_shared(fd, path, st, found_mode, expected);
    WipeStage stage = WipeStage::Untouched;
    auto r = overwrite_and_cut(fd, &path, st, stage);
    ::close(fd);
    if (!r) return Err{WipeFailure{std::move(r).error(), stage}};
    if (r.value()) return *r.value();
    if (::unlink(path.c_str()) != 0) return Err{WipeFailure{IoError::from_errno(errno), WipeStage::Emptied}};
    return FileWipe::Wiped;
}

// No FIFO is waited on and no link followed, even when one was swapped in
// after the caller looked.
constexpr int kWipeOpenFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

IoError not_regular_error() { return IoError::other("pas un fichier ordinaire"); }
IoError replaced_error() { return IoError::other("fichier remplacé pendant l'effacement"); }
IoError rewritten_error() { return IoError::other("fichier modifié pendant l'effacement"); }

// Read-only (no owner-write bit) files are made writable before they are opened.
IoStatus ensure_owner_write(const fs::path& path, mode_t mode) {
    if (mode & S_IWUSR) return {};
    if (::chmod(path.c_str(), (mode & 07777) | S_IWUSR) != 0) return io_err(errno);
    return {};
}

// A file opened for its wipe, or what to answer instead.
struct Opening {
    int fd = -1;
    struct stat st {};     // of the opened file
    mode_t found_mode = 0;  // before the owner-write bit was added
    const FileStamp* expected = nullptr;
    std::optional<Result<FileWipe, WipeFailure>> answer;
};

// Without `expected`, anything but a regular file is an error; with it, a
// file that is not that version is Changed and a missing one Gone.
Opening open_for_wipe(const fs::path& path, const FileStamp* expected) {
    Opening o;
    auto failure = [&](IoError e) {
        o.answer = Err{WipeFailure{std::move(e), WipeStage::Untouched}};
        return std::move(o);
    };
    auto settled = [&](FileWipe w) {
        o.answer = w;
        return std::move(o);
    };
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (expected && errno == ENOENT) return settled(FileWipe::Gone);
        return failure(IoError::from_errno(errno));
    }
    o.expected = expected;
    const auto is_version = [&] {
        if (FileStamp::of(st) == *expected) return true;
        // Looked at again once a removal of another of its names in flight is noted.
        std::lock_guard lock(own_unlinks().mutex);
        return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               own_unlinks().explains(*expected, FileStamp::of(st));
    };
    if (expected && (!S_ISREG(st.st_mode) || !is_version())) return settled(FileWipe::Changed);
    const FileStamp found = FileStamp::of(st);
    if (!S_ISREG(st.st_mode)) return failure(not_regular_error());
    const bool made_writable = !(st.st_mode & S_IWUSR);
    if (auto r = ensure_owner_write(path, st.st_mode); !r) return failure(std::move(r).error());
    o.found_mode = st.st_mode;
    const int fd = ::open(path.c_str(), kWipeOpenFlags);
    if (fd < 0) {
        const int err = errno;
        if (expected && err == ENOENT) return settled(FileWipe::Gone);
        if (expected && err == ELOOP) return settled(FileWipe::Changed);
        // Left as it was found, read-only bit included.
        if (expected && !(st.st_mode & S_IWUSR)) ::chmod(path.c_str(), st.st_mode & 07777);
        return failure(IoError::from_errno(err));
    }
    // The name may have been replaced between the test and the open.
    const auto is_expected = [&] {
        if (made_writable ? same_but_change_time(FileStamp::of(o.st), found) : FileStamp::of(o.st) == found)
            return true;
        // Another of its names removed by a wipe running beside this one.
        std::lock_guard lock(own_unlinks().mutex);
        return ::fstat(fd, &o.st) == 0 && own_unlinks().explains(*expected, FileStamp::of(o.st));
    };
    if (::fstat(fd, &o.st) != 0 || !S_ISREG(o.st.st_mode) || (expected && !is_expected())) {
        ::close(fd);
        if (expected) return settled(FileWipe::Changed);
        return failure(not_regular_error());
    }
    o.fd = fd;
    return o;
}

Result<FileWipe, WipeFailure> wipe_opening(Opening o, const fs::path& path) {
    if (o.answer) return std::move(*o.answer);
    return wipe_open_file(o.fd, path, o.st, o.found_mode, o.expected);
}

// Runs fn over consecutive pieces of [0, n) on up to wipe_thread_count()
// threads, the same pieces for the same n.
template <class Fn>
void run_pieces(std::size_t n, Fn fn) {
    if (n == 0) return;
    std::size_t t = wipe_thread_count();
    std::size_t k = std::max<std::size_t>(1, (n + t - 1) / t);
    std::size_t pieces = (n + k - 1) / k;
    auto run = [&](std::size_t i) { fn(i * k, std::min(n, (i + 1) * k)); };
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
}

// The files of a folder wiped pass by pass: the random pass over every file,
// then that pass made durable once for each file system; the zero pass the
// same way; every file cut to 0, made durable; every name removed. The disk
// receives what a file-by-file wipe gives it, without three flushes a file.
// A file that fails keeps the state its wipe reached and leaves the later
// passes; the others go on.
class FolderWipe {
public:
    struct Target {
        fs::path path;
        dev_t dev = 0;                      // as listed: where its flushes go
        std::optional<FileStamp> expected;  // only this version is wiped

        bool started = false;                                  // false: left untouched
        std::optional<Result<FileWipe, WipeFailure>> outcome;  // none: still under way
        WipeStage stage = WipeStage::Untouched;
        ino_t ino = 0;
        std::optional<FileStamp> left;  // as the last step left it, for the next to find it so
        std::uint64_t length = 0;
        bool flushes_itself = false;  // no handle on its file system: flushed file by file
    };

    // `stop_piece_at_failure`: the files after a failure in its piece are left untouched.
    FolderWipe(std::vector<Target> targets, bool stop_piece_at_failure)
        : targets_(std::move(targets)), stop_piece_(stop_piece_at_failure) {
        open_sync_handles();
    }
    ~FolderWipe() {
        for (auto& [dev, fd] : handles_) ::close(fd);
    }
    FolderWipe(const FolderWipe&) = delete;
    FolderWipe& operator=(const FolderWipe&) = delete;

    std::vector<Target>& run() {
        phase([this](Target& t, std::size_t i, std::uint8_t* buf) { first_pass(t, i, buf); }, true);
        make_durable("wipe.overwritten");
        phase([this](Target& t, std::size_t, std::uint8_t* buf) { zero_pass(t, buf); }, false);
        make_durable("wipe.zeroed");
        phase([this](Target& t, std::size_t, std::uint8_t*) { cut(t); }, false);
        make_durable("wipe.cut");
        phase([](Target& t, std::size_t, std::uint8_t*) { remove(t); }, false);
        return targets_;
    }

private:
    static bool under_way(const Target& t) { return t.started && !t.outcome.has_value(); }

    static void fail(Target& t, IoError e) { t.outcome = Err{WipeFailure{std::move(e), t.stage}}; }

    // Each file system's writes are flushed through a folder of it held open
    // from the start, so that a write-back failure during a pass is seen.
    void open_sync_handles() {
        std::map<dev_t, int> tried;
        for (const auto& t : targets_) {
            if (handles_.count(t.dev) || tried[t.dev]++ >= 4) continue;
            const int fd = ::open(t.path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat st;
            if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == t.dev) {
                handles_.emplace(t.dev, fd);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    template <class Step>
    void phase(Step step, bool first) {
        run_pieces(targets_.size(), [&](std::size_t b, std::size_t e) {
            const auto interrupted = [] { return IoError::other("effacement interrompu"); };
            std::unique_ptr<std::uint8_t[]> buf(new (std::nothrow) std::uint8_t[kWipePiece]);
            for (std::size_t i = b; i < e; ++i) {
                Target& t = targets_[i];
                if (!first && !under_way(t)) continue;
                if (!buf) {
                    t.started = true;
                    fail(t, interrupted());
                    continue;
                }
                try {
                    step(t, i, buf.get());
                } catch (...) {
                    fail(t, interrupted());
                }
                if (first && stop_piece_ && t.outcome && !t.outcome->ok()) break;
            }
        });
    }

    // What another program did to the file between two steps, if anything,
    // seen through `st` (of the name, or of the file opened by it).
    static std::optional<FileWipe> moved(const Target& t, const struct stat& st) {
        if (!S_ISREG(st.st_mode) || st.st_dev != t.dev || st.st_ino != t.ino) return FileWipe::Replaced;
        if (!t.left || !(FileStamp::of(st) == *t.left)) return FileWipe::Rewritten;
        return std::nullopt;
    }

    // The file opened again for a later step, only while it is the one the
    // step before wrote and as it left it; otherwise it is left where it is.
    int reopen(Target& t) {
        const int fd = ::open(t.path.c_str(), kWipeOpenFlags);
        if (fd < 0) {
            const int err = errno;
            if (err == ENOENT)
                t.outcome = FileWipe::Gone;
            else if (err == ELOOP)
                t.outcome = FileWipe::Replaced;
            else
                fail(t, IoError::from_errno(err));
            return -1;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            fail(t, IoError::from_errno(errno));
            ::close(fd);
            return -1;
        }
        if (auto m = moved(t, st)) {
            ::close(fd);
            t.outcome = *m;
            return -1;
        }
        return fd;
    }

    // Runs one pass over the file open on `fd` from `from` (its stamp as the
    // step before left it) and closes `fd`.
    void pass(Target& t, int fd, const FileStamp& from, const RandomStream* random, std::size_t number,
              std::uint8_t* buf) {
        auto r = write_pass(fd, t.length, random, number, buf, t.stage, from);
        if (!r) {
            ::close(fd);
            fail(t, std::move(r).error());
            return;
        }
        if (const auto* found = std::get_if<FileWipe>(&r.value())) {
            ::close(fd);
            t.outcome = *found;
            return;
        }
        t.left = std::get<FileStamp>(r.value());
        finish_step(t, fd);
    }

    // Closes `fd`, flushing it first when its file system has no handle.
    void finish_step(Target& t, int fd) {
        if (t.flushes_itself && ::fsync(fd) != 0) fail(t, IoError::from_errno(errno));
        ::close(fd);
    }

    void first_pass(Target& t, std::size_t number, std::uint8_t* buf) {
        t.started = true;
        Opening o = open_for_wipe(t.path, t.expected ? &*t.expected : nullptr);
        if (o.answer) {
            t.outcome = std::move(*o.answer);
            return;
        }
        if (o.st.st_nlink > 1) {
            t.outcome = unlink_shared(o.fd, t.path, o.st, o.found_mode, o.expected);
            return;
        }
        t.dev = o.st.st_dev;
        t.ino = o.st.st_ino;
        t.length = static_cast<std::uint64_t>(o.st.st_size);
        t.flushes_itself = !handles_.count(t.dev);
        pass(t, o.fd, FileStamp::of(o.st), &random_, number, buf);
    }

    void zero_pass(Target& t, std::uint8_t* buf) {
        const int fd = reopen(t);
        if (fd < 0) return;
        pass(t, fd, *t.left, nullptr, 0, buf);
    }

    void cut(Target& t) {
        const int fd = reopen(t);
        if (fd < 0) return;
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            fail(t, IoError::from_errno(errno));
            return;
        }
        t.stage = WipeStage::Emptied;
        t.left = left_by_cut(fd);
        finish_step(t, fd);
    }

    // Written to after its cut, or replaced: kept.
    static void remove(Target& t) {
        struct stat st;
        if (::lstat(t.path.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                t.outcome = FileWipe::Gone;
                return;
            }
        } else if (auto m = moved(t, st)) {
            t.outcome = *m;
            return;
        }
        if (::unlink(t.path.c_str()) != 0) {
            fail(t, IoError::from_errno(errno));
            return;
        }
        t.outcome = FileWipe::Wiped;
    }

    // One flush for each file system written since the last; a failure
    // stops every file on it where it is, since none of them is known to
    // have reached the disk. `point` is reached once the files still under
    // way are durable.
    void make_durable(const char* point) {
        for (auto& [dev, fd] : handles_) {
            bool any = false;
            for (const auto& t : targets_) any = any || (under_way(t) && t.dev == dev && !t.flushes_itself);
            if (!any || ::syncfs(fd) == 0) continue;
            const IoError e = IoError::from_errno(errno);
            for (auto& t : targets_)
                if (under_way(t) && t.dev == dev && !t.flushes_itself) fail(t, e);
        }
        if (point && std::any_of(targets_.begin(), targets_.end(), under_way)) test_point::reach(point);
    }

    std::vector<Target> targets_;
    bool stop_piece_;
    const RandomStream random_;
    std::map<dev_t, int> handles_;
};

}  // namespace

unsigned wipe_thread_count() {
    unsigned n = std::thread::hardware_concurrency();
    if (n == 0) return 4;
    return std::min(n, 8u);
}

IoStatus wipe_file(const fs::path& path) {
    auto r = wipe_opening(open_for_wipe(path, nullptr), path);
    if (!r) return Err{std::move(r).error().error};
    if (r.value() == FileWipe::Replaced) return Err{replaced_error()};
    if (r.value() == FileWipe::Rewritten) return Err{rewritten_error()};
    return {};
}

Result<FileWipe, WipeFailure> wipe_file_if_unchanged(const fs::path& path, const FileStamp& expected) {
    return wipe_opening(open_for_wipe(path, &expected), path);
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
    std::vector<FolderWipe::Target> files;
    std::vector<std::pair<fs::path, mode_t>> dirs;
    auto walked = walk_tree(folder, [&](const WalkEntry& e) -> IoStatus {
        if (e.type == EntryType::File)
            files.push_back(FolderWipe::Target{e.path, e.st.st_dev, std::nullopt});
        else if (e.type == EntryType::Directory)
            dirs.emplace_back(e.path, e.st.st_mode);
        return {};
    });
    if (!walked) return walked;
    make_dirs_writable(dirs);
    FolderWipe wipe(std::move(files), true);
    for (auto& t : wipe.run()) {
        if (!t.outcome) continue;
        if (!t.outcome->ok()) return Err{std::move(*t.outcome).error().error};
        // The tree goes whole: a file another program put or wrote there
        // meanwhile would go unwiped.
        if (t.outcome->value() == FileWipe::Replaced) return Err{replaced_error()};
        if (t.outcome->value() == FileWipe::Rewritten) return Err{rewritten_error()};
    }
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
    std::vector<FolderWipe::Target> files;
    std::vector<std::pair<fs::path, mode_t>> dirs;
    for (const auto& e : entries) {
        if (!e.directory) {
            files.push_back(FolderWipe::Target{e.path, e.stamp.dev, e.stamp});
            continue;
        }
        struct stat st;
        if (::lstat(e.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dirs.emplace_back(e.path, st.st_mode);
    }
    make_dirs_writable(dirs);
    ArchivedWipe out;
    FolderWipe wipe(std::move(files), false);
    for (auto& t : wipe.run()) {
        if (!t.outcome) continue;
        if (!*t.outcome) {
            ++out.failed_files;
            out.furthest = std::max(out.furthest, t.outcome->error().stage);
            if (!out.first_error) out.first_error = std::move(*t.outcome).error().error;
        } else if (t.outcome->value() == FileWipe::Changed) {
            ++out.changed_files;
        } else if (t.outcome->value() == FileWipe::Rewritten) {
            ++out.rewritten_files;
        } else if (t.outcome->value() == FileWipe::Replaced) {
            ++out.replaced_files;
        } else if (t.outcome->value() == FileWipe::Unlinked) {
            ++out.linked_files;
        }
    }

    // Walk order puts a directory before its contents: reverse order removes
    // the deepest first.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        if (::rmdir(it->first.c_str()) == 0) continue;
        int err = errno;
        if (err != ENOTEMPTY && err != EEXIST && !out.first_error) out.first_error = IoError::from_errno(err);
        // What stays keeps the protection it had.
        if (!(it->second & S_IWUSR)) ::chmod(it->first.c_str(), it->second & 07777);
    }
    struct stat st;
    out.removed_entirely = !dirs.empty() && ::lstat(dirs.front().first.c_str(), &st) != 0;
    return out;
}

}  // namespace qm::ops
