#include "store/vault_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <utility>

#include "common/file.hpp"
#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"
#include "store/atomic.hpp"
#include "common/test_point.hpp"
#include "store/kept_file.hpp"
#include "store/lock_file.hpp"

namespace qm::store {
namespace fs = std::filesystem;
using crypto::IoError;

namespace {

CryptoError io_errno(int err) { return crypto::map_io_error(IoError::from_errno(err)); }

CryptoError damaged() { return CryptoError::other(std::string(kDamagedVaultText)); }

std::vector<std::uint8_t> random_file() {
    std::vector<std::uint8_t> buf(kVaultFileSize);
    platform::random_bytes(buf);
    return buf;
}

}  // namespace

fs::path vault_file_path(const fs::path& dir) { return dir / std::string(kVaultFileName); }

std::string region_label(std::string_view region, int half) {
    return fmt::format("quillmere:store:{}:{}", region, half);
}

std::string cfg_label(int half) { return region_label(kConfigRegion.name, half); }

bool vault_file_exists(const fs::path& dir) {
    std::error_code ec;
    const auto size = fs::file_size(vault_file_path(dir), ec);
    return !ec && size == kVaultFileSize;
}

Result<std::vector<std::uint8_t>, CryptoError> read_vault_file(const fs::path& dir) {
    auto bytes = read_bytes_capped(vault_file_path(dir), kVaultFileSize);
    if (!bytes) {
        const FileReadError& e = bytes.error();
        // Something other than a file of the right size in its place is as
        // damaged as a file of the wrong size; only the system's own errors
        // are reported as such.
        if (e.why == FileRefusal::NotRegular || e.why == FileRefusal::TooLarge) return Err(damaged());
        return Err(io_errno(e.os_error));
    }
    if (bytes->size() != kVaultFileSize) return Err(damaged());
    return std::move(bytes).value();
}

namespace {

std::int64_t ns_of(const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

bool vault_sized_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == kVaultFileSize;
}

FileIdentity identity_of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_mode, st.st_nlink, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

// The clock the file system stamps its changes with.
std::int64_t coarse_now_ns() {
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return ns_of(t);
}

// True when any change made from `since` on stamps a change time after
// `ctime_ns`. A time without nanoseconds comes from a file system that
// keeps whole seconds (or two), whose changes within them look alike.
bool stamped_before(std::int64_t ctime_ns, std::int64_t since_ns) {
    constexpr std::int64_t kSecond = 1'000'000'000;
    if (ctime_ns % kSecond == 0) return ctime_ns + 2 * kSecond <= since_ns - since_ns % kSecond;
    return ctime_ns < since_ns;
}

// One buffer of a whole file kept from a copy that is done with, for the
// next copy: 5 MB the system has just handed over cost a page fault per
// page on their first write, more than the read itself on a busy or
// virtual machine, and an unlock's journal entry and a listing after a
// write each read the whole file. It holds the file's bytes, which the
// disk holds too. Swapped atomically: no lock to order.
std::atomic<std::uint8_t*> spare_buffer{nullptr};

std::unique_ptr<std::uint8_t[]> file_sized_buffer() {
    if (std::uint8_t* kept = spare_buffer.exchange(nullptr)) return std::unique_ptr<std::uint8_t[]>(kept);
    return std::make_unique_for_overwrite<std::uint8_t[]>(kVaultFileSize);
}

void keep_buffer(std::unique_ptr<std::uint8_t[]> buffer) noexcept {
    std::uint8_t* expected = nullptr;
    if (buffer && spare_buffer.compare_exchange_strong(expected, buffer.get())) (void)buffer.release();
}

}  // namespace

VaultFileCopy::VaultFileCopy(VaultFileCopy&& o) noexcept
    : bytes_(std::move(o.bytes_)), filled_(std::exchange(o.filled_, false)), fd_(std::exchange(o.fd_, -1)),
      id_(o.id_), settled_(std::exchange(o.settled_, false)) {}

VaultFileCopy& VaultFileCopy::operator=(VaultFileCopy&& o) noexcept {
    if (this != &o) {
        forget();
        keep_buffer(std::move(bytes_));
        bytes_ = std::move(o.bytes_);
        filled_ = std::exchange(o.filled_, false);
        fd_ = std::exchange(o.fd_, -1);
        id_ = o.id_;
        settled_ = std::exchange(o.settled_, false);
    }
    return *this;
}

VaultFileCopy::~VaultFileCopy() {
    forget();
    keep_buffer(std::move(bytes_));
}

void VaultFileCopy::forget() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool VaultFileCopy::take_identity(int fd) {
    forget();
    settled_ = false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !vault_sized_file(st)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    id_ = identity_of(st);
    return true;
}

Result<std::optional<FileIdentity>, CryptoError> vault_name_identity(const fs::path& dir) {
    struct stat st {};
    if (::lstat(vault_file_path(dir).c_str(), &st) == 0) return std::optional<FileIdentity>{identity_of(st)};
    if (errno == ENOENT) return std::optional<FileIdentity>{};
    return Err(io_errno(errno));
}

std::optional<crypto::Digest32> vault_name_digest(const fs::path& dir) {
    const int fd = ::open(vault_file_path(dir).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Only a plain file, and none larger than a few vault files: a look at
    // a lock never reads without end.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > 4 * kVaultFileSize)
        return std::nullopt;
    crypto::Sha256 digest;
    constexpr std::size_t kPiece = 128 * 1024;
    const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, piece.get(), kPiece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > 4 * kVaultFileSize) return std::nullopt;
        digest.update({piece.get(), static_cast<std::size_t>(n)});
    }
    return digest.finish();
}

