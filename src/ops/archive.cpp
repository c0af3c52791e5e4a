/*
 * Writes a folder as a GNU tar stream through a zstd sink and reads such streams back, either to
 * check them without writing or to unpack them below a staging folder. `pack_folder` walks the
 * tree and archives folders and regular files under the folder's own name, leaving links and
 * special files out. It stops at a recovery document, found by name or by a content scan. Both
 * readers share `TarReader`, and both check every header with `entry_refusal` before using it. The
 * check-only pass also tracks taken places in `PlacesTaken`, while unpacking relies on `O_EXCL`,
 * `O_NOFOLLOW` and `DirOpener`, and sets folder modes and times only after every entry is written.
 */
#include "ops/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/interrupt.hpp"
#include "common/secret.hpp"
#include "ops/names.hpp"
#include "ops/recovery_scan.hpp"
#include "ops/walk.hpp"

namespace qm::ops {
namespace fs = std::filesystem;
using crypto::CryptoError;

namespace {

// One heap buffer of this size serves each `pack_folder` call, and every read from a file is
// capped at it.
constexpr std::size_t kCopyBuffer = 256 * 1024;

// Lets `unique_ptr` free the write handle on every early return of `pack_folder`.
struct ArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct ReadArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<archive_entry, EntryDeleter>;

// Move-only owner of a descriptor, where -1 means none; a move leaves the source at -1, so only
// one owner ever closes it.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    // The self-move check keeps `reset()` from closing the very descriptor about to be taken.
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    // Setting -1 after closing keeps the destructor or a later reset from closing the number a
    // second time.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Keeps the errno's kind and puts the path, passed through `lossy_utf8`, in guillemets before its
// text.
IoError entry_error(const std::string& what, int err) {
    auto e = IoError::from_errno(err);
    return IoError(e.kind(), "« " + lossy_utf8(what) + " » : " + e.text());
}

// ---- writing ---------------------------------------------------------------

struct WriteCtx {
    // Where `write_cb` sends the tar bytes: the `ZstdSink` in front of the caller's sink.
    ByteSink* sink;
    // The sink's own error, kept so that `archive_failure` reports it rather than libarchive's
    // generic EIO text.
    std::optional<IoError> err;
};

// Answers `n` when the sink took the block; otherwise it records the sink error, sets it on the
// archive and answers -1, which makes the pending libarchive call fail.
la_ssize_t write_cb(archive* a, void* ctx, const void* buf, size_t n) {
    auto* c = static_cast<WriteCtx*>(ctx);
    if (auto r = c->sink->write({static_cast<const std::uint8_t*>(buf), n}); !r) {
        c->err = r.error();
        archive_set_error(a, EIO, "%s", c->err->text().c_str());
        return -1;
    }
    return static_cast<la_ssize_t>(n);
}

// Prefers the error the sink raised, then libarchive's message, and falls back to "tar" when there
// is neither.
IoError archive_failure(archive* a, const WriteCtx& ctx) {
    if (ctx.err) return *ctx.err;
    const char* s = archive_error_string(a);
    return IoError::other(s ? s : "tar");
}

// Only the owner bits are read. For example, 0600 becomes 0644, 0700 becomes 0755, and 0500
// becomes 0755 & ~0222 = 0555; a folder becomes 0755, or 0555 without owner write.
mode_t archived_mode(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return (st.st_mode & S_IWUSR) ? 0755 : 0555;
    mode_t m = (st.st_mode & S_IXUSR) ? 0755 : 0644;
    return (st.st_mode & S_IWUSR) ? m : (m & ~mode_t{0222});
}

// The owner becomes 0:0 and the mtime keeps whole seconds only. A folder's size is 0, and every
// other type is stored as a regular file.
EntryPtr make_entry(const std::string& name, const struct stat& st) {
    EntryPtr e(archive_entry_new());
    archive_entry_copy_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), S_ISDIR(st.st_mode) ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e.get(), archived_mode(st));
    archive_entry_set_uid(e.get(), 0);
    archive_entry_set_gid(e.get(), 0);
    archive_entry_set_size(e.get(), S_ISDIR(st.st_mode) ? 0 : st.st_size);
    archive_entry_set_mtime(e.get(), st.st_mtim.tv_sec, 0);
    return e;
}

}  // namespace

