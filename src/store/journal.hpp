#pragma once
// The journal of security events of one vault: a sealed JSON array of
// entries in the journal region of its half, oldest first.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/error.hpp"
#include "platform/clock.hpp"
#include "store/store.hpp"

namespace qm::store {

using crypto::CryptoError;

struct Entry {
    std::int64_t ts = 0;
    std::string kind;
    std::string detail;
    std::string method;
    bool operator==(const Entry&) const = default;
};

inline constexpr std::int64_t kJournalRetentionSeconds = 604'800;  // 7 days
inline constexpr std::size_t kJournalMaxEntries = 5'000;

record::OrderedJson serialize_entry(const Entry& e);
Result<Entry, std::string> read_entry(const record::Json& v);

Result<std::vector<Entry>, CryptoError> load_journal(const std::filesystem::path& dir, int half, const Key32& master);

// Keeps the newest 5,000 entries, then drops a tenth of the rest at a time
// from the oldest until the text fits the region.
Result<void, CryptoError> save_journal(const Store& store, int half, const Key32& master,
                                       std::span<const Entry> entries);

// Entries with ts >= now - 7 days, order kept.
std::vector<Entry> prune_journal(std::vector<Entry> entries, std::int64_t now_unix);

// Load, append, prune, save, under the store's journal lock. A journal that
// does not open (Auth) or parse (Meta) is replaced by the new entries; any
// other load error (an unreadable file) gives up the append and is returned.
Result<void, CryptoError> journal_append(const Store& store, int half, const Key32& master,
                                         std::span<const Entry> entries,
                                         const platform::Clock& clock = platform::system_clock());

// The text journal_append writes, from the journal region's payload (or why
// it did not open): for a write that changes more than the journal.
Result<std::string, CryptoError> appended_journal_text(Result<SecretBytes, CryptoError> payload,
                                                       std::span<const Entry> entries,
                                                       const platform::Clock& clock = platform::system_clock());

// The journal as a change of the vault file found it: its entries and the
// text they were read from, so that later appends need not write them again.
struct LoadedJournal {
    std::vector<Entry> entries;
    SecretBytes text;
};
// From the region's payload (or why it did not open), as journal_append
// reads it: a journal that does not open or parse is an empty one.
Result<LoadedJournal, CryptoError> load_journal_text(Result<SecretBytes, CryptoError> payload);
// The text journal_append would write for `entries` after `journal`. When
// nothing leaves the journal, their text is added to the present text and
// `journal` follows; otherwise the text is made afresh, and false tells that
// `journal` no longer stands for it.
std::pair<std::string, bool> append_to_journal(LoadedJournal& journal, std::span<const Entry> entries,
                                               const platform::Clock& clock = platform::system_clock());

// The same for entries that come from outside the vault (failures noted
// while it was locked): each may push out at most one older entry, so that
// together they never push out more entries than they are; the oldest of
// them are left out where that leaves too little room.
Result<void, CryptoError> journal_append_within_own_room(const Store& store, int half, const Key32& master,
                                                         std::span<const Entry> entries,
                                                         const platform::Clock& clock = platform::system_clock());

// For the journal listing: load, drop entries older than 7 days and, when
// any left, save the rest; all under the journal lock. A failed save only
// leaves the old entries in the store: the kept ones are answered anyway.
// A clock before 1970 counts as 1970.
Result<std::vector<Entry>, CryptoError> load_journal_pruned(const Store& store, int half, const Key32& master,
                                                            const platform::Clock& clock = platform::system_clock());

// Replaces the whole journal by `entries` under the journal lock.
Result<void, CryptoError> replace_journal(const Store& store, int half, const Key32& master,
                                          std::span<const Entry> entries);

}  // namespace qm::store

namespace qm::record {
template <>
struct RecordTable<store::Entry> {
    static constexpr const char* name = "Entry";
    static std::span<const Field<store::Entry>> fields();
};
}  // namespace qm::record