Result<VaultFileCopy, CryptoError> VaultFileCopy::open(const fs::path& dir) {
    const fs::path path = vault_file_path(dir);
    // Looked at before it is opened, as every file of the data folder: a
    // pipe or device in its place must not be opened at all.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Err(io_errno(errno));
    if (!vault_sized_file(st)) return Err(damaged());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Err(io_errno(errno));
    VaultFileCopy copy;
    // The times are those from before the read: a change during it makes
    // the copy out of date at once.
    if (!copy.take_identity(fd)) return Err(damaged());
    // Memory taken now, not while the file is read: an unlock reads it while
    // both key derivations map theirs, and a map waits for the other's pages.
    copy.bytes_ = file_sized_buffer();
    return copy;
}

Result<void, CryptoError> VaultFileCopy::read_range(std::size_t offset, std::span<std::uint8_t> out) const {
    if (fd_ < 0 || offset > kVaultFileSize || out.size() > kVaultFileSize - offset)
        return Err(CryptoError::other("plage hors du coffre"));
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err(io_errno(errno));
        // Shrunk since it was opened.
        if (n == 0) return Err(damaged());
        got += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void, CryptoError> VaultFileCopy::read_all() {
    if (fd_ < 0 || !bytes_) return Err(CryptoError::other("plage hors du coffre"));
    filled_ = false;
    if (auto r = read_range(0, {bytes_.get(), kVaultFileSize}); !r) return r;
    // Grown while it was read.
    std::uint8_t extra = 0;
    ssize_t n;
    do n = ::pread(fd_, &extra, 1, static_cast<off_t>(kVaultFileSize));
    while (n < 0 && errno == EINTR);
    if (n != 0) return Err(n < 0 ? io_errno(errno) : damaged());
    filled_ = true;
    return {};
}

Result<VaultFileCopy, CryptoError> VaultFileCopy::read(const fs::path& dir) {
    auto copy = open(dir);
    if (!copy) return copy;
    if (auto r = copy->read_all(); !r) return Err(std::move(r).error());
    return copy;
}

// One compare of the file at the name with these bytes, whole, through a
// descriptor of its own.
VaultFileCopy::Compared VaultFileCopy::compare_named(const fs::path& dir, int& fd_out) const {
    const fs::path path = vault_file_path(dir);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return Compared::Differs;
    auto done = [&](Compared c) {
        if (c == Compared::Differs)
            ::close(fd);
        else
            fd_out = fd;
        return c;
    };
    struct stat before {};
    if (::fstat(fd, &before) != 0 || !vault_sized_file(before)) return done(Compared::Differs);
    test_point::reach("vault-file.comparing");
    constexpr std::size_t kPiece = 128 * 1024;
    const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
    for (std::size_t at = 0; at < kVaultFileSize;) {
        const std::size_t want = std::min(kPiece, kVaultFileSize - at);
        const ssize_t n = ::pread(fd, piece.get(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done(Compared::Differs);
        if (std::memcmp(piece.get(), bytes_.get() + at, static_cast<std::size_t>(n)) != 0)
            return done(Compared::Differs);
        at += static_cast<std::size_t>(n);
    }
    struct stat after {}, named {};
    if (::fstat(fd, &after) != 0 || !vault_sized_file(after)) return done(Compared::Differs);
    // Another file renamed in meanwhile: that one is to be compared.
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != after.st_dev || named.st_ino != after.st_ino) {
        ::close(fd);
        return Compared::Moved;
    }
    // Its times, mode or links moved during the compare (a sync client
    // marking the file, or a write that may have landed behind the read).
    if (!(identity_of(after) == identity_of(before)) || !(identity_of(named) == identity_of(after)))
        return done(Compared::Disturbed);
    return done(Compared::Same);
}

// Whether the file at the name holds exactly these bytes; when it does,
// that file is the one held from now on, with its identity. Only bytes
// decide: a compare disturbed by a change of times, mode or links is made
// again, and one whose bytes all matched each time takes the file
// unsettled, so that the next look compares it again.
bool VaultFileCopy::same_as_named(const fs::path& dir) {
    constexpr int kLooks = 4;
    for (int look = 1; look <= kLooks; ++look) {
        const std::int64_t since = coarse_now_ns();
        int fd = -1;
        const Compared c = compare_named(dir, fd);
        if (c == Compared::Differs) return false;
        if (c == Compared::Moved) continue;
        if (c == Compared::Disturbed && look < kLooks) {
            ::close(fd);
            continue;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return false;
        }
        forget();
        fd_ = fd;
        id_ = identity_of(st);
        settled_ = c == Compared::Same && stamped_before(id_.ctime_ns, since) && stamped_before(id_.mtime_ns, since);
        return true;
    }
    return false;
}

bool VaultFileCopy::current(const fs::path& dir) {
    if (fd_ < 0 || !filled_) return false;
    struct stat st {};
    if (::lstat(vault_file_path(dir).c_str(), &st) != 0 || !vault_sized_file(st)) return false;
    if (settled_ && identity_of(st) == id_) return true;
    return same_as_named(dir);
}

Result<int, CryptoError> VaultFileCopy::replace_file(const fs::path& dir, std::span<const Splice> splices) {
    if (!filled_) return Err(CryptoError::other("plage hors du coffre"));
    for (const auto& s : splices)
        if (s.offset > kVaultFileSize || s.bytes.size() > kVaultFileSize - s.offset)
            return Err(CryptoError::other("plage hors du coffre"));
    // What the splices cover, to put back when the write fails: the copy
    // stays the file this program last wrote.
    std::vector<std::vector<std::uint8_t>> before;
    before.reserve(splices.size());
    for (const auto& s : splices) {
        before.emplace_back(bytes_.get() + s.offset, bytes_.get() + s.offset + s.bytes.size());
        std::memcpy(bytes_.get() + s.offset, s.bytes.data(), s.bytes.size());
    }
    // The file held stays as it is: the one at the name when no rename
    // happened, else one compared afresh at the next look.
    auto undo = [&] {
        for (std::size_t i = splices.size(); i-- > 0;)
            std::memcpy(bytes_.get() + splices[i].offset, before[i].data(), before[i].size());
    };
    // A writer that keeps changing the file right after each rename is not
    // outlasted: after a few tries the write fails and nothing relies on it.
    constexpr int kTries = 4;
    for (int written_over = 0; written_over < kTries; ++written_over) {
        auto written = write_atomic_held(vault_file_path(dir), bytes());
        if (!written) {
            undo();
            return Err(crypto::map_io_error(std::move(written).error()));
        }
        // Held until the compare takes the file at the name: its inode is
        // not reused meanwhile.
        (void)take_identity(*written);
        test_point::reach("vault-file.written");
        if (same_as_named(dir)) return written_over;
    }
    undo();
    return Err(CryptoError::other(std::string(kChangedAfterWriteText)));
}

Result<void, CryptoError> init_store(const Store& store) {
    std::error_code ec;
    fs::create_directories(store.dir, ec);
    if (ec) return Err(crypto::map_io_error(IoError::from(ec)));
    fs::create_directories(store.blobs_dir, ec);
    if (ec) return Err(crypto::map_io_error(IoError::from(ec)));

    auto held = lock_vault_file(store);
    if (!held) return Err(std::move(held).error());
    // While a vault is open its file is the one kept: whatever stands at the
    // name (cut short, an older copy being written in) is put back, never
    // judged by its length.
    auto open = keep_open_vault_file(store, *held, nullptr);
    if (!open) return Err(std::move(open).error());
    if (*open) return {};
    // Whatever its length, an existing file may hold a vault: it is never
    // replaced here, not even by a file made by someone else meanwhile.
    const fs::path path = vault_file_path(store.dir);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return Err(io_errno(errno));
        auto created = create_atomic(path, random_file());
        if (!created) return Err(crypto::map_io_error(std::move(created).error()));
        if (*created) return {};
        if (::stat(path.c_str(), &st) != 0) return Err(io_errno(errno));
    }
    if (static_cast<std::uint64_t>(st.st_size) != kVaultFileSize) return Err(damaged());
    return {};
}

Result<std::optional<fs::path>, CryptoError> set_aside_damaged_vault_file(const VaultFileLock&, const fs::path& dir,
                                                                          std::int64_t now_unix) {
    const fs::path path = vault_file_path(dir);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<fs::path>{};
        return Err(io_errno(errno));
    }
    if (static_cast<std::uint64_t>(st.st_size) == kVaultFileSize) return std::optional<fs::path>{};
    fs::path aside = dir / fmt::format("{}.damaged-{}", kVaultFileName, now_unix);
    for (int i = 1; fs::exists(aside); ++i) aside = dir / fmt::format("{}.damaged-{}-{}", kVaultFileName, now_unix, i);
    if (::rename(path.c_str(), aside.c_str()) != 0) return Err(io_errno(errno));
    return std::optional<fs::path>{std::move(aside)};
}

