/*
 * Turns one file or one folder into an encrypted blob of the store, and later wipes the source.
 * protect_file opens the source through open_regular_file and keeps its stamp, while
 * protect_folder counts the folder's files first. Both refuse a blob name already taken and write
 * into a temporary sibling through write_and_read_back. They check the result, unlink the
 * temporary on failure, and only then place the blob. The Stored they answer carries what
 * wipe_source needs, and wipe_source folds the wipe's outcome into SourceWipe counters.
 */
#include "items/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "items/blob.hpp"
#include "ops/archive.hpp"
#include "ops/names.hpp"
#include "ops/progress.hpp"
#include "ops/walk.hpp"

namespace qm::items {
namespace fs = std::filesystem;
using crypto::CryptoError;
using crypto::IoError;
using crypto::Metadata;

namespace {

// Unix seconds of a modification time, absent before 1970.
std::optional<std::int64_t> modified_time(std::int64_t mtime_sec) {
    // A negative second count, an mtime before 1970, yields no date instead of a negative one.
    if (mtime_sec < 0) return std::nullopt;
    return mtime_sec;
}

Metadata describe(const fs::path& source, crypto::ItemKind kind, const platform::Clock& clock, const struct stat& st) {
    Metadata m;
    m.name = ops::lossy_utf8(source.filename().native());
    m.kind = kind;
    m.size = static_cast<std::uint64_t>(st.st_size);
    m.modified = modified_time(st.st_mtim.tv_sec);
    // Clamped so a clock set before 1970 still gives 0, never a negative protection time.
    m.protected_at = std::max<std::int64_t>(0, clock.now_unix());
    // protect_folder overwrites both size and file_count with its own count.
    m.file_count = 1;
    return m;
}

// "Docs/" and "Docs/." name the folder Docs, as "Docs" does.
fs::path without_trailing_separators(const fs::path& p) {
    return fs::path(std::string(ops::without_final_separators(p.native())));
}

// The item is named after the last name of its path: "…/sub/.." has none.
bool has_final_name(const fs::path& p) { return !ops::final_name(p.native()).empty(); }

}  // namespace

Result<RegularFile, CryptoError> open_regular_file(const fs::path& path, std::size_t buffer) {
    struct stat st;
    // lstat, not stat, so a link is seen as a link rather than as its target.
    if (::lstat(path.c_str(), &st) != 0) return io_failure(IoError::from_errno(errno));
    if (S_ISLNK(st.st_mode)) return Err{CryptoError::other(kLinkText)};
    if (S_ISDIR(st.st_mode)) return io_failure(IoError::from_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return Err{CryptoError::other(kSpecialFileText)};
    int fd;
    // If the path became a link after lstat, O_NOFOLLOW makes open fail with ELOOP. O_NONBLOCK
    // keeps open from waiting for a FIFO writer. Only EINTR is retried.
    do fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP) return Err{CryptoError::other(kLinkText)};
        return io_failure(IoError::from_errno(errno));
    }
    crypto::FileSource file(fd, buffer);
    struct stat opened;
    if (::fstat(fd, &opened) != 0) return io_failure(IoError::from_errno(errno));
    // The descriptor is checked again, so a path swapped for a FIFO or device after lstat is still
    // refused.
    if (!S_ISREG(opened.st_mode)) return Err{CryptoError::other(kSpecialFileText)};
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return RegularFile{std::move(file), opened};
}

Result<Stored, CryptoError> protect_file(const ProtectInput& in) {
    // Kept as given: under "f.txt/" or "f.txt/." the system finds no file
    // (ENOTDIR), only a folder.
    const fs::path& source = in.source;
    // A path like "…/sub/.." is refused as a metadata error before anything is opened.
    if (!has_final_name(source)) return Err{CryptoError::meta()};
    auto opened = open_regular_file(source, kCopyPiece);
    if (!opened) return Err{std::move(opened).error()};
    const Metadata meta = describe(source, crypto::ItemKind::File, in.clock, opened.value().st);
    // The stamp comes from the opened file's stat and is compared after writing.
    const FileStamp stamp = FileStamp::of(opened.value().st);
    // Checked before writing so an existing blob is never overwritten.
    if (blob_taken(in.blob)) return Err{blob_exists_error(in.blob, true)};

    const fs::path tmp = blob_temp_path(in.blob);
    auto copy = [&](ByteSink& out) -> CryptoStatus {
        // Progress is reported against meta.size, the size seen when the file was opened.
        ops::ProgressReader reader(opened.value().file, meta.size, in.progress);
        std::vector<std::uint8_t> buf(kCopyPiece);
        if (auto r = crypto::copy_stream(reader, out, buf); !r) return io_failure(std::move(r).error());
        return std::monostate{};
    };
    auto written = write_and_read_back(tmp, in.session_key, meta, copy);
    // A source changed since it was read is not what the blob holds.
    if (written && !still_the_version_read(source, stamp)) written = Err{CryptoError::verify()};
    if (!written) {
        ::unlink(tmp.c_str());
        return Err{std::move(written).error()};
    }
    // Only a temporary that was written, read back and matched to the stamp reaches this point.
    if (auto r = place_blob(tmp, in.blob); !r) return Err{std::move(r).error()};
    // A file's Stored has no archive entries and nothing left out.
    return Stored{meta, source, stamp, {}, 0};
}

