#include "store/vault_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>

#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "lib/app_state.hpp"
#include "platform/random.hpp"
#include "store/atomic.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"
#include "vault/keys.hpp"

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
    const fs::path path = vault_file_path(dir);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(io_errno(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Err(io_errno(errno));
    if (static_cast<std::uint64_t>(st.st_size) != kVaultFileSize) return Err(damaged());
    // One more byte than expected, so that a file that grew since fstat shows.
    std::vector<std::uint8_t> buf(kVaultFileSize + 1);
    std::size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(io_errno(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != kVaultFileSize) return Err(damaged());
    buf.resize(kVaultFileSize);
    return buf;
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

Result<void, CryptoError> write_half_header(const Store& store, int half, const vault::VaultConfig& config,
                                            const Key32& master) {
    if (!config.slot) return Err(CryptoError::meta());
    auto s = vault::open_slot_key(config, master);
    if (!s) return Err(std::move(s).error());

    std::vector<std::uint8_t> out(kHeaderSize + kConfigRegion.size);
    struct Piece {
        std::string_view b64;
        std::size_t offset;
        std::size_t len;
    };
    const Piece pieces[] = {
        {config.pwd_salt, kPwdSaltOffset, kSaltSize},
        {config.slot->pwd_env, kPwdEnvOffset, kEnvelopeSize},
        {config.rec_salt, kRecSaltOffset, kSaltSize},
        {config.slot->rec_env, kRecEnvOffset, kEnvelopeSize},
    };
    for (const Piece& p : pieces) {
        auto bytes = decode_exact(p.b64, p.len);
        if (!bytes) return Err(std::move(bytes).error());
        std::memcpy(out.data() + p.offset, bytes->data(), p.len);
    }
    if (config.pin && config.slot->pin_salt && config.slot->pin_env) {
        auto salt = decode_exact(*config.slot->pin_salt, kSaltSize);
        if (!salt) return Err(std::move(salt).error());
        auto env = decode_exact(*config.slot->pin_env, kEnvelopeSize);
        if (!env) return Err(std::move(env).error());
        std::memcpy(out.data() + kPinSaltOffset, salt->data(), kSaltSize);
        std::memcpy(out.data() + kPinEnvOffset, env->data(), kEnvelopeSize);
    } else {
        const auto filler = random_pin_header();
        std::memcpy(out.data() + kPinSaltOffset, filler.data(), filler.size());
    }

    std::string json = vault::serialize_vault_config(config);
    auto sealed = crypto::seal_padded(*s, cfg_label(half),
                                      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()),
                                      kConfigRegion.size);
    wipe_string(json);
    if (!sealed) return Err(std::move(sealed).error());
    std::memcpy(out.data() + kHeaderSize, sealed->data(), sealed->size());
    return write_half_range(store, half, 0, out);
}

Result<vault::VaultConfig, CryptoError> read_sealed_config(std::span<const std::uint8_t> half_bytes, int half,
                                                           const Key32& slot_key) {
    if (half_bytes.size() < kHeaderSize + kConfigRegion.size) return Err(damaged());
    auto payload = crypto::open_padded(slot_key, cfg_label(half), half_bytes.subspan(kConfigRegion.offset, kConfigRegion.size));
    if (!payload) return Err(std::move(payload).error());
    auto config = vault::read_vault_config(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
    if (!config) return Err(CryptoError::meta());
    return std::move(*config);
}

Result<void, CryptoError> init_half(const Store& store, int half, const vault::VaultConfig& config,
                                    const Key32& master) {
    if (auto r = init_store(store); !r) return r;
    {
        std::vector<std::uint8_t> fill(kHalfSize);
        platform::random_bytes(fill);
        if (auto r = write_half_range(store, half, 0, fill); !r) return r;
    }
    if (auto r = write_half_header(store, half, config, master); !r) return r;
    if (auto r = save_index(store, half, master, {}); !r) return r;
    return save_journal(store, half, master, {});
}

Status save_config(AppState& app, std::optional<int> half, const vault::VaultConfig& config,
                   const std::optional<Key32>& session_key, bool legacy) {
    if (session_key && half) {
        auto r = write_half_header(app.store, *half, config, *session_key);
        if (!r) return Err(r.error().text());
        return {};
    }
    if (legacy) return vault::save_vault_json(app.data_dir, config);
    return Err(std::string(kVaultLockedText));
}

Result<std::vector<std::uint8_t>, CryptoError> decode_exact(std::string_view b64, std::size_t len) {
    auto bytes = crypto::base64_decode(b64);
    if (!bytes || bytes->size() != len) return Err(CryptoError::meta());
    return std::move(*bytes);
}

std::array<std::uint8_t, kPinHeaderSize> random_pin_header() {
    std::array<std::uint8_t, kPinHeaderSize> a{};
    platform::random_bytes(a);
    return a;
}

Result<SecretBytes, CryptoError> read_master_region(const fs::path& dir, int half, const Region& region,
                                                    const Key32& master) {
    auto file = read_vault_file(dir);
    if (!file) return Err(std::move(file).error());
    const auto sealed = std::span<const std::uint8_t>(*file).subspan(
        static_cast<std::size_t>(half) * kHalfSize + region.offset, region.size);
    return crypto::open_padded(crypto::store_subkey(region.name, master), region_label(region.name, half), sealed);
}

Result<void, CryptoError> save_master_region(const Store& store, int half, const Region& region, const Key32& master,
                                             std::string&& text) {
    auto sealed = crypto::seal_padded(crypto::store_subkey(region.name, master), region_label(region.name, half),
                                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                      region.size);
    wipe_string(text);
    if (!sealed) return Err(std::move(sealed).error());
    return write_half_range(store, half, region.offset, *sealed);
}

}  // namespace qm::store
