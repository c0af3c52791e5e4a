#pragma once
// "vault.qmv": a fixed-size file of two equal halves, each a vault or random
// bytes. A half: 264-byte header (salts and slot envelopes), then three
// padded sealed regions (configuration, index, journal). Nothing in the file
// says which half is in use.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/encoding.hpp"
#include "crypto/error.hpp"
#include "platform/clock.hpp"
#include "store/lock_file.hpp"
#include "store/store.hpp"

namespace qm::store {

using crypto::CryptoError;

// The open vault's journal, where a write tells of a vault file it put back.
struct JournalKey {
    int half = 0;
    const Key32& master;
    const platform::Clock& clock;
};

inline constexpr std::string_view kVaultFileName = "vault.qmv";
inline constexpr std::size_t kHalfSize = 2'687'240;
inline constexpr std::size_t kVaultFileSize = 2 * kHalfSize;  // 5,374,480

// Half header.
inline constexpr std::size_t kPwdSaltOffset = 0;
inline constexpr std::size_t kPwdEnvOffset = 16;
inline constexpr std::size_t kRecSaltOffset = 88;
inline constexpr std::size_t kRecEnvOffset = 104;
inline constexpr std::size_t kPinSaltOffset = 176;
inline constexpr std::size_t kPinEnvOffset = 192;
inline constexpr std::size_t kHeaderSize = 264;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kEnvelopeSize = 72;
inline constexpr std::size_t kPinHeaderSize = kHeaderSize - kPinSaltOffset;  // 88

// A sealed region of a half.
struct Region {
    std::string_view name;  // part of the label
    std::size_t offset;     // within the half
    std::size_t size;
    constexpr std::size_t max_payload() const { return size - 44; }
};
inline constexpr Region kConfigRegion{"cfg", 264, 65'536};
inline constexpr Region kIndexRegion{"index", 65'800, 2'097'152};
inline constexpr Region kJournalRegion{"journal", 2'162'952, 524'288};

inline constexpr std::string_view kDamagedVaultText = "Fichier du coffre endommagé (taille inattendue).";

std::filesystem::path vault_file_path(const std::filesystem::path& dir);

// "quillmere:store:" + region + ":" + half.
std::string region_label(std::string_view region, int half);
std::string cfg_label(int half);

// True only for a "vault.qmv" of exactly the right length.
bool vault_file_exists(const std::filesystem::path& dir);

// The whole file; Io when unreadable, Other(kDamagedVaultText) for a wrong length.
Result<std::vector<std::uint8_t>, CryptoError> read_vault_file(const std::filesystem::path& dir);

// What a name leads to, as lstat tells it: enough to know that the file
// there is still the one looked at before (a rename, a write, a change of
// its mode or links all move it).
struct FileIdentity {
    std::uint64_t dev = 0, ino = 0;
    std::uint32_t mode = 0;
    std::uint64_t nlink = 0;
    std::int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// What stands at the name of "vault.qmv" in `dir`: nothing (ENOENT), or
// its identity; Io for any other failure to look.
Result<std::optional<FileIdentity>, CryptoError> vault_name_identity(const std::filesystem::path& dir);

// The digest of the whole file at the name of "vault.qmv" in `dir`; none
// when nothing, or no plain file of a sensible size, can be read there.
std::optional<crypto::Digest32> vault_name_digest(const std::filesystem::path& dir);

// The bytes of "vault.qmv" as this program read or wrote them, with the
// file they are in held open (its inode cannot be reused by another while
// held). The copy knows that file by all of its bytes: it compares the
// whole file at the name with them once right after each of its own writes
// and whenever the identity at the name (inode, times, mode, links) moved,
// and takes a new identity over the same bytes silently: only bytes decide. The identity alone
// vouches for the bytes only once the clock has moved past its change time
// since the last whole compare began: a write within the same tick of the
// file system's clock leaves the times as they were.
class VaultFileCopy {
public:
    VaultFileCopy() = default;
    VaultFileCopy(VaultFileCopy&& o) noexcept;
    VaultFileCopy& operator=(VaultFileCopy&& o) noexcept;
    ~VaultFileCopy();

    // One read of the whole file, into memory that is not cleared first.
    // The errors of read_vault_file.
    static Result<VaultFileCopy, CryptoError> read(const std::filesystem::path& dir);

    // The same in two steps, for a caller that needs a few bytes before the
    // rest: `open` holds the file without reading it, `read_range` reads
    // bytes of that same file, `read_all` fills the copy. Both steps read the
    // one file that was opened, whatever replaces its name in between.
    static Result<VaultFileCopy, CryptoError> open(const std::filesystem::path& dir);
    Result<void, CryptoError> read_range(std::size_t offset, std::span<std::uint8_t> out) const;
    Result<void, CryptoError> read_all();

    // True while "vault.qmv" in `dir` holds these bytes, every one of them:
    // one look while its identity has not moved, else a whole compare, after
    // which a file of the same bytes is the one held.
    bool current(const std::filesystem::path& dir);
    bool filled() const { return filled_; }

    std::span<const std::uint8_t> bytes() const { return {bytes_.get(), filled_ ? kVaultFileSize : 0}; }

    // Splices `sealed` regions into the bytes and replaces the file with them
    // (written whole, flushed, renamed, the folder flushed); the caller holds
    // lock_vault_file. Before it counts as written, the file at the name is
    // compared with the bytes: another program's change that landed after
    // the rename is written over again, a few times at the most. Answers how
    // many times that was needed. On failure (kChangedAfterWriteText when
    // the file kept changing) the copy is as it was and not taken for the
    // file at the name.
    struct Splice {
        std::size_t offset;  // in the file
        std::span<const std::uint8_t> bytes;
    };
    Result<int, CryptoError> replace_file(const std::filesystem::path& dir, std::span<const Splice> splices);

private:
    enum class Compared { Same, Differs, Disturbed, Moved };
    Compared compare_named(const std::filesystem::path& dir, int& fd_out) const;
    bool take_identity(int fd);
    bool same_as_named(const std::filesystem::path& dir);
    void forget() noexcept;

    std::unique_ptr<std::uint8_t[]> bytes_;
    bool filled_ = false;  // bytes_ holds the file, not memory waiting for it
    int fd_ = -1;
    FileIdentity id_;
    // The identity alone vouches for the bytes (see above).
    bool settled_ = false;
};

// Why a write of the vault file did not hold: the file at the name changed
// again each time it was written.
inline constexpr std::string_view kChangedAfterWriteText =
    "le fichier a de nouveau été changé par un autre programme juste après son écriture";

// Creates the data and blobs folders, and "vault.qmv" of random bytes when no
// such file exists. Never replaces an existing file: one of the wrong length
// gives Other(kDamagedVaultText). While a vault is open, its kept file is put
// back instead (store/kept_file.hpp), whatever stands at the name.
Result<void, CryptoError> init_store(const Store& store);

// Before a vault is created: moves a "vault.qmv" of the wrong length aside as
// "vault.qmv.damaged-<unix seconds>" and returns where it went. The caller
// holds the file's lock.
Result<std::optional<std::filesystem::path>, CryptoError> set_aside_damaged_vault_file(
    const VaultFileLock& held, const std::filesystem::path& dir, std::int64_t now_unix);

// Replaces bytes [offset, offset + bytes.size()) of a half in the vault file
// at hand (store/kept_file.hpp), all under lock_vault_file. `journal`, when
// it is the open vault's, tells of a file put back first.
Result<void, CryptoError> write_half_range(const Store& store, int half, std::size_t offset,
                                           std::span<const std::uint8_t> bytes, const JournalKey* journal = nullptr);

// The index and the journal: regions sealed under store_subkey(region name, M).
Result<SecretBytes, CryptoError> open_master_region(std::span<const std::uint8_t> file, int half,
                                                    const Region& region, const Key32& master);
// Seals `text` into the region's bytes at their place in the file; the text is zeroed.
Result<std::vector<std::uint8_t>, CryptoError> seal_master_region(int half, const Region& region,
                                                                  const Key32& master, std::string&& text);
std::size_t region_start(int half, const Region& region);

// From the file on the disk, as it is: for a reader outside a running vault.
Result<SecretBytes, CryptoError> read_master_region(const std::filesystem::path& dir, int half, const Region& region,
                                                    const Key32& master);
// From the vault file at hand (put back first while a vault is open).
Result<SecretBytes, CryptoError> read_master_region(const Store& store, int half, const Region& region,
                                                    const Key32& master,
                                                    const platform::Clock& clock = platform::system_clock());
// Seals `text` into the region and rewrites the file; the text is zeroed.
Result<void, CryptoError> save_master_region(const Store& store, int half, const Region& region, const Key32& master,
                                             std::string&& text);

// Read-modify-write of a master-key region of the vault file at hand, all
// under lock_vault_file: `change` gets the region's payload (or why it did
// not open) and answers the new text, which is sealed, written and zeroed,
// or an error that leaves the file alone.
using RegionChange = std::function<Result<std::string, CryptoError>(Result<SecretBytes, CryptoError>)>;
Result<void, CryptoError> update_master_region(const Store& store, int half, const Region& region,
                                               const Key32& master, const RegionChange& change,
                                               const platform::Clock& clock = platform::system_clock());

// The record list of a master-key region; Meta when the payload does not parse.
template <class T>
Result<T, CryptoError> parse_master_region(const SecretBytes& payload) {
    auto value = record::from_text<T>(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    if (!value) return Err(CryptoError::meta());
    return std::move(*value);
}

template <class T, class From>
Result<T, CryptoError> load_master_region(const From& from, int half, const Region& region, const Key32& master) {
    auto payload = read_master_region(from, half, region, master);
    if (!payload) return Err(std::move(payload).error());
    return parse_master_region<T>(*payload);
}

}  // namespace qm::store