Result<Stored, CryptoError> protect_folder(const ProtectInput& in) {
    // Separators are stripped before stat and naming, so "Docs/" is stored and archived as "Docs".
    const fs::path source = without_trailing_separators(in.source);
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) return io_failure(IoError::from_errno(errno));
    // The name is checked after stat, so a missing path answers its I/O error first.
    if (!has_final_name(source)) return Err{CryptoError::meta()};
    Metadata meta = describe(source, crypto::ItemKind::Folder, in.clock, st);
    // The byte total also serves as the progress total while packing.
    auto count = ops::count_folder_files(source);
    if (!count) return io_failure(std::move(count).error());
    meta.size = count.value().bytes;
    meta.file_count = count.value().files;
    if (blob_taken(in.blob)) return Err{blob_exists_error(in.blob, true)};

    const fs::path tmp = blob_temp_path(in.blob);
    ops::PackReport packed;
    auto pack = [&](ByteSink& out) -> CryptoStatus {
        // The recovery digests let the packer refuse recovery documents found inside the folder.
        auto r = ops::pack_folder(ops::PackInput{source, in.recovery_digests, in.progress, count.value().bytes}, out);
        if (!r) return Err{std::move(r).error()};
        // The pack report is kept for Stored's entries and left_out count.
        packed = std::move(r).value();
        return std::monostate{};
    };
    // The read-back checks that every entry can be restored and counts the
    // archive's files: as many as were counted before packing.
    auto written = write_and_read_back(tmp, in.session_key, meta, pack,
                                       [](ByteSource& plain) { return ops::read_back_archive(plain); });
    // For example, 12 files counted but 11 read back turns success into Verify, and the temporary
    // is unlinked.
    if (written && written.value().checked != count.value().files) written = Err{CryptoError::verify()};
    if (!written) {
        ::unlink(tmp.c_str());
        return Err{std::move(written).error()};
    }
    if (auto r = place_blob(tmp, in.blob); !r) return Err{std::move(r).error()};
    // No stamp for a folder; the wipe works from the archived entries instead.
    return Stored{std::move(meta), source, {}, std::move(packed.entries), packed.left_out};
}

SourceWipe wipe_file_source(const fs::path& source, const FileStamp& stamp) {
    SourceWipe out;
    auto r = ops::wipe_file_if_unchanged(source, stamp);
    // A failure records one failed file, how far it got and its error. Changed, Rewritten and
    // Replaced each leave the source. Any other outcome leaves every counter at zero.
    if (!r) {
        out.failed = 1;
        out.stage = r.error().stage;
        out.error = std::move(r).error().error;
        out.source_left = true;
    } else if (r.value() == ops::FileWipe::Changed) {
        out.changed = 1;
        out.source_left = true;
    } else if (r.value() == ops::FileWipe::Rewritten) {
        out.rewritten = 1;
        out.source_left = true;
    } else if (r.value() == ops::FileWipe::Replaced) {
        out.replaced = 1;
        out.source_left = true;
    } else if (r.value() == ops::FileWipe::Unlinked) {
        // This name is gone, so source_left stays false even though other names still reach the
        // data.
        out.linked = 1;
    }
    return out;
}

SourceWipe wipe_source(const Stored& stored) {
    if (stored.meta.kind == crypto::ItemKind::File) return wipe_file_source(stored.source, stored.stamp);
    // Wipes the entries recorded at pack time, not a fresh walk of the folder.
    auto w = ops::wipe_archived(stored.entries);
    SourceWipe out;
    out.folder = true;
    out.failed = w.failed_files;
    out.stage = w.furthest;
    out.error = std::move(w.first_error);
    out.linked = w.linked_files;
    out.changed = w.changed_files;
    out.rewritten = w.rewritten_files;
    out.replaced = w.replaced_files;
    out.left_out = stored.left_out;
    // The folder counts as left unless the wipe removed it entirely.
    out.source_left = !w.removed_entirely;
    return out;
}

}  // namespace qm::items
