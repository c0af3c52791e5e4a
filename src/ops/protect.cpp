#include "ops/protect.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

Result<Metadata, CryptoError> describe(const fs::path& source, ItemKind kind, const platform::Clock& clock,
                                       struct stat& st) {
    if (::stat(source.c_str(), &st) != 0) return io_failure(IoError::from_errno(errno));
    if (!source.has_filename()) return Err{CryptoError::meta()};
    Metadata m;
    m.name = lossy_utf8(source.filename().native());
    m.kind = kind;
    m.size = static_cast<std::uint64_t>(st.st_size);
    m.modified = modified_time(st.st_mtim.tv_sec);
    m.protected_at = std::max<std::int64_t>(0, clock.now_unix());
    m.file_count = 1;
    return m;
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

CryptoStatus verify_and_place(const fs::path& tmp, const fs::path& blob, const Key32& key, const Digest32& written) {
    auto fail = [&](CryptoError e) {
        remove_quietly(tmp);
        return Err{std::move(e)};
    };
    auto digest = verify_protected_file(tmp, key);
    if (!digest) return fail(std::move(digest).error());
    if (digest.value() != written) return fail(CryptoError::verify());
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

Result<Protected, CryptoError> protect_file(const ProtectInput& in) {
    const fs::path source = without_trailing_separators(in.source);
    struct stat st;
    auto meta = describe(source, ItemKind::File, in.clock, st);
    if (!meta) return Err{std::move(meta).error()};
    const FileStamp stamp = FileStamp::of(st);
    if (exists_followed(in.blob)) return Err{blob_exists_error(in.blob, true)};

    const fs::path tmp = blob_temp_path(in.blob);
    auto written = write_protected_temp(tmp, in.session_key, meta.value(), [&](ByteSink& out) -> CryptoStatus {
        auto file = crypto::FileSource::open(source, kCopyPiece);
        if (!file) return io_failure(std::move(file).error());
        ProgressReader reader(file.value(), meta.value().size, in.progress);
        std::vector<std::uint8_t> buf(kCopyPiece);
        if (auto r = crypto::copy_stream(reader, out, buf); !r) return io_failure(std::move(r).error());
        return std::monostate{};
    });
    if (!written) {
        remove_quietly(tmp);
        return Err{std::move(written).error()};
    }
    if (auto r = verify_and_place(tmp, in.blob, in.session_key, written.value()); !r) return Err{std::move(r).error()};

    Protected out{std::move(meta).value(), std::nullopt, false};
    auto wiped = wipe_file_if_unchanged(source, stamp);
    if (!wiped) {
        out.wipe_error = crypto::map_io_error(std::move(wiped).error());
    } else if (!wiped.value()) {
        // Changed after it was read: the blob does not hold what would be wiped.
        remove_quietly(in.blob);
        return Err{CryptoError::verify()};
    }
    return out;
}

Result<Protected, CryptoError> protect_folder(const ProtectInput& in) {
    const fs::path source = without_trailing_separators(in.source);
    struct stat st;
    auto meta = describe(source, ItemKind::Folder, in.clock, st);
    if (!meta) return Err{std::move(meta).error()};
    auto count = count_folder_files(source);
    if (!count) return io_failure(std::move(count).error());
    meta.value().size = count.value().bytes;
    meta.value().file_count = count.value().files;
    if (exists_followed(in.blob)) return Err{blob_exists_error(in.blob, true)};

    const fs::path tmp = blob_temp_path(in.blob);
    PackReport packed;
    auto written = write_protected_temp(tmp, in.session_key, meta.value(), [&](ByteSink& out) -> CryptoStatus {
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

    Protected out{std::move(meta).value(), std::nullopt, false};
    auto wiped = wipe_archived(packed.entries);
    if (!wiped)
        out.wipe_error = crypto::map_io_error(std::move(wiped).error());
    else
        out.source_left = !wiped.value().removed_entirely;
    return out;
}

}  // namespace qm::ops