// Order per file: header, data, then `finish_entry`. The tar trailer is written by
// `archive_write_close`, and the zstd frame is ended only after that.
Result<PackReport, CryptoError> pack_folder(const PackInput& in, ByteSink& out) {
    ZstdSink zstd(out);
    WriteCtx ctx{&zstd, std::nullopt};
    std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
    archive_write_set_format_gnutar(a.get());
    archive_write_set_bytes_per_block(a.get(), 10240);
    archive_write_set_bytes_in_last_block(a.get(), 1);  // no padding after the two zero blocks
    // No open or close callbacks are given, so ending the compressed frame is left to
    // `zstd.finish()` at the end.
    if (archive_write_open2(a.get(), &ctx, nullptr, write_cb, nullptr, nullptr) != ARCHIVE_OK)
        return Err{CryptoError::io(archive_failure(a.get(), ctx))};

    // Every entry is named below this single top name. For example, folder /x/Docs with rel
    // "a/b.txt" gives "Docs/a/b.txt".
    const std::string top = in.folder.filename().native();
    PackReport report;
    std::uint64_t done = 0;
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[kCopyBuffer]);
    // A refusal that is not an I/O error. The callback then returns an empty placeholder `IoError`
    // only to stop the walk, and `failure` is checked first after it.
    std::optional<CryptoError> failure;

    auto walked = walk_tree(in.folder, [&](const WalkEntry& w) -> IoStatus {
        // Counted in `left_out` and neither archived nor reported as an entry.
        if (w.type == EntryType::Link || w.type == EntryType::Special) {
            ++report.left_out;
            return {};
        }
        // The check by name, before the file is opened; its content is scanned further down.
        if (has_recovery_name(w.path.filename().native())) {
            failure = CryptoError::other(kRecoveryDocumentText);
            return Err{IoError::other("")};
        }
        std::string name = top + "/" + w.rel;
        if (w.type == EntryType::Directory) {
            auto e = make_entry(name, w.st);
            // `ARCHIVE_WARN` is let through; only failed and fatal results stop the pack.
            if (archive_write_header(a.get(), e.get()) < ARCHIVE_WARN) return Err{archive_failure(a.get(), ctx)};
            report.entries.push_back(ArchivedEntry{w.path, true, {}});
            return {};
        }
        // A FIFO swapped in after the listing must not block the protection.
        Fd fd(::open(w.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // With `O_NOFOLLOW`, a file replaced by a symlink after the listing fails here instead of
        // being followed.
        if (!fd) return Err{entry_error(w.path.string(), errno)};
        struct stat st;
        // Size, mode and stamp come from the descriptor actually read, not from the listing's
        // `w.st`.
        if (::fstat(fd.get(), &st) != 0) return Err{entry_error(w.path.string(), errno)};
        // `O_NONBLOCK` let a FIFO open at once; anything that is not a regular file is refused
        // here with EINVAL.
        if (!S_ISREG(st.st_mode)) return Err{entry_error(w.path.string(), EINVAL)};
        auto e = make_entry(name, st);
        if (archive_write_header(a.get(), e.get()) < ARCHIVE_WARN) return Err{archive_failure(a.get(), ctx)};
        // Fed every byte that is read; `matched()` is consulted only once the copy loop ends.
        RecoveryScan scan(static_cast<std::uint64_t>(st.st_size), in.recovery_digests);
        auto left = static_cast<std::uint64_t>(st.st_size);
        // At most the size stated in the header is copied, so a file that grows meanwhile is cut
        // at that size.
        while (left > 0) {
            // Checked on the reading side: a file of zeros hardly reaches the encryption.
            if (auto why = app::interrupted(); !why.empty()) {
                failure = CryptoError::other(std::string(why));
                return Err{IoError::other("")};
            }
            ssize_t n = ::read(fd.get(), buf.get(), std::min<std::uint64_t>(left, kCopyBuffer));
            if (n < 0) {
                // An interrupted read is retried without counting anything against `left`.
                if (errno == EINTR) continue;
                return Err{entry_error(w.path.string(), errno)};
            }
            if (n == 0) break;  // shrank meanwhile: the stamp check before the wipe keeps it
            scan.feed({buf.get(), static_cast<std::size_t>(n)});
            if (archive_write_data(a.get(), buf.get(), static_cast<std::size_t>(n)) < 0)
                return Err{archive_failure(a.get(), ctx)};
            left -= static_cast<std::uint64_t>(n);
        }
        // A match stops the pack before the entry is finished or reported.
        if (scan.matched()) {
            failure = CryptoError::other(kRecoveryDocumentText);
            return Err{IoError::other("")};
        }
        if (archive_write_finish_entry(a.get()) < ARCHIVE_WARN) return Err{archive_failure(a.get(), ctx)};
        report.entries.push_back(ArchivedEntry{w.path, false, FileStamp::of(st)});
        ++report.files;
        // `done` adds the listing's size for each file and is reported against `in.total` after
        // every file.
        done += static_cast<std::uint64_t>(w.st.st_size);
        if (in.progress) in.progress(done, in.total);
        return {};
    });
    // Checked before `walked`, which in that case holds only the empty placeholder error.
    if (failure) return Err{std::move(*failure)};
    if (!walked) return Err{crypto::map_io_error(std::move(walked).error())};
    // Closing writes the end-of-archive blocks through `write_cb`, so it must come before
    // `zstd.finish()` ends the frame.
    if (archive_write_close(a.get()) != ARCHIVE_OK) return Err{CryptoError::io(archive_failure(a.get(), ctx))};
    if (auto r = zstd.finish(); !r) return Err{crypto::map_io_error(std::move(r).error())};
    return report;
}

// ---- reading ---------------------------------------------------------------

namespace {

// libarchive reads the blocks lent by the source, which stay valid until
// its next read.
struct ReadCtx {
    BlockSource* src;
    std::optional<IoError> err;
    // Null, or an empty function, means nothing runs before a read.
    const std::function<void()>* on_read = nullptr;
};

// Lends the source's block to libarchive without copying it. A failing source is reported the same
// way as in `write_cb`.
la_ssize_t read_cb(archive* a, void* ctx, const void** out) {
    auto* c = static_cast<ReadCtx*>(ctx);
    if (c->on_read && *c->on_read) (*c->on_read)();
    auto b = c->src->next_block();
    if (!b) {
        c->err = b.error();
        archive_set_error(a, EIO, "%s", c->err->text().c_str());
        return -1;
    }
    *out = b.value().data();
    return static_cast<la_ssize_t>(b.value().size());
}

// Decompression runs on a thread of its own, ahead of the unpacking.
class TarReader {
public:
    explicit TarReader(ByteSource& compressed, const std::function<void()>* on_read = nullptr)
        : zstd_(compressed),
          ahead_(zstd_),
          ctx_{&ahead_, std::nullopt, on_read},
          a_(archive_read_new()) {
        archive_read_support_format_tar(a_.get());
        // A failed open is remembered and reported by the first call to `next()`.
        opened_ = archive_read_open(a_.get(), &ctx_, nullptr, read_cb, nullptr) == ARCHIVE_OK;
    }
    archive* get() { return a_.get(); }
    // The reader's failure: the stream's own error when it caused it.
    IoError failure() {
        if (ctx_.err) return *ctx_.err;
        const char* s = archive_error_string(a_.get());
        return IoError::other(s ? s : "tar");
    }
    // Next header; nullptr at the end of the archive.
    Result<archive_entry*, IoError> next() {
        if (!opened_) return Err{failure()};
        archive_entry* e = nullptr;
        int r = archive_read_next_header(a_.get(), &e);
        // The end of the archive comes back as a null value, distinct from an error.
        if (r == ARCHIVE_EOF) return static_cast<archive_entry*>(nullptr);
        if (r < ARCHIVE_WARN) return Err{failure()};
        return e;
    }
    // Reads what follows the end-of-archive blocks, so that the whole
    // protected stream is authenticated.
    IoStatus finish() { return drain(ahead_); }

private:
    // Members are built in this order, each from the one before it: `ahead_` reads `zstd_`, and
    // `ctx_` points at `ahead_`. Being last, `a_` is freed first, before the sources it reads from
    // are destroyed.
    ZstdSource zstd_;
    ReadAhead ahead_;
    ReadCtx ctx_;
    std::unique_ptr<archive, ReadArchiveDeleter> a_;
    bool opened_ = false;
};

// Splits on '/' and drops empty and "." parts, while ".." is kept. For example, "Docs//a/./b"
// gives {"Docs","a","b"}, and "" gives nothing.
std::vector<std::string> components(std::string_view p) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            auto c = p.substr(start, i - start);
            if (!c.empty() && c != ".") out.emplace_back(c);
            start = i + 1;
        }
    }
    return out;
}

