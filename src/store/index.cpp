#include "store/index.hpp"

#include <array>
#include <mutex>

#include "store/lock_file.hpp"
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
    const std::size_t before = index.items.size();
    if (change.drop) std::erase_if(index.items, change.drop);
    const bool dropped = index.items.size() != before;
    index.items.insert(index.items.end(), change.added.begin(), change.added.end());
    std::string text = changed_text(index, dropped, change.added, index.items.size() - change.added.size());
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
    if (auto r = index.file.replace_file(store.dir, splices); !r) return fail(std::move(r).error());
    index.text = std::move(kept);
    return {};
}

}  // namespace qm::store
