#include "ops/protect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/test_point.hpp"
#include "crypto/protected_file.hpp"
#include "ops/archive.hpp"
#include "ops/names.hpp"
#include "ops/progress.hpp"
#include "ops/walk.hpp"
#include "ops/wipe.hpp"

namespace qm::ops {
namespace fs = std::filesystem;
using crypto::CryptoError;
using crypto::Digest32;
using crypto::Metadata;

namespace {

constexpr std::size_t kCopyPiece = 1 << 20;

Err<CryptoError> io_failure(IoError e) { return Err{crypto::map_io_error(std::move(e))}; }

bool exists_followed(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

void remove_quietly(const fs::path& p) { ::unlink(p.c_str()); }

// Feeds everything read through it to a SHA-256.
class HashingSource final : public ByteSource {
public:
    explicit HashingSource(ByteSource& in) : in_(in) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        auto n = in_.read(out);
        if (n && n.value() > 0) sha_.update(out.first(n.value()));
        return n;
    }
    Digest32 digest() { return sha_.finish(); }

private:
    ByteSource& in_;
    crypto::Sha256 sha_;
};

struct Opened {
    crypto::FileSource file;
    crypto::FileHeader header;
};

Result<Opened, CryptoError> open_protected(const fs::path& path, const Key32& key, std::size_t buffer) {
    auto file = crypto::FileSource::open(path, buffer);
    if (!file) return io_failure(std::move(file).error());
    auto header = crypto::read_header(file.value(), key, crypto::FILE_BINDING);
    if (!header) return Err{std::move(header).error()};
    return Opened{std::move(file).value(), std::move(header).value()};
}

Metadata describe(const fs::path& source, ItemKind kind, const platform::Clock& clock, const struct stat& st) {
    Metadata m;
    m.name = lossy_utf8(source.filename().native());
    m.kind = kind;
    m.size = static_cast<std::uint64_t>(st.st_size);
    m.modified = modified_time(st.st_mtim.tv_sec);
    m.protected_at = std::max<std::int64_t>(0, clock.now_unix());
    m.file_count = 1;
    return m;
}

bool still_the_version_read(const fs::path& source, const FileStamp& stamp) {
    struct stat st;
    return ::lstat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode) && FileStamp::of(st) == stamp;
}

bool is_hex(std::string_view s) {
    return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "." + 36-character blob id + ".bin." + 12 hex digits + ".tmp"
bool is_blob_temp_name(std::string_view n) {
    constexpr std::size_t kId = 36, kHex = 12;
    if (n.size() != 1 + kId + 5 + kHex + 4 || n[0] != '.' || !n.ends_with(".tmp")) return false;
    return n.substr(1 + kId, 5) == ".bin." && is_hex(n.substr(1 + kId + 5, kHex));
}

// "Docs/" names the folder Docs, as "Docs" does.
fs::path without_trailing_separators(const fs::path& p) {
    std::string s = p.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

fs::path blob_temp_path(const fs::path& blob) {
    return blob.parent_path() / ("." + blob.filename().string() + "." + crypto::random_hex(6) + ".tmp");
}

std::optional<std::int64_t> modified_time(std::int64_t mtime_sec) {
    if (mtime_sec < 0) return std::nullopt;
    return mtime_sec;
}

CryptoError blob_exists_error(const fs::path& blob, bool before) {
    return CryptoError::other(before ? "« " + blob.string() + " » existe déjà" : blob.string() + " existe déjà");
}

Result<Digest32, CryptoError> write_protected_temp(const fs::path& tmp, const Key32& key, const Metadata& meta,
                                                   const std::function<CryptoStatus(ByteSink&)>& fill) {
    auto sink = crypto::FileSink::create(tmp, crypto::FileSink::Create::Truncate, 0600);
    if (!sink) return io_failure(std::move(sink).error());
    auto writer = crypto::write_protected_header(sink.value(), key, meta);
    if (!writer) return Err{std::move(writer).error()};
    if (auto r = fill(writer.value()); !r) return Err{std::move(r).error()};
    auto digest = writer.value().finish();
    if (!digest) return io_failure(std::move(digest).error());
    if (auto r = sink.value().sync(); !r) return io_failure(std::move(r).error());
    if (auto r = sink.value().close(); !r) return io_failure(std::move(r).error());
    test_point::reach("protect.encrypted");
    return digest.value();
}

Result<Digest32, CryptoError> verify_protected_file(const fs::path& path, const Key32& key) {
    auto opened = open_protected(path, key, 1 << 20);
    if (!opened) return Err{std::move(opened).error()};
    crypto::DecryptReader reader(std::move(opened.value().header), opened.value().file);
    HashingSource hashed(reader);
    if (auto r = drain(hashed); !r) return io_failure(std::move(r).error());
    return hashed.digest();
}

CryptoStatus verify_and_place(const fs::path& tmp, const fs::path& blob, const Key32& key, const Digest32& written,
                              const fs::path& source, const FileStamp& stamp) {
    auto fail = [&](CryptoError e) {
        remove_quietly(tmp);
        return Err{std::move(e)};
    };
    auto digest = verify_protected_file(tmp, key);
    if (!digest) return fail(std::move(digest).error());
    // A source changed since it was read is not what the blob holds.
    if (digest.value() != written || !still_the_version_read(source, stamp)) return fail(CryptoError::verify());
    return place_blob(tmp, blob);
}

CryptoStatus place_blob(const fs::path& tmp, const fs::path& blob) {
    auto fail = [&](CryptoError e) {
        remove_quietly(tmp);
        return Err{std::move(e)};
    };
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
    if (S_ISDIR(st.st_mode)) return io_failure(IoError::from_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return Err{CryptoError::other(kSpecialFileText)};
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP) return Err{CryptoError::other(kLinkText)};
        return io_failure(IoError::from_errno(errno));
    }
    crypto::FileSource file(fd, buffer);
    struct stat opened;
    if (::fstat(fd, &opened) != 0) return io_failure(IoError::from_errno(errno));
    if (!S_ISREG(opened.st_mode)) return Err{CryptoError::other(kSpecialFileText)};
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return RegularFile{std::move(file), opened};
}

Result<Stored, CryptoError> protect_file(const ProtectInput& in) {
    const fs::path source = without_trailing_separators(in.source);
    if (!source.has_filename()) return Err{CryptoError::meta()};
    auto opened = open_regular_file(source, kCopyPiece);
    if (!opened) return Err{std::move(opened).error()};
    const Metadata meta = describe(source, ItemKind::File, in.clock, opened.value().st);
    const FileStamp stamp = FileStamp::of(opened.value().st);
    if (exists_followed(in.blob)) return Err{blob_exists_error(in.blob, true)};

    const fs::path tmp = blob_temp_path(in.blob);
    auto written = write_protected_temp(tmp, in.session_key, meta, [&](ByteSink& out) -> CryptoStatus {
        ProgressReader reader(opened.value().file, meta.size, in.progress);
        std::vector<std::uint8_t> buf(kCopyPiece);
        if (auto r = crypto::copy_stream(reader, out, buf); !r) return io_failure(std::move(r).error());
        return std::monostate{};
    });
    if (!written) {
        remove_quietly(tmp);
        return Err{std::move(written).error()};
    }
    if (auto r = verify_and_place(tmp, in.blob, in.session_key, written.value(), source, stamp); !r)
        return Err{std::move(r).error()};
    return Stored{meta, source, stamp, {}, 0};
}

Result<Stored, CryptoError> protect_folder(const ProtectInput& in) {
    const fs::path source = without_trailing_separators(in.source);
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) return io_failure(IoError::from_errno(errno));
    if (!source.has_filename()) return Err{CryptoError::meta()};
    Metadata meta = describe(source, ItemKind::Folder, in.clock, st);
    auto count = count_folder_files(source);
    if (!count) return io_failure(std::move(count).error());
    meta.size = count.value().bytes;
    meta.file_count = count.value().files;
    if (exists_followed(in.blob)) return Err{blob_exists_error(in.blob, true)};

    const fs::path tmp = blob_temp_path(in.blob);
    PackReport packed;
    auto written = write_protected_temp(tmp, in.session_key, meta, [&](ByteSink& out) -> CryptoStatus {
        auto r = pack_folder(PackInput{source, in.recovery_digests, in.progress, count.value().bytes}, out);
        if (!r) return Err{std::move(r).error()};
        packed = std::move(r).value();
        return std::monostate{};
    });
    auto fail = [&](CryptoError e) {
        remove_quietly(tmp);
        return Err{std::move(e)};
    };
    if (!written) return fail(std::move(written).error());

    // One read of the temporary checks the digest, that every entry can be
    // restored, and that the archive holds as many files as were counted.
    {
        auto opened = open_protected(tmp, in.session_key, 1 << 20);
        if (!opened) return fail(std::move(opened).error());
        crypto::DecryptReader reader(std::move(opened.value().header), opened.value().file);
        HashingSource hashed(reader);
        auto files = read_back_archive(hashed);
        if (!files) return fail(std::move(files).error());
        if (hashed.digest() != written.value() || files.value() != count.value().files)
            return fail(CryptoError::verify());
    }
    if (auto r = place_blob(tmp, in.blob); !r) return Err{std::move(r).error()};
    return Stored{std::move(meta), source, {}, std::move(packed.entries), packed.left_out};
}

SourceWipe wipe_file_source(const fs::path& source, const FileStamp& stamp) {
    SourceWipe out;
    auto r = wipe_file_if_unchanged(source, stamp);
    if (!r) {
        out.failed = 1;
        out.stage = r.error().stage;
        out.error = std::move(r).error().error;
        out.source_left = true;
    } else if (r.value() == FileWipe::Changed) {
        out.changed = 1;
        out.source_left = true;
    } else if (r.value() == FileWipe::Unlinked) {
        out.linked = 1;
    }
    return out;
}

SourceWipe wipe_source(const Stored& stored) {
    if (stored.meta.kind == ItemKind::File) return wipe_file_source(stored.source, stored.stamp);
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
    for (fs::directory_iterator it(blobs_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        struct stat st;
        if (is_blob_temp_name(p.filename().native()) && ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            remove_quietly(p);
    }
}

}  // namespace qm::ops