// Where the entries of an archive land. Restore writes every file as a new
// one and never a file where a folder is wanted, so a place may be met again
// only as a folder. A place is kept as a keyed digest chained from its
// folder's: a large archive costs a small record, a deep path costs its
// length once, and no archive can be made to crowd one bucket of it.
class PlacesTaken {
public:
    // A fresh random key for each instance, so the digests depend on nothing an archive can
    // foresee.
    PlacesTaken() { crypto_generichash_keygen(key_.data()); }

    // False when the entry lands where an earlier one makes restore fail.
    bool take(const std::vector<std::string>& comps, bool directory) {
        Digest place{};  // the staging folder
        for (std::size_t i = 0; i < comps.size(); ++i) {
            place = below(place, comps[i]);
            const bool file = !directory && i + 1 == comps.size();
            // The first sighting records whether the place is a file. A repeat fails when either
            // the new or the earlier one is a file. For example, folder A then file A/x passes;
            // file A/x twice fails; file A then A/x fails at A.
            auto [at, fresh] = places_.try_emplace(place, file);
            if (!fresh && (file || at->second)) return false;
        }
        return true;
    }

private:
    using Digest = std::array<std::uint8_t, 16>;
    struct DigestHash {
        // The digest is already a keyed hash, so its first bytes serve directly as the bucket
        // hash.
        std::size_t operator()(const Digest& d) const noexcept {
            std::size_t h;
            std::memcpy(&h, d.data(), sizeof h);
            return h;
        }
    };
    // The folder's digest has a fixed length: folder and name read back one way only.
    Digest below(const Digest& folder, std::string_view name) const {
        crypto_generichash_state st;
        // Asks for a 16-byte output to match `Digest`.
        crypto_generichash_init(&st, key_.data(), key_.size(), sizeof(Digest));
        crypto_generichash_update(&st, folder.data(), folder.size());
        crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(name.data()), name.size());
        Digest d;
        crypto_generichash_final(&st, d.data(), d.size());
        return d;
    }
    Key32 key_;
    std::unordered_map<Digest, bool, DigestHash> places_;  // true: a file
};

}  // namespace

