#include "store/vault_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <mutex>

#include "common/file.hpp"
#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"
#include "store/atomic.hpp"

namespace qm::store {
namespace fs = std::filesystem;
using crypto::IoError;

namespace {

CryptoError io_errno(int err) { return crypto::map_io_error(IoError::from_errno(err)); }

CryptoError damaged() { return CryptoError::other(std::string(kDamagedVaultText)); }

Result<void, CryptoError> replace_file(const fs::path& dir, std::span<const std::uint8_t> bytes) {
    auto r = write_atomic(vault_file_path(dir), bytes);
    if (!r) return Err(crypto::map_io_error(std::move(r).error()));
    return {};
}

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

Result<void, CryptoError> init_store(const Store& store) {
    std::error_code ec;
    fs::create_directories(store.dir, ec);
    if (ec) return Err(crypto::map_io_error(IoError::from(ec)));
    fs::create_directories(store.blobs_dir, ec);
    if (ec) return Err(crypto::map_io_error(IoError::from(ec)));

    std::lock_guard lock(store.file_lock);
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

Result<std::optional<fs::path>, CryptoError> set_aside_damaged_vault_file(const fs::path& dir,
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
                                           std::span<const std::uint8_t> bytes) {
    const std::size_t start = static_cast<std::size_t>(half) * kHalfSize + offset;
    if ((half != 0 && half != 1) || offset > kHalfSize || bytes.size() > kHalfSize - offset)
        return Err(CryptoError::other("plage hors du coffre"));
    std::lock_guard lock(store.file_lock);
    auto file = read_vault_file(store.dir);
    if (!file) return Err(std::move(file).error());
    std::memcpy(file->data() + start, bytes.data(), bytes.size());
    return replace_file(store.dir, *file);
}

namespace {

std::size_t region_start(int half, const Region& region) {
    return static_cast<std::size_t>(half) * kHalfSize + region.offset;
}

Result<SecretBytes, CryptoError> open_region(std::span<const std::uint8_t> file, int half, const Region& region,
                                             const Key32& master) {
    return crypto::open_padded(crypto::store_subkey(region.name, master), region_label(region.name, half),
                               file.subspan(region_start(half, region), region.size));
}

Result<std::vector<std::uint8_t>, CryptoError> seal_region(int half, const Region& region, const Key32& master,
                                                           std::string&& text) {
    auto sealed = crypto::seal_padded(crypto::store_subkey(region.name, master), region_label(region.name, half),
                                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                      region.size);
    wipe_string(text);
    return sealed;
}

}  // namespace

Result<SecretBytes, CryptoError> read_master_region(const fs::path& dir, int half, const Region& region,
                                                    const Key32& master) {
    auto file = read_vault_file(dir);
    if (!file) return Err(std::move(file).error());
    return open_region(*file, half, region, master);
}

Result<void, CryptoError> save_master_region(const Store& store, int half, const Region& region, const Key32& master,
                                             std::string&& text) {
    auto sealed = seal_region(half, region, master, std::move(text));
    if (!sealed) return Err(std::move(sealed).error());
    return write_half_range(store, half, region.offset, *sealed);
}

Result<void, CryptoError> update_master_region(const Store& store, int half, const Region& region,
                                               const Key32& master, const RegionChange& change) {
    if (half != 0 && half != 1) return Err(CryptoError::other("plage hors du coffre"));
    std::lock_guard lock(store.file_lock);
    auto file = read_vault_file(store.dir);
    if (!file) return Err(std::move(file).error());
    auto text = change(open_region(*file, half, region, master));
    if (!text) return Err(std::move(text).error());
    auto sealed = seal_region(half, region, master, std::move(*text));
    if (!sealed) return Err(std::move(sealed).error());
    std::memcpy(file->data() + region_start(half, region), sealed->data(), sealed->size());
    return replace_file(store.dir, *file);
}

}  // namespace qm::store