Result<void, CryptoError> write_half_range(const Store& store, int half, std::size_t offset,
                                           std::span<const std::uint8_t> bytes, const JournalKey* journal) {
    const std::size_t start = static_cast<std::size_t>(half) * kHalfSize + offset;
    if ((half != 0 && half != 1) || offset > kHalfSize || bytes.size() > kHalfSize - offset)
        return Err(CryptoError::other("plage hors du coffre"));
    auto held = lock_vault_file(store);
    if (!held) return Err(std::move(held).error());
    auto file = vault_file_at_hand(store, *held, journal);
    if (!file) return Err(std::move(file).error());
    const VaultFileCopy::Splice splice{start, bytes};
    return write_vault_file(store, *held, std::span(&splice, 1));
}

std::size_t region_start(int half, const Region& region) {
    return static_cast<std::size_t>(half) * kHalfSize + region.offset;
}

namespace {

Result<SecretBytes, CryptoError> open_region(std::span<const std::uint8_t> file, int half, const Region& region,
                                             const Key32& master) {
    return crypto::open_padded(crypto::store_subkey(region.name, master), region_label(region.name, half),
                               file.subspan(region_start(half, region), region.size));
}

}  // namespace

Result<std::vector<std::uint8_t>, CryptoError> seal_master_region(int half, const Region& region,
                                                                  const Key32& master, std::string&& text) {
    auto sealed = crypto::seal_padded(crypto::store_subkey(region.name, master), region_label(region.name, half),
                                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                      region.size);
    wipe_string(text);
    return sealed;
}

