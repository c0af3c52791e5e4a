/*
 * Stores a vault half's index of protected items as a sealed JSON array, maps IndexItem to and
 * from JSON, and caches the opened index in LoadedIndex. The cache is keyed by half, master key
 * and the nonce at the start of the sealed index region, so a matching nonce means the sealing is
 * unchanged and the region is not opened or parsed again. refresh_index reads from the kept copy
 * under the file lock alone when that copy is current, and otherwise locks the vault file.
 * change_index_and_journal edits the cached items and rewrites the index and journal regions in
 * one write of the vault file. When nothing was dropped, it appends the new entries to the cached
 * text instead of serialising the whole list again.
 */
#include "store/index.hpp"

#include <array>
#include <mutex>
#include <algorithm>

#include "store/kept_file.hpp"
#include "store/lock_file.hpp"
#include "store/vault_file.hpp"

namespace qm::store {

const char* serialize_item_kind(crypto::ItemKind k) noexcept { return crypto::item_kind_text(k); }

// Failures from the record codec come back as their message text, so callers outside the record
// layer need not know its error type.
Result<crypto::ItemKind, std::string> read_item_kind(const record::Json& v) {
    crypto::ItemKind k{};
    if (auto s = record::Codec<crypto::ItemKind>::read(v, k); !s) return Err(std::string(s.error()));
    return k;
}

}  // namespace qm::store

namespace qm::record {

std::span<const Field<store::IndexItem>> RecordTable<store::IndexItem>::fields() {
    using store::IndexItem;
    // `modified` may be missing or null on reading but is always written,
    // as null when unknown.
    static const Field<IndexItem> kModified = [] {
        // The field starts as the ordinary `modified` field, so reading still accepts a missing or
        // null value; only its presence test and its writer are replaced.
        Field<IndexItem> f = field<&IndexItem::modified>("modified");
        f.present = [](const IndexItem&) { return true; };
        f.write = [](const IndexItem& r) -> OrderedJson {
            return r.modified ? OrderedJson(*r.modified) : OrderedJson(nullptr);
        };
        return f;
    }();
    static const std::array<Field<IndexItem>, 10> kFields = {
        field<&IndexItem::id>("id"),
        field<&IndexItem::blob>("blob", Presence::defaulted),
        field<&IndexItem::qmre_path>("qmrePath", Presence::defaulted),
        field<&IndexItem::original_path>("originalPath", Presence::defaulted),
        field<&IndexItem::name>("name"),
        field<&IndexItem::kind>("kind"),
        field<&IndexItem::size>("size"),
        field<&IndexItem::file_count>("fileCount"),
        field<&IndexItem::protected_at>("protectedAt"),
        kModified,
    };
    return kFields;
}

}  // namespace qm::record

