#include "ops/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/test_point.hpp"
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

Result<fs::path, CryptoError> extract_file(ByteSource& reader, const fs::path& staging,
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

// The single folder at the top of an unpacked archive, when that is all it
// holds: the item itself, whose content then lands directly in the target.
std::optional<std::string> single_top_folder(const fs::path& staging) {
    std::optional<std::string> top;
    std::error_code ec;
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
        if (top || !it->is_directory(ec) || it->is_symlink(ec)) return std::nullopt;
        top = it->path().filename().native();
    }
    if (ec) return std::nullopt;
    return top;
}

Result<fs::path, CryptoError> extract_folder(ByteSource& reader, const fs::path& staging, const fs::path& dest,
                                             const std::string& item_name, const std::function<void()>& on_read) {
    if (::mkdir(staging.c_str(), 0700) != 0) return io_failure(IoError::from_errno(errno));
    if (auto r = extract_archive(reader, staging, on_read); !r) return Err{std::move(r).error()};
    fs::path result = staging;
    std::string name = safe_name(item_name);
    if (auto top = single_top_folder(staging)) {
        result = staging / *top;
        // The archived name byte for byte, where the index shows it lossily.
        if (lossy_utf8(*top) == item_name) name = *top;
    }
    auto moved = move_folder(result, dest, name);
    if (!moved) return io_failure(std::move(moved).error());
    if (result != staging) remove_tree(staging);
    return moved.value();
}

bool is_staging_name(std::string_view name) {
    const std::string_view prefix = kStagingPrefix;
    if (name.size() != prefix.size() + 12 || !name.starts_with(prefix)) return false;
    for (char c : name.substr(prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Staging names of the extractions running in this process: a sweep of the
// same folder must leave them alone.
std::mutex live_mutex;
std::set<std::string> live_names;

class LiveStaging {
public:
    explicit LiveStaging(std::string name) : name_(std::move(name)) {
        std::lock_guard lock(live_mutex);
        live_names.insert(name_);
    }
    ~LiveStaging() {
        std::lock_guard lock(live_mutex);
        live_names.erase(name_);
    }
    const std::string& name() const { return name_; }
    LiveStaging(const LiveStaging&) = delete;
    LiveStaging& operator=(const LiveStaging&) = delete;

private:
    std::string name_;
};

// Staging files and folders left in `dest` by an extraction that never
// ended (the program was killed): decrypted copies of items still in the
// vault, or already restored. Only ours: another user's may still be running.
void sweep_stale_staging(const fs::path& dest) {
    std::error_code ec;
    for (fs::directory_iterator it(dest, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (!is_staging_name(name)) continue;
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        std::lock_guard lock(live_mutex);
        if (live_names.count(name)) continue;
        if (S_ISDIR(st.st_mode))
            remove_tree(it->path());
        else
            ::unlink(it->path().c_str());
    }
}

// Progress counted where the protected file is read, on the decrypting
// thread, and told on the calling thread as the extraction reads on.
class ProgressRelay {
public:
    explicit ProgressRelay(const ProgressFn& to) : to_(to) {}
    ProgressFn sender() {
        if (!to_) return nullptr;
        return [this](std::uint64_t done, std::uint64_t total) {
            std::lock_guard lock(m_);
            waiting_.emplace_back(done, total);
        };
    }
    // Tells what was counted so far, in order.
    void deliver() {
        if (!to_) return;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> now;
        {
            std::lock_guard lock(m_);
            now.swap(waiting_);
        }
        for (auto [done, total] : now) to_(done, total);
    }

private:
    const ProgressFn& to_;
    std::mutex m_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> waiting_;
};

// For a file, what the calling thread reads.
class Delivering final : public ByteSource {
public:
    Delivering(ByteSource& in, ProgressRelay& relay) : in_(in), relay_(relay) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        relay_.deliver();
        return in_.read(out);
    }

private:
    ByteSource& in_;
    ProgressRelay& relay_;
};

// The protected file opened for reading. A FIFO or a device in its place
// would block or never end: only a regular file is read.
Result<crypto::FileSource, CryptoError> open_protected(const fs::path& path, struct stat& st) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return io_failure(IoError::from_errno(errno));
    crypto::FileSource file(fd, kBuffer);
    if (::fstat(fd, &st) != 0) return io_failure(IoError::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return io_failure(IoError::other("pas un fichier ordinaire"));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
}

// The extracted item made durable where it landed in `dest`. A file's
// content is already flushed and only its new name needs the folder flushed;
// a tree, or folders just created for the destination, go with one flush of
// their file system, which costs far less than one per file and covers every
// file, folder and name in it.
IoStatus make_durable(const fs::path& dest, bool whole_file_system) {
    const int fd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return io_err(errno);
    const int r = whole_file_system ? ::syncfs(fd) : ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (r != 0) return io_err(err);
    return {};
}

// The copy is complete under its name but the disk did not confirm it: it
// stays where it is (the user may want it) and so does the item, which is
// the copy known to be whole; the answer says both, so that a restore
// tried again is not taken for the first.
std::string not_on_disk_text(const fs::path& copy, const IoError& e) {
    return "La copie restaurée « " + path_text(copy) + " » n'a pas pu être confirmée sur le disque (" + e.text() +
           ") : elle reste à son emplacement, peut-être incomplète après une coupure de courant, et l'élément reste "
           "aussi dans le coffre (le restaurer à nouveau en ferait une seconde copie).";
}

}  // namespace

Result<fs::path, CryptoError> extract_item(const fs::path& protected_file, const Key32& key, const fs::path& dest,
                                           const ProgressFn& progress, Landing landing) {
    struct stat st;
    auto file = open_protected(protected_file, st);
    if (!file) return Err{std::move(file).error()};
    ProgressRelay relay(progress);
    ProgressReader counted(file.value(), static_cast<std::uint64_t>(st.st_size), relay.sender());
    auto header = crypto::read_header(counted, key, crypto::FILE_BINDING);
    if (!header) return Err{std::move(header).error()};
    const std::string name = header.value().metadata.name;
    const bool folder = header.value().metadata.kind == crypto::ItemKind::Folder;

    std::error_code ec;
    const bool created = fs::create_directories(dest, ec);
    if (ec) return io_failure(IoError::from(ec));
    sweep_stale_staging(dest);
    const LiveStaging live(std::string(kStagingPrefix) + crypto::random_hex(6));
    const fs::path staging = dest / live.name();
    crypto::DecryptReader reader(std::move(header).value(), counted);
    // Decryption on a thread of its own, ahead of decompressing and unpacking.
    ReadAhead decrypted(reader);
    Result<fs::path, CryptoError> out = fs::path();
    if (folder) {
        out = extract_folder(decrypted, staging, dest, name, [&relay] { relay.deliver(); });
    } else {
        Delivering plain(decrypted, relay);
        out = extract_file(plain, staging, dest, safe_name(name));
    }
    relay.deliver();
    if (!out) {
        remove_tree(staging);
        return out;
    }
    test_point::reach("extract.landed");
    if (landing == Landing::Durable)
        if (auto r = make_durable(dest, folder || created); !r)
            return Err{CryptoError::other(not_on_disk_text(out.value(), r.error()))};
    return out;
}

}  // namespace qm::ops
