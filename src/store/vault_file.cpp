#include "store/vault_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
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
      dev_(o.dev_), ino_(o.ino_),
      mtime_ns_(o.mtime_ns_), ctime_ns_(o.ctime_ns_) {}

VaultFileCopy& VaultFileCopy::operator=(VaultFileCopy&& o) noexcept {
    if (this != &o) {
        forget();
        keep_buffer(std::move(bytes_));
        bytes_ = std::move(o.bytes_);
        filled_ = std::exchange(o.filled_, false);
        fd_ = std::exchange(o.fd_, -1);
        dev_ = o.dev_;
        ino_ = o.ino_;
        mtime_ns_ = o.mtime_ns_;
        ctime_ns_ = o.ctime_ns_;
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
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !vault_sized_file(st)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    mtime_ns_ = ns_of(st.st_mtim);
    ctime_ns_ = ns_of(st.st_ctim);
    return true;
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

namespace {

// What every write of the vault file makes new, and an older copy cannot
// share: both headers (salts and key envelopes, each opened by its own
// nonce) and the nonce at the start of each sealed region.
struct Distinct {
    std::size_t offset, size;
};
constexpr std::size_t kNonceSize = 24;
constexpr std::array<Distinct, 8> kDistinct = {{
    {0, kHeaderSize},
    {kConfigRegion.offset, kNonceSize},
    {kIndexRegion.offset, kNonceSize},
    {kJournalRegion.offset, kNonceSize},
    {kHalfSize, kHeaderSize},
    {kHalfSize + kConfigRegion.offset, kNonceSize},
    {kHalfSize + kIndexRegion.offset, kNonceSize},
    {kHalfSize + kJournalRegion.offset, kNonceSize},
}};

}  // namespace

bool VaultFileCopy::current(const fs::path& dir) const {
    if (fd_ < 0 || !filled_) return false;
    struct stat st {};
    if (::stat(vault_file_path(dir).c_str(), &st) != 0) return false;
    if (!(st.st_dev == dev_ && st.st_ino == ino_ && ns_of(st.st_mtim) == mtime_ns_ &&
          ns_of(st.st_ctim) == ctime_ns_ && vault_sized_file(st)))
        return false;
    // The same file, held open: written over in place within one tick of
    // the file system's clock, its times say nothing, its bytes do.
    std::array<std::uint8_t, kHeaderSize> now{};
    for (const Distinct& d : kDistinct) {
        const std::span<std::uint8_t> part(now.data(), d.size);
        if (!read_range(d.offset, part)) return false;
        if (std::memcmp(part.data(), bytes_.get() + d.offset, d.size) != 0) return false;
    }
    return true;
}

Result<void, CryptoError> VaultFileCopy::replace_file(const fs::path& dir, std::span<const Splice> splices) {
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
    auto written = write_atomic_held(vault_file_path(dir), bytes());
    if (!written) {
        for (std::size_t i = splices.size(); i-- > 0;)
            std::memcpy(bytes_.get() + splices[i].offset, before[i].data(), before[i].size());
        return Err(crypto::map_io_error(std::move(written).error()));
    }
    test_point::reach("vault-file.written");
    // Known by the descriptor it was written through, not by what the name
    // leads to by now, and by its bytes: a write into it since the rename
    // moved its times before they were taken. Not a file of the vault's size
    // any more: not current, and the next look writes it again.
    (void)take_identity(*written);
    return {};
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