Result<SecretBytes, CryptoError> open_master_region(std::span<const std::uint8_t> file, int half,
                                                    const Region& region, const Key32& master) {
    if ((half != 0 && half != 1) || file.size() != kVaultFileSize)
        return Err(CryptoError::other("plage hors du coffre"));
    return open_region(file, half, region, master);
}

Result<SecretBytes, CryptoError> read_master_region(const fs::path& dir, int half, const Region& region,
                                                    const Key32& master) {
    auto file = VaultFileCopy::read(dir);
    if (!file) return Err(std::move(file).error());
    return open_master_region(file->bytes(), half, region, master);
}

Result<SecretBytes, CryptoError> read_master_region(const Store& store, int half, const Region& region,
                                                    const Key32& master, const platform::Clock& clock) {
    auto held = lock_vault_file(store);
    if (!held) return Err(std::move(held).error());
    const JournalKey journal{half, master, clock};
    auto file = vault_file_at_hand(store, *held, &journal);
    if (!file) return Err(std::move(file).error());
    return open_master_region((*file)->bytes(), half, region, master);
}

Result<void, CryptoError> save_master_region(const Store& store, int half, const Region& region, const Key32& master,
                                             std::string&& text) {
    auto sealed = seal_master_region(half, region, master, std::move(text));
    if (!sealed) return Err(std::move(sealed).error());
    const JournalKey journal{half, master, platform::system_clock()};
    return write_half_range(store, half, region.offset, *sealed, &journal);
}

Result<void, CryptoError> update_master_region(const Store& store, int half, const Region& region,
                                               const Key32& master, const RegionChange& change,
                                               const platform::Clock& clock) {
    if (half != 0 && half != 1) return Err(CryptoError::other("plage hors du coffre"));
    auto held = lock_vault_file(store);
    if (!held) return Err(std::move(held).error());
    const JournalKey journal{half, master, clock};
    auto file = vault_file_at_hand(store, *held, &journal);
    if (!file) return Err(std::move(file).error());
    auto text = change(open_master_region((*file)->bytes(), half, region, master));
    if (!text) return Err(std::move(text).error());
    auto sealed = seal_master_region(half, region, master, std::move(*text));
    if (!sealed) return Err(std::move(sealed).error());
    const VaultFileCopy::Splice splice{region_start(half, region), *sealed};
    return write_vault_file(store, *held, std::span(&splice, 1));
}

}  // namespace qm::store
