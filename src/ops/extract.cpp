#include "ops/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "crypto/protected_file.hpp"
#include "ops/archive.hpp"
#include "ops/names.hpp"
#include "ops/progress.hpp"
#include "ops/walk.hpp"

namespace qm::ops {
namespace fs = std::filesystem;
using crypto::CryptoError;

namespace {

constexpr std::size_t kBuffer = 1 << 20;

Err<CryptoError> io_failure(IoError e) { return Err{crypto::map_io_error(std::move(e))}; }

Result<fs::path, CryptoError> extract_file(crypto::DecryptReader& reader, const fs::path& staging,
                                           const fs::path& dest, const std::string& name) {
    auto sink = crypto::FileSink::create(staging, crypto::FileSink::Create::Exclusive, 0666, kBuffer);
    if (!sink) return io_failure(std::move(sink).error());
    std::vector<std::uint8_t> buf(kBuffer);
    if (auto r = crypto::copy_stream(reader, sink.value(), buf); !r) return io_failure(std::move(r).error());
    if (auto r = sink.value().sync(); !r) return io_failure(std::move(r).error());
    if (auto r = sink.value().close(); !r) return io_failure(std::move(r).error());
    auto moved = move_to_free_name(staging, dest, name);
    if (!moved) return io_failure(std::move(moved).error());
    return moved.value();
}

// Moving a folder to another parent rewrites its ".." entry, which needs the
// owner-write bit and touches its time: both are put back afterwards.
Result<fs::path, IoError> move_folder(const fs::path& from, const fs::path& dest, const std::string& name) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return Err{IoError::from_errno(errno)};
    bool read_only = !(st.st_mode & S_IWUSR);
    if (read_only) ::chmod(from.c_str(), (st.st_mode & 07777) | S_IWUSR);
    auto moved = move_to_free_name(from, dest, name);
    const fs::path& now = moved ? moved.value() : from;
    if (read_only) ::chmod(now.c_str(), st.st_mode & 07777);
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, now.c_str(), ts, AT_SYMLINK_NOFOLLOW);
    return moved;
}

Result<fs::path, CryptoError> extract_folder(crypto::DecryptReader& reader, const fs::path& staging,
                                             const fs::path& dest, const std::string& name) {
    if (::mkdir(staging.c_str(), 0700) != 0) return io_failure(IoError::from_errno(errno));
    if (auto r = extract_archive(reader, staging); !r) return Err{std::move(r).error()};
    fs::path result = staging;
    struct stat st;
    if (::lstat((staging / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) result = staging / name;
    auto moved = move_folder(result, dest, name);
    if (!moved) return io_failure(std::move(moved).error());
    if (result != staging) remove_tree(staging);
    return moved.value();
}

}  // namespace

Result<fs::path, CryptoError> extract_item(const fs::path& protected_file, const Key32& key, const fs::path& dest,
                                           const ProgressFn& progress) {
    struct stat st;
    if (::stat(protected_file.c_str(), &st) != 0) return io_failure(IoError::from_errno(errno));
    auto file = crypto::FileSource::open(protected_file, kBuffer);
    if (!file) return io_failure(std::move(file).error());
    ProgressReader counted(file.value(), static_cast<std::uint64_t>(st.st_size), progress);
    auto header = crypto::read_header_buffered(counted, key, crypto::FILE_BINDING);
    if (!header) return Err{std::move(header).error()};
    const std::string name = safe_name(header.value().metadata.name);
    const bool folder = header.value().metadata.kind == ItemKind::Folder;

    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return io_failure(IoError::from(ec));
    const fs::path staging = dest / (std::string(kStagingPrefix) + crypto::random_hex(6));
    crypto::DecryptReader reader(std::move(header).value(), counted);
    auto out = folder ? extract_folder(reader, staging, dest, name) : extract_file(reader, staging, dest, name);
    if (!out) remove_tree(staging);
    return out;
}

}  // namespace qm::ops