namespace qm::store {

// The whole array is parsed, not a single item; a payload that is not a JSON array fails.
Result<std::vector<IndexItem>, std::string> read_index_item(std::string_view json_text) {
    return record::from_text<std::vector<IndexItem>>(json_text);
}

Result<std::vector<IndexItem>, CryptoError> load_index(const std::filesystem::path& dir, int half,
                                                       const Key32& master) {
    return load_master_region<std::vector<IndexItem>>(dir, half, kIndexRegion, master);
}

// The region is read from the vault file at hand and then parsed in a separate step, so a read
// failure and a parse failure come back as different errors.
Result<std::vector<IndexItem>, CryptoError> load_index(const Store& store, int half, const Key32& master,
                                                       const platform::Clock& clock) {
    auto payload = read_master_region(store, half, kIndexRegion, master, clock);
    if (!payload) return Err(std::move(payload).error());
    return parse_master_region<std::vector<IndexItem>>(*payload);
}

// The span is copied into a vector because to_compact serialises a vector; the whole list is
// written every time, unlike change_index_and_journal.
Result<void, CryptoError> save_index(const Store& store, int half, const Key32& master,
                                     std::span<const IndexItem> items) {
    return save_master_region(store, half, kIndexRegion, master,
                              record::to_compact(std::vector<IndexItem>(items.begin(), items.end())));
}

namespace {

// A sealed region begins with its nonce, so the first 24 bytes at the region's start tell which
// sealing the file holds without opening it.
SealNonce nonce_at(std::span<const std::uint8_t> file, int half, const Region& region) {
    SealNonce n{};
    const auto at = file.subspan(region_start(half, region), n.size());
    std::copy(at.begin(), at.end(), n.begin());
    return n;
}

// Reads the nonce from freshly sealed output, which must be at least 24 bytes long; it is compared
// later with nonce_at on the written file.
SealNonce nonce_of(std::span<const std::uint8_t> sealed) {
    SealNonce n{};
    std::copy(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(n.size()), n.begin());
    return n;
}

// `index` as the index of `half` in `file`: opened again unless it was
// opened from the same sealing.
Result<void, CryptoError> bring_up(LoadedIndex& index, std::span<const std::uint8_t> file, int half,
                                   const Key32& master) {
    const SealNonce sealed = nonce_at(file, half, kIndexRegion);
    // All four values must match; the same nonce under another master key or half still forces a
    // reopen.
    if (index.loaded && index.half == half && index.master == master && index.sealed == sealed) return {};
    // The reset comes before the open, so on any failure `loaded` is false and the cached journal
    // is gone.
    index = LoadedIndex{half, master, false, {}, {}, {}, {}, {}};
    auto payload = open_master_region(file, half, kIndexRegion, master);
    if (!payload) return Err(std::move(payload).error());
    auto items = parse_master_region<std::vector<IndexItem>>(*payload);
    if (!items) return Err(std::move(items).error());
    index.loaded = true;
    index.sealed = sealed;
    index.items = std::move(*items);
    // The decrypted payload is kept so that changed_text can later append to it without
    // serialising the existing entries again.
    index.text = std::move(*payload);
    return {};
}

}  // namespace

Result<void, CryptoError> refresh_index(const Store& store, LoadedIndex& index, int half, const Key32& master,
                                        const platform::Clock& clock) {
    {
        // A look needs no writer's claim while the kept file is the one at
        // the name: a list costs no more than that.
        std::lock_guard lock(store.file_lock);
        // The fast path takes only file_lock: the kept copy must still be the file at the name,
        // the half must be 0 or 1, and the kept copy must have no untold change for that half.
        if (store.kept && store.kept->copy.current(store.dir) && (half == 0 || half == 1) &&
            !store.kept->untold_of(half))
            return bring_up(index, store.kept->copy.bytes(), half, master);
    }
    auto held = lock_vault_file(store);
    if (!held) {
        // Any failure leaves `index` empty, so a stale cache is never mistaken for a fresh one.
        index = LoadedIndex{};
        return Err(std::move(held).error());
    }
    const JournalKey journal{half, master, clock};
    auto file = vault_file_at_hand(store, *held, &journal);
    if (!file) {
        index = LoadedIndex{};
        return Err(std::move(file).error());
    }
    return bring_up(index, (*file)->bytes(), half, master);
}

// No decryption happens here: only the nonce at the index region of the kept bytes is compared
// with the one the cache was opened from.
bool index_still_kept(const Store& store, const LoadedIndex& index) {
    std::lock_guard lock(store.file_lock);
    if (!index.loaded || !store.kept || !store.kept->copy.current(store.dir)) return false;
    return nonce_at(store.kept->copy.bytes(), index.half, kIndexRegion) == index.sealed;
}

namespace {

// The index's new text. Entries only added: the present text with theirs
// after it, so that a protection does not write the whole list again.
std::string changed_text(const LoadedIndex& index, bool dropped, std::span<const IndexItem> added,
                         std::size_t before) {
    // When something was dropped, or the text has no closing bracket, the full list is serialised
    // from `items`, which already includes the added entries.
    const std::string_view old(reinterpret_cast<const char*>(index.text.data()), index.text.size());
    const auto close = old.find_last_of(']');
    if (dropped || close == std::string_view::npos) return record::to_compact(index.items);
    std::string text;
    text.reserve(close + 2 + added.size() * 256);
    text.append(old.substr(0, close));
    for (std::size_t i = 0; i < added.size(); ++i) {
        // `before` counts the entries that precede the added ones. With old text `[{a},{b}]`,
        // before=2 and one added `{c}`, the text is cut at the last `]`, and `,{c}` then `]` give
        // `[{a},{b},{c}]`. From `[]` with before=0, no comma is written.
        if (before + i > 0) text += ',';
        text += record::dump_compact(record::write_record(added[i]));
    }
    text += ']';
    return text;
}

}  // namespace

Result<void, IndexChangeError> change_index_and_journal(const Store& store, LoadedIndex& index, int half,
                                                        const Key32& master, const IndexChange& change,
                                                        std::span<const Entry> entries, const platform::Clock& clock) {
    // The journal lock is taken before the vault file lock, and both are held through the single
    // write below.
    std::lock_guard journal_held(store.journal_lock);
    auto held = lock_vault_file(store);
    if (!held) return Err(IndexChangeError{false, std::move(held).error()});
    const JournalKey journal_key{half, master, clock};
    auto at_hand = vault_file_at_hand(store, *held, &journal_key);
    if (!at_hand) {
        index = LoadedIndex{};
        // Another program's file that could not be replaced: nothing relies on it.
        return Err(IndexChangeError{!is_put_back_failure(at_hand.error()), std::move(at_hand).error()});
    }
    const std::span<const std::uint8_t> file = (*at_hand)->bytes();
    // A failure to reopen the index is reported as unreadable, unlike the save failures below.
    if (auto r = bring_up(index, file, half, master); !r) return Err(IndexChangeError{true, r.error()});
    // After a failed save, `items` may already hold the change; clearing `loaded` makes the next
    // bring_up reopen from the file, and dropping the journal forces it to be reread.
    auto fail = [&](CryptoError e) {
        index.loaded = false;
        index.journal.reset();
        return Err(IndexChangeError{false, std::move(e)});
    };
    const std::size_t before = index.items.size();
    if (change.drop)
        std::erase_if(index.items, [&](const IndexItem& e) { return change.drop(e); });
    const bool was_dropped = index.items.size() != before;
    index.items.insert(index.items.end(), change.added.begin(), change.added.end());
    // `before` is the size after dropping. For example, with 3 items, none dropped and 1 added,
    // before=3, so the new entry is written with a leading comma.
    std::string text = changed_text(index, was_dropped, change.added, index.items.size() - change.added.size());
    // A copy is kept because `text` is moved into sealing; it becomes the cached text only once
    // the write has succeeded.
    SecretBytes kept(text.begin(), text.end());
    auto sealed_index = seal_master_region(half, kIndexRegion, master, std::move(text));
    if (!sealed_index) return fail(std::move(sealed_index).error());
    // The cached journal is reused only while the file's journal region still has the nonce it was
    // sealed with.
    if (!index.journal || index.journal_sealed != nonce_at(file, half, kJournalRegion)) {
        auto journal = load_journal_text(open_master_region(file, half, kJournalRegion, master));
        if (!journal) return fail(std::move(journal).error());
        index.journal = std::move(*journal);
    }
    auto [journal_text, journal_follows] = append_to_journal(*index.journal, entries, clock);
    // When append_to_journal reports that its text does not follow from the cache, the cache is
    // dropped and the journal is read again on the next change.
    if (!journal_follows) index.journal.reset();
    auto sealed_journal = seal_master_region(half, kJournalRegion, master, std::move(journal_text));
    if (!sealed_journal) return fail(std::move(sealed_journal).error());
    const VaultFileCopy::Splice splices[] = {{region_start(half, kIndexRegion), *sealed_index},
                                             {region_start(half, kJournalRegion), *sealed_journal}};
    if (auto r = write_vault_file(store, *held, splices); !r) return fail(std::move(r).error());
    // The cache is updated only after the write succeeds, and the new nonces come from the sealed
    // output, so the next refresh takes the fast path.
    index.text = std::move(kept);
    index.sealed = nonce_of(*sealed_index);
    index.journal_sealed = nonce_of(*sealed_journal);
    return {};
}

}  // namespace qm::store
