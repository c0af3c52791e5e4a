#pragma once
// The index of one vault's protected items: a sealed JSON array in the index
// region of its half, in order of insertion.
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

Result<std::vector<IndexItem>, CryptoError> load_index(const std::filesystem::path& dir, int half,
                                                       const Key32& master);
// The same, failing with the French text of the error.
Result<std::vector<IndexItem>, std::string> load_index_str(const std::filesystem::path& dir, int half,
                                                           const Key32& master);
Result<void, CryptoError> save_index(const Store& store, int half, const Key32& master,
                                     std::span<const IndexItem> items);

// The index of one half as one read of the vault file found it, kept with
// the file's bytes and the index's text: an operation checks it, works, and
// records its change without reading or parsing the file again while nothing
// else rewrote it, and adds entries to the text without writing the others
// again.
struct LoadedIndex {
    int half = 0;
    Key32 master;
    VaultFileCopy file;
    std::vector<IndexItem> items;
    SecretBytes text;  // the region's payload: `items` as JSON
    std::optional<LoadedJournal> journal;  // once a change has read it
};

// What this program recorded in one half since the vault was opened, so
// that an older copy of "vault.qmv" put back by another program (a sync, a
// backup) does not take those items away: their sources are gone, their
// blobs still here. Emptied by every lock (forget_known_index).
struct KnownIndex {
    int half = 0;
    crypto::Digest32 master_tag{};  // digest of the master key: the vault they belong to
    std::vector<IndexItem> items;   // recorded with a blob, not removed since by this program
    std::unordered_set<std::string> blobs;  // theirs
    // The compact text of the newest journal entry this program wrote to a
    // file holding every item above: a file whose journal has it descends
    // from that one, and what it lacks another writer removed.
    std::string newest_entry;
    ~KnownIndex();
};

void forget_known_index(const Store& store);

// One look at "vault.qmv" (no read): true while it is the file this program
// last wrote or found holding every item it recorded, and `blob` is one of
// those items. False means: read the file again before relying on its index.
bool vault_file_names(const Store& store, std::string_view blob);
// After a journal write that added `entry` (its compact text) to a file
// holding every known item of `half`.
void note_newest_entry(const Store& store, int half, const Key32& master, std::string_view entry);

// Loads `index` unless it is still the index of `half` under `master` in the
// file: one read and one parse when the file changed (or was never read), a
// look at the file's identity otherwise. On failure `index` is left empty.
Result<void, CryptoError> refresh_index(LoadedIndex& index, const std::filesystem::path& dir, int half,
                                        const Key32& master);

// A change of the index: entries dropped, then entries added at the end.
struct IndexChange {
    std::function<bool(const IndexItem&)> drop;  // none when empty
    std::vector<IndexItem> added;
    // Only while the half's head is the one this program opened or wrote:
    // items recorded in a vault that may never open again would be no copy.
    bool head_as_known = false;
};

// Why recording failed: the index could not be read again, or not saved.
struct IndexChangeError {
    bool unreadable = false;
    CryptoError error;
    bool head_changed = false;  // the file's head is not the one `head_as_known` asked for
};

// Applies `change` to the index of `half` and appends `entries` to its
// journal in one rewrite of the vault file, under the journal and file
// locks (the caller holds the store lock). The file is read again only when
// something rewrote it since `index` was loaded. On failure the file is
// unchanged and `index` is refreshed before it is used again.
// A file that is not the one this program last wrote (or found holding its
// items) and that lacks items it recorded is an older copy put back when
// its journal lacks the newest entry this program wrote: those of them
// whose blob is still in the blob folder are recorded again in the same
// rewrite, with a "security" entry that names them. Without a change or
// entries, the file is written only for that.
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
