#include "store/index.hpp"

#include <sys/stat.h>

#include <array>
#include <mutex>
#include <unordered_set>

#include "store/lock_file.hpp"
#include "store/paths.hpp"
#include "store/vault_file.hpp"

namespace qm::store {

const char* serialize_item_kind(crypto::ItemKind k) noexcept { return crypto::item_kind_text(k); }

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

Result<std::vector<IndexItem>, std::string> read_index_item(std::string_view json_text) {
    return record::from_text<std::vector<IndexItem>>(json_text);
}

Result<std::vector<IndexItem>, CryptoError> load_index(const std::filesystem::path& dir, int half,
                                                       const Key32& master) {
    return load_master_region<std::vector<IndexItem>>(dir, half, kIndexRegion, master);
}

Result<std::vector<IndexItem>, std::string> load_index_str(const std::filesystem::path& dir, int half,
                                                           const Key32& master) {
    auto r = load_index(dir, half, master);
    if (!r) return Err(r.error().text());
    return std::move(*r);
}

Result<void, CryptoError> save_index(const Store& store, int half, const Key32& master,
                                     std::span<const IndexItem> items) {
    return save_master_region(store, half, kIndexRegion, master,
                              record::to_compact(std::vector<IndexItem>(items.begin(), items.end())));
}

Result<void, CryptoError> refresh_index(LoadedIndex& index, const std::filesystem::path& dir, int half,
                                        const Key32& master) {
    if (index.half == half && index.master == master && index.file.current(dir)) return {};
    index = LoadedIndex{half, master, {}, {}, {}, {}};
    auto file = VaultFileCopy::read(dir);
    if (!file) return Err(std::move(file).error());
    auto payload = open_master_region(*file, half, kIndexRegion, master);
    if (!payload) return Err(std::move(payload).error());
    auto items = parse_master_region<std::vector<IndexItem>>(*payload);
    if (!items) return Err(std::move(items).error());
    index.file = std::move(*file);
    index.items = std::move(*items);
    index.text = std::move(*payload);
    return {};
}

namespace {

// The index's new text. Entries only added: the present text with theirs
// after it, so that a protection does not write the whole list again.
std::string changed_text(const LoadedIndex& index, bool dropped, std::span<const IndexItem> added,
                         std::size_t before) {
    const std::string_view old(reinterpret_cast<const char*>(index.text.data()), index.text.size());
    const auto close = old.find_last_of(']');
    if (dropped || close == std::string_view::npos) return record::to_compact(index.items);
    std::string text;
    text.reserve(close + 2 + added.size() * 256);
    text.append(old.substr(0, close));
    for (std::size_t i = 0; i < added.size(); ++i) {
        if (before + i > 0) text += ',';
        text += record::dump_compact(record::write_record(added[i]));
    }
    text += ']';
    return text;
}

}  // namespace

KnownIndex::~KnownIndex() { wipe_string(newest_entry); }

void forget_known_index(const Store& store) {
    std::shared_ptr<KnownIndex> gone;
    {
        std::lock_guard lock(store.known_lock);
        gone = std::exchange(store.known, nullptr);
    }
}

bool vault_file_names(const Store& store, std::string_view blob) {
    {
        std::lock_guard lock(store.file_lock);
        if (!store.vouched || vault_file_identity(store.dir) != store.vouched) return false;
    }
    std::lock_guard lock(store.known_lock);
    return store.known && store.known->blobs.contains(std::string(blob));
}

namespace {

crypto::Digest32 master_tag(const Key32& master) { return crypto::sha256({master.data(), master.size()}); }

// The known items of `half` under `master`, made afresh for another vault;
// the caller holds known_lock.
KnownIndex& known_for(const Store& store, int half, const crypto::Digest32& tag) {
    if (!store.known || store.known->half != half || store.known->master_tag != tag)
        store.known = std::make_shared<KnownIndex>(KnownIndex{half, tag, {}, {}, {}});
    return *store.known;
}

bool blob_file_here(const Store& store, const std::string& blob) {
    struct stat st {};
    return ::lstat(blob_path(store.blobs_dir, blob).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool journal_has(const LoadedJournal& journal, std::string_view entry) {
    const std::string_view text(reinterpret_cast<const char*>(journal.text.data()), journal.text.size());
    return !entry.empty() && text.find(entry) != std::string_view::npos;
}

// The known items that `index`, read from a file this program did not vouch
// for, lacks and that are to be recorded again: none when its journal has
// the newest entry this program wrote (another writer removed them after
// it), only those whose blob is still here otherwise. The others leave the
// known items.
std::vector<IndexItem> items_to_record_again(const Store& store, const LoadedIndex& index, int half,
                                             const crypto::Digest32& tag) {
    std::vector<IndexItem> missing;
    std::string newest;
    {
        std::lock_guard lock(store.known_lock);
        if (!store.known || store.known->half != half || store.known->master_tag != tag) return {};
        std::unordered_set<std::string_view> named;
        named.reserve(index.items.size());
        for (const auto& item : index.items)
            if (!item.blob.empty()) named.insert(item.blob);
        for (const auto& item : store.known->items)
            if (!named.contains(item.blob)) missing.push_back(item);
        if (missing.empty()) return {};
        newest = store.known->newest_entry;
    }
    const bool descends = index.journal && journal_has(*index.journal, newest);
    wipe_string(newest);
    std::vector<IndexItem> again;
    std::unordered_set<std::string> gone;
    for (auto& item : missing) {
        if (!descends && blob_file_here(store, item.blob))
            again.push_back(std::move(item));
        else
            gone.insert(item.blob);
    }
    if (!gone.empty()) {
        std::lock_guard lock(store.known_lock);
        if (store.known) {
            std::erase_if(store.known->items, [&](const IndexItem& i) { return gone.contains(i.blob); });
            for (const auto& b : gone) store.known->blobs.erase(b);
        }
    }
    return again;
}

std::string recorded_again_detail(std::span<const IndexItem> items) {
    constexpr std::size_t kNamed = 5;
    std::string names;
    for (std::size_t i = 0; i < items.size() && i < kNamed; ++i) {
        if (i > 0) names += ", ";
        names += items[i].name;
    }
    if (items.size() > kNamed) names += " et " + std::to_string(items.size() - kNamed) + " autres";
    const bool one = items.size() == 1;
    return "Fichier du coffre remplacé par un autre programme : " + std::to_string(items.size()) +
           (one ? " élément qu'il ne contenait plus y est inscrit à nouveau (" : " éléments qu'il ne contenait plus y "
                                                                            "sont inscrits à nouveau (") +
           names + ")";
}

// The known items after a rewrite by this program: what it added with a
// blob joins them, what it dropped leaves them.
void note_change(const Store& store, int half, const crypto::Digest32& tag, std::span<const IndexItem> added,
                 const std::unordered_set<std::string>& dropped, std::span<const Entry> written) {
    std::lock_guard lock(store.known_lock);
    KnownIndex& known = known_for(store, half, tag);
    if (!dropped.empty()) {
        std::erase_if(known.items, [&](const IndexItem& i) { return dropped.contains(i.blob); });
        for (const auto& b : dropped) known.blobs.erase(b);
    }
    for (const auto& item : added)
        if (!item.blob.empty() && known.blobs.insert(item.blob).second) known.items.push_back(item);
    if (!written.empty()) {
        wipe_string(known.newest_entry);
        known.newest_entry = record::dump_compact(serialize_entry(written.back()));
    }
}

}  // namespace

void note_newest_entry(const Store& store, int half, const Key32& master, std::string_view entry) {
    const auto tag = master_tag(master);
    std::lock_guard lock(store.known_lock);
    if (!store.known || store.known->half != half || store.known->master_tag != tag) return;
    wipe_string(store.known->newest_entry);
    store.known->newest_entry = std::string(entry);
}

Result<void, IndexChangeError> change_index_and_journal(const Store& store, LoadedIndex& index, int half,
                                                        const Key32& master, const IndexChange& change,
                                                        std::span<const Entry> entries, const platform::Clock& clock) {
    std::lock_guard journal_held(store.journal_lock);
    auto held = lock_vault_file(store);
    if (!held) return Err(IndexChangeError{false, std::move(held).error()});
    // A journal entry or a configuration save since the load rewrote the
    // file: those bytes are the ones to build on.
    if (auto r = refresh_index(index, store.dir, half, master); !r) return Err(IndexChangeError{true, r.error()});
    if (change.head_as_known && !half_head_known(store, half, index.file.bytes()))
        return Err(IndexChangeError{false, CryptoError::other("en-tête du coffre modifié"), true});
    auto fail = [&](CryptoError e) {
        index.file.forget();
        index.journal.reset();
        return Err(IndexChangeError{false, std::move(e)});
    };
    const auto tag = master_tag(master);
    std::vector<IndexItem> again;
    std::vector<Entry> with_notice;
    if (!holds_known_items(store, index.file)) {
        if (!index.journal) {
            auto journal = load_journal_text(open_master_region(index.file, half, kJournalRegion, master));
            if (!journal) return fail(std::move(journal).error());
            index.journal = std::move(*journal);
        }
        again = items_to_record_again(store, index, half, tag);
        if (!again.empty()) {
            with_notice.push_back(Entry{clock.now_unix(), "security", recorded_again_detail(again), ""});
            with_notice.insert(with_notice.end(), entries.begin(), entries.end());
            entries = with_notice;
        } else if (!change.drop && change.added.empty() && entries.empty()) {
            // Holds every item this program recorded: nothing to write.
            store.vouched = index.file.identity();
            return {};
        }
    }
    const std::size_t before = index.items.size();
    std::unordered_set<std::string> dropped;
    if (change.drop)
        std::erase_if(index.items, [&](const IndexItem& e) {
            if (!change.drop(e)) return false;
            if (!e.blob.empty()) dropped.insert(e.blob);
            return true;
        });
    const bool was_dropped = index.items.size() != before;
    std::vector<IndexItem> added = std::move(again);
    added.insert(added.end(), change.added.begin(), change.added.end());
    index.items.insert(index.items.end(), added.begin(), added.end());
    std::string text = changed_text(index, was_dropped, added, index.items.size() - added.size());
    SecretBytes kept(text.begin(), text.end());
    auto sealed_index = seal_master_region(half, kIndexRegion, master, std::move(text));
    if (!sealed_index) return fail(std::move(sealed_index).error());
    if (!index.journal) {
        auto journal = load_journal_text(open_master_region(index.file, half, kJournalRegion, master));
        if (!journal) return fail(std::move(journal).error());
        index.journal = std::move(*journal);
    }
    auto [journal_text, journal_follows] = append_to_journal(*index.journal, entries, clock);
    if (!journal_follows) index.journal.reset();
    auto sealed_journal = seal_master_region(half, kJournalRegion, master, std::move(journal_text));
    if (!sealed_journal) return fail(std::move(sealed_journal).error());
    const VaultFileCopy::Splice splices[] = {{region_start(half, kIndexRegion), *sealed_index},
                                             {region_start(half, kJournalRegion), *sealed_journal}};
    if (auto r = replace_vault_file(store, index.file, splices, true); !r) return fail(std::move(r).error());
    index.text = std::move(kept);
    note_change(store, half, tag, change.added, dropped, entries);
    return {};
}

}  // namespace qm::store
