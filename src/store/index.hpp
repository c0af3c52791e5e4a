#pragma once
// The index of one vault's protected items: a sealed JSON array in the index
// region of its half, in order of insertion.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/encoding.hpp"
#include "crypto/error.hpp"
#include "crypto/metadata.hpp"
#include "platform/clock.hpp"
#include "store/journal.hpp"
#include "store/store.hpp"
#include "store/vault_file.hpp"

namespace qm::store {

using crypto::CryptoError;

struct IndexItem {
    std::string id;
    std::string blob;          // file name in the blob store; empty while the content is elsewhere
    std::string qmre_path;     // older protected file waiting for import
    std::string original_path;  // where the item was protected from
    std::string name;
    crypto::ItemKind kind = crypto::ItemKind::File;
    std::uint64_t size = 0;
    std::uint64_t file_count = 0;
    std::int64_t protected_at = 0;
    std::optional<std::int64_t> modified;
    bool operator==(const IndexItem&) const = default;
};

// From the file on the disk, as it is: for a reader outside a running vault.
Result<std::vector<IndexItem>, CryptoError> load_index(const std::filesystem::path& dir, int half,
                                                       const Key32& master);
// From the vault file at hand (store/kept_file.hpp).
Result<std::vector<IndexItem>, CryptoError> load_index(const Store& store, int half, const Key32& master,
                                                       const platform::Clock& clock = platform::system_clock());
Result<void, CryptoError> save_index(const Store& store, int half, const Key32& master,
                                     std::span<const IndexItem> items);

// The sealed region's nonce: which sealing of it a text was opened from.
using SealNonce = std::array<std::uint8_t, 24>;

// The index of one half as it was opened from the vault file at hand, kept
// with its text: an operation checks it, works, and records its change
// without opening or parsing the index again while no write changed it,
// and adds entries to the text without writing the others again.
struct LoadedIndex {
    int half = 0;
    Key32 master;
    bool loaded = false;
    SealNonce sealed{};  // of the index region it was opened from
    std::vector<IndexItem> items;
    SecretBytes text;  // the region's payload: `items` as JSON
    std::optional<LoadedJournal> journal;  // once a change has read it
    SealNonce journal_sealed{};
};

// Brings `index` up to the index of `half` under `master` in the vault file
// at hand (put back first while a vault is open): opened and parsed again
// only when a write changed it. On failure `index` is left empty.
Result<void, CryptoError> refresh_index(const Store& store, LoadedIndex& index, int half, const Key32& master,
                                        const platform::Clock& clock = platform::system_clock());

// One look, no read: the file at the name is the one kept, and its index is
// still the one `index` was opened from.
bool index_still_kept(const Store& store, const LoadedIndex& index);

// A change of the index: entries dropped, then entries added at the end.
struct IndexChange {
    std::function<bool(const IndexItem&)> drop;  // none when empty
    std::vector<IndexItem> added;
};

// Why recording failed: the index could not be read again, or not saved.
struct IndexChangeError {
    bool unreadable = false;
    CryptoError error;
};

// Applies `change` to the index of `half` and appends `entries` to its
// journal in one rewrite of the vault file at hand, under the journal and
// file locks (the caller holds the store lock). The index is opened again
// only when a write changed it since `index` was loaded. On failure the
// file is unchanged and `index` is refreshed before it is used again.
Result<void, IndexChangeError> change_index_and_journal(const Store& store, LoadedIndex& index, int half,
                                                        const Key32& master, const IndexChange& change, std::span<const Entry> entries,
                                                        const platform::Clock& clock = platform::system_clock());

// The JSON text of a kind, and its reader ("file" or "folder", else an
// unknown-variant error naming both).
const char* serialize_item_kind(crypto::ItemKind k) noexcept;
Result<crypto::ItemKind, std::string> read_item_kind(const record::Json& v);

// The list of entries of an index payload (a JSON array, white space after it).
Result<std::vector<IndexItem>, std::string> read_index_item(std::string_view json_text);

}  // namespace qm::store

namespace qm::record {
template <>
struct RecordTable<store::IndexItem> {
    static constexpr const char* name = "IndexItem";
    static std::span<const Field<store::IndexItem>> fields();
};
}  // namespace qm::record