// Checks in order: unreadable name, link, rooted path, a "." or ".." component, and a file with no
// named component. For example, "a/../b" is unsafe, "a//b" passes, "" passes only as a folder, and
// a trailing "/" is tolerated.
std::optional<CryptoError> entry_refusal(const char* path, bool link, bool directory) {
    if (!path) return CryptoError::io(IoError::invalid_data("chemin d'archive illisible"));
    if (link) return CryptoError::other(kArchiveLinkText);
    const std::string_view p(path);
    // Joined below the staging folder, a rooted path would name the root.
    if (p.starts_with('/')) return CryptoError::other(kArchiveEscapeText);
    bool named = false;
    for (std::size_t start = 0; start <= p.size();) {
        // When `find` gives npos, `min` clamps to the end. The last part is still checked, and
        // `start` then passes `size`, which ends the loop.
        std::size_t end = std::min(p.find('/', start), p.size());
        auto comp = p.substr(start, end - start);
        if (comp == "." || comp == "..") return CryptoError::other(kArchiveUnsafeText);
        named = named || !comp.empty();
        start = end + 1;
    }
    // A file entry cannot be the staging folder itself.
    if (!named && !directory) return CryptoError::other(kArchiveEscapeText);
    return std::nullopt;
}

Result<std::uint64_t, CryptoError> read_back_archive(ByteSource& compressed, std::string_view refusal) {
    TarReader tar(compressed);
    PlacesTaken places;
    std::uint64_t files = 0;
    for (;;) {
        auto e = tar.next();
        if (!e) return Err{crypto::map_io_error(std::move(e).error())};
        if (!e.value()) break;
        const char* path = archive_entry_pathname(e.value());
        const auto type = archive_entry_filetype(e.value());
        const bool link = archive_entry_hardlink(e.value()) || type == AE_IFLNK;
        std::optional<CryptoError> refused = entry_refusal(path, link, type == AE_IFDIR);
        // Runs only when nothing was refused. That is what keeps a null path, or one with "..",
        // away from `components` and `take`.
        if (!refused && !places.take(components(path), type == AE_IFDIR))
            refused = CryptoError::other(kArchiveDuplicateText);
        if (refused)
            return Err{CryptoError::other(std::string(refusal) + " : « " + lossy_utf8(path ? path : "?") +
                                          " » ne pourrait pas être restauré. " + refused->text())};
        // Only regular, non-link entries are counted; folders are not.
        if (type == AE_IFREG && !link) ++files;
        // Skipping consumes the entry's data so that the next header can be read.
        if (archive_read_data_skip(tar.get()) < ARCHIVE_WARN) return Err{crypto::map_io_error(tar.failure())};
    }
    if (auto r = tar.finish(); !r) return Err{crypto::map_io_error(std::move(r).error())};
    return files;
}

