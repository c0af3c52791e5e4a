/*
 * Turns a file or folder into an encrypted blob and places it only after checking it. The source
 * is read or packed on the calling thread and encrypted on another into a hidden temporary beside
 * the blob. A second thread reads that temporary back as it grows, following the shared
 * WrittenSoFar, and decrypts and hashes it. The blob name is taken only when three checks pass:
 * the read-back digest equals the writer's, a folder's file count matches the count made before
 * packing, and a file's source is still the version read. The temporary is then renamed without
 * replacing anything; helpers also wipe the source afterwards and clear stale temporaries.
 */
#include "ops/protect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/test_point.hpp"
#include "crypto/digest_beside.hpp"
#include "crypto/handoff_sink.hpp"
#include "crypto/protected_file.hpp"
#include "ops/archive.hpp"
#include "ops/names.hpp"
#include "ops/progress.hpp"
#include "ops/step_flush.hpp"
#include "ops/walk.hpp"
#include "ops/wipe.hpp"

namespace qm::ops {
namespace fs = std::filesystem;
using crypto::CryptoError;
using crypto::Digest32;
using crypto::Metadata;

namespace {

// Buffer size used both for copying the source and for reading temporaries back.
constexpr std::size_t kCopyPiece = 1 << 20;

Err<CryptoError> io_failure(IoError e) { return Err{crypto::map_io_error(std::move(e))}; }

// stat follows links, so a link at the blob's name that points nowhere counts as absent, as does
// any other stat failure.
bool exists_followed(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// The unlink result is ignored, so the error already at hand stays the one returned.
void remove_quietly(const fs::path& p) { ::unlink(p.c_str()); }

// Feeds everything read through it to a SHA-256, taken beside the reading
// so that it does not slow the decryption.
class HashingSource final : public ByteSource {
public:
    explicit HashingSource(ByteSource& in) : in_(in) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        auto n = in_.read(out);
        // Only bytes actually read are hashed, so the digest covers exactly what the reader
        // consumed.
        if (n && n.value() > 0) sha_.update(out.first(n.value()));
        return n;
    }
    Digest32 digest() { return sha_.finish(); }

private:
    ByteSource& in_;
    crypto::DigestBeside sha_;
};

// How much of a temporary is in its file, for the thread that reads it back
// while it is written.
class WrittenSoFar {
public:
    // written is the absolute count of bytes in the file, not an increment.
    void advance(std::uint64_t written) {
        std::lock_guard l(m_);
        written_ = written;
        cv_.notify_all();
    }
    void finish(bool complete) {
        std::lock_guard l(m_);
        (complete ? done_ : abandoned_) = true;
        cv_.notify_all();
    }
    // Bytes readable from `pos` once there are any (0: the end); nothing when
    // the writing was abandoned.
    std::optional<std::uint64_t> wait_beyond(std::uint64_t pos) {
        std::unique_lock l(m_);
        // abandoned_ takes priority even over unread bytes, so the reader stops as soon as the
        // writing fails.
        cv_.wait(l, [&] { return written_ > pos || done_ || abandoned_; });
        if (abandoned_) return std::nullopt;
        // Example: written_ at 8 MiB and pos at 6 MiB gives 2 MiB; once done_ is set with pos at 8
        // MiB, it gives 0, the end.
        return written_ - std::min(pos, written_);
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t written_ = 0;
    bool done_ = false, abandoned_ = false;
};

// Passes bytes to the temporary's file and hands each written step to the
// disk at once, so that the final flush has little left to do and a reader
// can follow.
class WritebackSink final : public ByteSink {
public:
    WritebackSink(crypto::FileSink& file, WrittenSoFar& progress, StepFlusher& durable)
        : file_(file), progress_(progress), durable_(durable) {}
    IoStatus write(std::span<const std::uint8_t> bytes) override {
        if (auto r = file_.write(bytes); !r) return r;
        pending_ += bytes.size();
        // Below kWritebackStep pending bytes nothing is announced, so the reader trails the writer
        // by up to one step.
        if (pending_ < kWritebackStep) return {};
        // The file sink's buffered bytes reach the descriptor first; only then is the range handed
        // to writeback and announced, so the reader never preads bytes still held in memory.
        if (auto r = file_.flush(); !r) return r;
        start_writeback(file_.fd(), written_, pending_);
        written_ += std::exchange(pending_, 0);
        progress_.advance(written_);
        durable_.reached(written_);
        return {};
    }
    IoStatus flush() override { return file_.flush(); }
    // The total includes bytes not yet announced; write_temp announces it after the final sync and
    // close.
    std::uint64_t total() const { return written_ + pending_; }

private:
    crypto::FileSink& file_;
    WrittenSoFar& progress_;
    StepFlusher& durable_;
    std::uint64_t written_ = 0, pending_ = 0;
};

// The temporary read through its own descriptor, never past what the writer
// has put in the file.
class FollowingSource final : public ByteSource {
public:
    FollowingSource(int fd, WrittenSoFar& progress) : fd_(fd), progress_(progress) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        if (out.empty()) return std::size_t{0};
        auto ready = progress_.wait_beyond(pos_);
        if (!ready) return Err{IoError::other("écriture interrompue")};
        // A read never asks for more than the writer has announced, so it never meets the file's
        // unwritten tail.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(*ready, out.size()));
        if (want == 0) return std::size_t{0};
        for (;;) {
            ssize_t n = ::pread(fd_, out.data(), want, static_cast<off_t>(pos_));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Err{IoError::from_errno(errno)};
            // pread may return less than asked; the position moves only by what came back.
            pos_ += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    WrittenSoFar& progress_;
    std::uint64_t pos_ = 0;
};

Metadata describe(const fs::path& source, crypto::ItemKind kind, const platform::Clock& clock, const struct stat& st) {
    Metadata m;
    // The name is the last path component, with invalid UTF-8 turned into U+FFFD.
    m.name = lossy_utf8(source.filename().native());
    m.kind = kind;
    m.size = static_cast<std::uint64_t>(st.st_size);
    m.modified = modified_time(st.st_mtim.tv_sec);
    // A clock before 1970 is stored as 0. file_count is 1 here; protect_folder replaces it with
    // the counted files.
    m.protected_at = std::max<std::int64_t>(0, clock.now_unix());
    m.file_count = 1;
    return m;
}

bool still_the_version_read(const fs::path& source, const FileStamp& stamp) {
    struct stat st;
    // lstat is used, so a source that has become a link, or a file with another stamp, no longer
    // matches.
    return ::lstat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode) && FileStamp::of(st) == stamp;
}

bool is_hex(std::string_view s) {
    // Only lowercase hex digits pass.
    return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "." + 36-character blob id + ".bin." + 12 hex digits + ".tmp"
bool is_blob_temp_name(std::string_view n) {
    constexpr std::size_t kId = 36, kHex = 12;
    // The name is 1 + 36 + 5 + 12 + 4 = 58 characters, starting with "." and ending in ".tmp".
    if (n.size() != 1 + kId + 5 + kHex + 4 || n[0] != '.' || !n.ends_with(".tmp")) return false;
    return n.substr(1 + kId, 5) == ".bin." && is_hex(n.substr(1 + kId + 5, kHex));
}

// "Docs/" names the folder Docs, as "Docs" does.
fs::path without_trailing_separators(const fs::path& p) {
    // Only '/' is trimmed; the root "/" keeps its single slash.
    std::string s = p.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

fs::path blob_temp_path(const fs::path& blob) {
    // The temporary sits beside the blob, so placing it is a rename within one folder. The leading
    // dot hides it, and the random part tells temporaries for the same blob apart.
    return blob.parent_path() / ("." + blob.filename().string() + "." + crypto::random_hex(6) + ".tmp");
}

std::optional<std::int64_t> modified_time(std::int64_t mtime_sec) {
    // Times before 1970 are left unrecorded.
    if (mtime_sec < 0) return std::nullopt;
    return mtime_sec;
}

CryptoError blob_exists_error(const fs::path& blob, bool before) {
    // before marks a name found taken before any writing, which is quoted, as opposed to one found
    // taken at placing.
    return CryptoError::other(before ? "« " + blob.string() + " » existe déjà" : blob.string() + " existe déjà");
}

namespace {

Result<Digest32, CryptoError> write_temp(crypto::FileSink& sink, WrittenSoFar& progress, const Key32& key,
                                        const Metadata& meta, const std::function<CryptoStatus(ByteSink&)>& fill) {
    // Order: header and plaintext through the hand-off, then the writer's finish, the step
    // flushes, sync and close. Only after all of these is the full length announced.
    StepFlusher durable(sink.fd());
    WritebackSink early(sink, progress, durable);
    auto writer = crypto::write_protected_header(early, key, meta, crypto::PlainDigest::OnItsOwnThread);
    if (!writer) return Err{std::move(writer).error()};
    {
        // Reading and packing the source on this thread, encrypting and
        // writing on another: the two halves of the work overlap.
        crypto::HandOffSink handed(writer.value());
        // A failed fill returns at once; write_and_read_back then marks the writing abandoned,
        // which stops the reader.
        if (auto r = fill(handed); !r) return Err{std::move(r).error()};
        // This must come before the writer's finish, because it pushes the last piece into the
        // writer.
        if (auto r = handed.finish(); !r) return io_failure(std::move(r).error());
    }
    // This is the writer's digest, compared later with the hash of the decrypted read-back.
    auto digest = writer.value().finish();
    if (!digest) return io_failure(std::move(digest).error());
    if (auto r = durable.finish(); !r) return io_failure(std::move(r).error());
    if (auto r = sink.sync(); !r) return io_failure(std::move(r).error());
    if (auto r = sink.close(); !r) return io_failure(std::move(r).error());
    // The last partial step is announced only after close, so the reader's end comes after the
    // file is synced.
    progress.advance(early.total());
    test_point::reach("protect.encrypted");
    return digest.value();
}

Result<ReadBack, CryptoError> read_back(ByteSource& file, const Key32& key, const ReadBackCheck& check) {
    // Unlike inspection, the header's binding field is checked here.
    auto header = crypto::read_header(file, key, crypto::FILE_BINDING);
    if (!header) return Err{std::move(header).error()};
    crypto::DecryptReader reader(std::move(header).value(), file);
    // Decrypting ahead on a thread of its own: the check decompresses, and
    // the two in turn on one thread held back a compressible folder.
    ReadAhead decrypted(reader);
    HashingSource hashed(decrypted);
    // The digest covers only what check read, so a check that stops before the end gives a digest
    // that cannot match the writer's.
    auto checked = check(hashed);
    if (!checked) return Err{std::move(checked).error()};
    return ReadBack{hashed.digest(), checked.value()};
}

// The read-back of a single file: its plaintext read to the end.
Result<std::uint64_t, CryptoError> whole_plaintext(ByteSource& plain) {
    if (auto r = drain(plain); !r) return io_failure(std::move(r).error());
    // A single file counts as one checked file.
    return std::uint64_t{1};
}

Result<ReadBack, CryptoError> read_back_file(const fs::path& path, const Key32& key, const ReadBackCheck& check) {
    auto file = crypto::FileSource::open(path, kCopyPiece);
    if (!file) return io_failure(std::move(file).error());
    return read_back(file.value(), key, check);
}

}  // namespace

Result<Digest32, CryptoError> write_protected_temp(const fs::path& tmp, const Key32& key, const Metadata& meta,
                                                   const std::function<CryptoStatus(ByteSink&)>& fill) {
    // The temporary is created with mode 0600.
    auto sink = crypto::FileSink::create(tmp, crypto::FileSink::Create::Truncate, 0600);
    if (!sink) return io_failure(std::move(sink).error());
    WrittenSoFar progress;
    return write_temp(sink.value(), progress, key, meta, fill);
}

Result<ReadBack, CryptoError> write_and_read_back(const fs::path& tmp, const Key32& key, const Metadata& meta,
                                                  const std::function<CryptoStatus(ByteSink&)>& fill,
                                                  const ReadBackCheck& check) {
    auto sink = crypto::FileSink::create(tmp, crypto::FileSink::Create::Truncate, 0600);
    if (!sink) return io_failure(std::move(sink).error());
    // A second descriptor for the reading thread; O_NOFOLLOW refuses the path if it was replaced
    // by a link after creation.
    const int fd = ::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return io_failure(IoError::from_errno(errno));
    // Closes the reader's descriptor on every return, after the thread has been joined.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    WrittenSoFar progress;
    FollowingSource following(fd, progress);
    std::optional<Result<ReadBack, CryptoError>> back;
    auto run_back = [&] {
        try {
            back.emplace(read_back(following, key, check));
        } catch (const std::exception&) {
            // An exception escaping the thread would end the program, so it becomes an I/O error
            // here.
            back.emplace(Err{CryptoError::io(IoError::other("relecture interrompue"))});
        }
    };
    // Reading back while the file is written hides most of the read-back's
    // decryption behind the encryption and the disk.
    std::thread reader;
    try {
        reader = std::thread(run_back);
    } catch (const std::system_error&) {
        // No thread to be had: the read-back follows the writing.
    }
    auto written = write_temp(sink.value(), progress, key, meta, fill);
    // This must come before the join: without it, a reader waiting for more bytes after a failed
    // write would never wake.
    progress.finish(written.ok());
    // Without a thread, the read-back runs only after a successful write, when every byte has been
    // announced.
    if (reader.joinable())
        reader.join();
    else if (written)
        run_back();
    if (!written) return Err{std::move(written).error()};
    // A failed read-back keeps its own error; a digest different from the writer's is a verify
    // error.
    if (!back || !*back) return Err{back ? std::move(*back).error() : CryptoError::verify()};
    if (back->value().digest != written.value()) return Err{CryptoError::verify()};
    return std::move(*back).value();
}

Result<Digest32, CryptoError> verify_protected_file(const fs::path& path, const Key32& key) {
    // Reads a whole blob back and returns the digest of its plaintext.
    auto back = read_back_file(path, key, whole_plaintext);
    if (!back) return Err{std::move(back).error()};
    return back.value().digest;
}

CryptoStatus verify_and_place(const fs::path& tmp, const fs::path& blob, const Key32& key, const Digest32& written,
                              const fs::path& source, const FileStamp& stamp, const ReadBackCheck& check) {
    auto fail = [&](CryptoError e) {
        remove_quietly(tmp);
        return Err{std::move(e)};
    };
    // With no check given, the plaintext is drained and only the digest is compared.
    auto back = read_back_file(tmp, key, check ? check : ReadBackCheck(whole_plaintext));
    if (!back) return fail(std::move(back).error());
    // A source changed since it was read is not what the blob holds.
    if (back.value().digest != written || !still_the_version_read(source, stamp)) return fail(CryptoError::verify());
    return place_blob(tmp, blob);
}

CryptoStatus place_blob(const fs::path& tmp, const fs::path& blob) {
    auto fail = [&](CryptoError e) {
        remove_quietly(tmp);
        return Err{std::move(e)};
    };
    // A taken name, a link included, is refused before the rename; rename_no_replace still refuses
    // one taken in between, with the same error.
    if (exists_followed(blob)) return fail(blob_exists_error(blob, false));
    if (auto r = rename_no_replace(tmp, blob); !r) {
        if (r.error().os_code() == EEXIST) return fail(blob_exists_error(blob, false));
        return fail(crypto::map_io_error(std::move(r).error()));
    }
    return std::monostate{};
}

Result<RegularFile, CryptoError> open_regular_file(const fs::path& path, std::size_t buffer) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return io_failure(IoError::from_errno(errno));
    if (S_ISLNK(st.st_mode)) return Err{CryptoError::other(kLinkText)};
    // A folder answers EISDIR as an I/O error, while links and special files get their own texts.
    if (S_ISDIR(st.st_mode)) return io_failure(IoError::from_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return Err{CryptoError::other(kSpecialFileText)};
    int fd;
    // O_NONBLOCK keeps open from hanging on a FIFO swapped in after lstat; O_NOFOLLOW makes a
    // swapped-in link fail with ELOOP, which is reported as a link.
    do fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP) return Err{CryptoError::other(kLinkText)};
        return io_failure(IoError::from_errno(errno));
    }
    crypto::FileSource file(fd, buffer);
    struct stat opened;
    if (::fstat(fd, &opened) != 0) return io_failure(IoError::from_errno(errno));
    // The type is checked again on the descriptor actually read; once it is confirmed regular,
    // blocking reads are restored.
    if (!S_ISREG(opened.st_mode)) return Err{CryptoError::other(kSpecialFileText)};
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return RegularFile{std::move(file), opened};
}

Result<Stored, CryptoError> protect_file(const ProtectInput& in) {
    const fs::path source = without_trailing_separators(in.source);
    // "/" or an empty path has no last name to store.
    if (!source.has_filename()) return Err{CryptoError::meta()};
    auto opened = open_regular_file(source, kCopyPiece);
    if (!opened) return Err{std::move(opened).error()};
    // Metadata and stamp come from the opened descriptor's stat, so they describe the file
    // actually read.
    const Metadata meta = describe(source, crypto::ItemKind::File, in.clock, opened.value().st);
    const FileStamp stamp = FileStamp::of(opened.value().st);
    // A taken blob name is refused before any work; place_blob checks again before the rename.
    if (exists_followed(in.blob)) return Err{blob_exists_error(in.blob, true)};

    const fs::path tmp = blob_temp_path(in.blob);
    auto copy = [&](ByteSink& out) -> CryptoStatus {
        // The progress total is the size at open; reports are capped at it if the file grows.
        ProgressReader reader(opened.value().file, meta.size, in.progress);
        std::vector<std::uint8_t> buf(kCopyPiece);
        if (auto r = crypto::copy_stream(reader, out, buf); !r) return io_failure(std::move(r).error());
        return std::monostate{};
    };
    auto written = write_and_read_back(tmp, in.session_key, meta, copy, whole_plaintext);
    // A source changed since it was read is not what the blob holds.
    if (written && !still_the_version_read(source, stamp)) written = Err{CryptoError::verify()};
    if (!written) {
        // On any failure the temporary is removed and the blob name is left untouched.
        remove_quietly(tmp);
        return Err{std::move(written).error()};
    }
    if (auto r = place_blob(tmp, in.blob); !r) return Err{std::move(r).error()};
    // The stamp is kept for wipe_file_source; a file has no archive entries.
    return Stored{meta, source, stamp, {}, 0};
}

Result<Stored, CryptoError> protect_folder(const ProtectInput& in) {
    const fs::path source = without_trailing_separators(in.source);
    struct stat st;
    // stat follows links, so a link to a folder is described by that folder's stat.
    if (::stat(source.c_str(), &st) != 0) return io_failure(IoError::from_errno(errno));
    if (!source.has_filename()) return Err{CryptoError::meta()};
    Metadata meta = describe(source, crypto::ItemKind::Folder, in.clock, st);
    // Files and bytes are counted before packing: the byte count sets the progress total and the
    // file count is checked against the read-back.
    auto count = count_folder_files(source);
    if (!count) return io_failure(std::move(count).error());
    meta.size = count.value().bytes;
    meta.file_count = count.value().files;
    if (exists_followed(in.blob)) return Err{blob_exists_error(in.blob, true)};

    const fs::path tmp = blob_temp_path(in.blob);
    PackReport packed;
    auto pack = [&](ByteSink& out) -> CryptoStatus {
        auto r = pack_folder(PackInput{source, in.recovery_digests, in.progress, count.value().bytes}, out);
        if (!r) return Err{std::move(r).error()};
        // Set on this thread while write_and_read_back runs, and read only after it returns.
        packed = std::move(r).value();
        return std::monostate{};
    };
    // The read-back checks that every entry can be restored and counts the
    // archive's files: as many as were counted before packing.
    auto written = write_and_read_back(tmp, in.session_key, meta, pack,
                                       [](ByteSource& plain) { return read_back_archive(plain); });
    // A read-back count different from the count made before packing fails, including for a folder
    // changed while it was packed.
    if (written && written.value().checked != count.value().files) written = Err{CryptoError::verify()};
    if (!written) {
        remove_quietly(tmp);
        return Err{std::move(written).error()};
    }
    if (auto r = place_blob(tmp, in.blob); !r) return Err{std::move(r).error()};
    // Entries and left_out are carried to wipe_source.
    return Stored{std::move(meta), source, {}, std::move(packed.entries), packed.left_out};
}

SourceWipe wipe_file_source(const fs::path& source, const FileStamp& stamp) {
    SourceWipe out;
    auto r = wipe_file_if_unchanged(source, stamp);
    if (!r) {
        // A wipe error leaves the source in place and records the stage it reached.
        out.failed = 1;
        out.stage = r.error().stage;
        out.error = std::move(r).error().error;
        out.source_left = true;
    } else if (r.value() == FileWipe::Changed) {
        out.changed = 1;
        out.source_left = true;
    } else if (r.value() == FileWipe::Unlinked) {
        // FileWipe::Unlinked is counted in linked.
        out.linked = 1;
    }
    return out;
}

SourceWipe wipe_source(const Stored& stored) {
    if (stored.meta.kind == crypto::ItemKind::File) return wipe_file_source(stored.source, stored.stamp);
    // A folder's wipe covers the archived entries; source_left is set whenever the folder was not
    // removed entirely.
    auto w = wipe_archived(stored.entries);
    SourceWipe out;
    out.folder = true;
    out.failed = w.failed_files;
    out.stage = w.furthest;
    out.error = std::move(w.first_error);
    out.linked = w.linked_files;
    out.changed = w.changed_files;
    out.left_out = stored.left_out;
    out.source_left = !w.removed_entirely;
    return out;
}

void remove_stale_blob_temps(const fs::path& blobs_dir) {
    std::error_code ec;
    // The walk stops at the first directory error and leaves the rest.
    for (fs::directory_iterator it(blobs_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        struct stat st;
        // Because of lstat and S_ISREG, only regular files named like a temporary are removed,
        // never a link or a folder.
        if (is_blob_temp_name(p.filename().native()) && ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            remove_quietly(p);
    }
}

}  // namespace qm::ops