namespace {

// A folder's components, time and mode, applied once all entries are unpacked.
struct DirFix {
    std::vector<std::string> path;
    time_t mtime;
    mode_t mode;
};

// Creates and opens directories one component at a time below the staging
// folder with O_NOFOLLOW: a link planted inside is never followed.
class DirOpener {
public:
    // Keeps the last folder opened and its components. Consecutive entries of one folder then
    // reuse its descriptor, and n == 0 always answers the root.
    explicit DirOpener(int root) : root_(root) {}

    Result<int, IoError> open(const std::vector<std::string>& comps, std::size_t n, bool create) {
        if (n == cached_.size() && std::equal(cached_.begin(), cached_.end(), comps.begin()) && (n == 0 || fd_))
            return n == 0 ? root_ : fd_.get();
        Fd cur;
        int at = root_;
        for (std::size_t i = 0; i < n; ++i) {
            // An existing name is tolerated here. It is then opened with `O_DIRECTORY|O_NOFOLLOW`,
            // so a file or link in that place fails instead.
            if (create && ::mkdirat(at, comps[i].c_str(), 0755) != 0 && errno != EEXIST)
                return Err{IoError::from_errno(errno)};
            Fd next(::openat(at, comps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) return Err{IoError::from_errno(errno)};
            // Each step replaces and closes the previous descriptor, so only the deepest stays
            // open.
            cur = std::move(next);
            at = cur.get();
        }
        // The cache is updated only after every component opened; on failure the earlier cache and
        // descriptor stay as they were.
        cached_.assign(comps.begin(), comps.begin() + static_cast<std::ptrdiff_t>(n));
        fd_ = std::move(cur);
        return n == 0 ? root_ : fd_.get();
    }

private:
    int root_;
    std::vector<std::string> cached_;
    Fd fd_;
};

// A zero mtime is stored as 1 second after the epoch.
time_t archive_time(archive_entry* e) {
    time_t t = archive_entry_mtime(e);
    return t == 0 ? 1 : t;
}

// Access and modification times both become `t`, with whole seconds only.
IoStatus set_times(int fd, time_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    if (::futimens(fd, ts) != 0) return io_err(errno);
    return {};
}

// Writes each block at its own offset, so holes between blocks are skipped. Partial writes and
// EINTR are retried, and the final `ftruncate` sets the length even when the data ends in a hole.
IoStatus write_entry_data(archive* a, TarReader& tar, int fd, la_int64_t size) {
    const void* buf;
    size_t len;
    la_int64_t offset;
    for (;;) {
        int r = archive_read_data_block(a, &buf, &len, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return Err{tar.failure()};
        const auto* p = static_cast<const char*>(buf);
        while (len > 0) {
            ssize_t w = ::pwrite(fd, p, len, offset);
            if (w < 0) {
                if (errno == EINTR) continue;
                return io_err(errno);
            }
            p += w;
            len -= static_cast<size_t>(w);
            offset += w;
        }
    }
    if (::ftruncate(fd, size) != 0) return io_err(errno);  // a sparse tail
    return {};
}

}  // namespace

CryptoStatus extract_archive(ByteSource& compressed, const fs::path& staging, const std::function<void()>& on_read) {
    // `O_NOFOLLOW` refuses a staging path that is itself a symlink.
    Fd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return Err{CryptoError::io(IoError::from_errno(errno))};
    TarReader tar(compressed, &on_read);
    DirOpener dirs(root.get());
    std::vector<DirFix> fixes;
    auto io_failure = [](IoError e) { return Err{crypto::map_io_error(std::move(e))}; };
    auto named = [](const char* path, IoError e) {
        return IoError(e.kind(), std::string(path) + " : " + e.text());
    };

    for (;;) {
        auto next = tar.next();
        if (!next) return io_failure(std::move(next).error());
        archive_entry* e = next.value();
        if (!e) break;
        const char* path = archive_entry_pathname(e);
        auto type = archive_entry_filetype(e);
        if (auto refused = entry_refusal(path, archive_entry_hardlink(e) || type == AE_IFLNK, type == AE_IFDIR))
            return Err{std::move(*refused)};
        auto comps = components(path);
        if (type == AE_IFDIR) {
            // An entry naming the staging folder itself is skipped, and no fix is recorded for it.
            if (comps.empty()) continue;
            auto d = dirs.open(comps, comps.size(), true);
            if (!d) return io_failure(named(path, std::move(d).error()));
            // New folders start at 0755 so that entries can be written into them; this mode is
            // applied only in the last pass.
            mode_t mode = (archive_entry_perm(e) & S_IWUSR) ? 0755 : 0555;
            fixes.push_back(DirFix{comps, archive_time(e), mode});
            continue;
        }
        // Everything else, device nodes and FIFOs included, becomes a regular file.
        auto parent = dirs.open(comps, comps.size() - 1, true);
        if (!parent) return io_failure(named(path, std::move(parent).error()));
        // `O_EXCL` makes a duplicate name, or one a folder already holds, fail instead of
        // overwriting it. The 0600 mode is replaced after the data is written.
        Fd fd(::openat(parent.value(), comps.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
        if (!fd) return io_failure(named(path, IoError::from_errno(errno)));
        // An entry without a size is truncated to 0.
        la_int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
        if (auto r = write_entry_data(tar.get(), tar, fd.get(), size); !r)
            return io_failure(named(path, std::move(r).error()));
        mode_t perm = archive_entry_perm(e);
        // The same mapping as `archived_mode`. For example, 0444 becomes 0444, and 0700 becomes
        // 0755.
        mode_t mode = (perm & S_IXUSR) ? 0755 : 0644;
        if (!(perm & S_IWUSR)) mode &= ~mode_t{0222};
        if (::fchmod(fd.get(), mode) != 0) return io_failure(named(path, IoError::from_errno(errno)));
        // The time is set after the data and the mode, so no later write changes it.
        if (auto r = set_times(fd.get(), archive_time(e)); !r) return io_failure(named(path, std::move(r).error()));
    }
    // The stream is read to its end before any folder is made read-only.
    if (auto r = tar.finish(); !r) return io_failure(std::move(r).error());

    // Folders last, deepest first: their times and read-only bits would
    // otherwise be undone or get in the way of their contents.
    DirOpener again(root.get());
    for (auto it = fixes.rbegin(); it != fixes.rend(); ++it) {
        // Opens without creating: every folder in `fixes` was made in the first pass, and fixes
        // are applied in reverse archive order.
        auto d = again.open(it->path, it->path.size(), false);
        if (!d) return io_failure(std::move(d).error());
        if (::fchmod(d.value(), it->mode) != 0) return io_failure(IoError::from_errno(errno));
        if (auto r = set_times(d.value(), it->mtime); !r) return io_failure(std::move(r).error());
    }
    return std::monostate{};
}

}  // namespace qm::ops
