#include "store/journal.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "store/vault_file.hpp"

namespace qm::record {
std::span<const Field<store::Entry>> RecordTable<store::Entry>::fields() {
    using store::Entry;
    static constexpr std::array<Field<Entry>, 4> kFields = {
        field<&Entry::ts>("ts"),
        field<&Entry::kind>("kind"),
        field<&Entry::detail>("detail"),
        field<&Entry::method>("method"),
    };
    return kFields;
}
}  // namespace qm::record

namespace qm::store {
namespace {

// A string that zeroes itself: journal texts are decrypted vault content.
struct WipedText {
    std::string s;
    ~WipedText() { wipe_string(s); }
};

}  // namespace

record::OrderedJson serialize_entry(const Entry& e) { return record::write_record(e); }

Result<Entry, std::string> read_entry(const record::Json& v) { return record::from_json<Entry>(v); }

Result<std::vector<Entry>, CryptoError> load_journal(const std::filesystem::path& dir, int half,
                                                     const Key32& master) {
    return load_master_region<std::vector<Entry>>(dir, half, kJournalRegion, master);
}

namespace {

// The region's text for `entries`: the newest that fit, oldest first.
std::string journal_text(std::span<const Entry> entries) {
    const std::size_t n = entries.size();
    std::size_t s = n >= kJournalMaxEntries ? n - kJournalMaxEntries : 0;
    // Each entry is written once; a selection's text is "[" + the entries
    // joined by "," + "]", so its length follows from theirs.
    std::vector<WipedText> parts(n - s);
    std::size_t total = 0;
    for (std::size_t i = s; i < n; ++i) {
        parts[i - s].s = record::dump_compact(serialize_entry(entries[i]));
        total += parts[i - s].s.size();
    }
    const std::size_t first = s;
    const auto text_len = [&](std::size_t from) { return 2 + total + (n > from ? n - from - 1 : 0); };
    while (text_len(s) > kJournalRegion.max_payload()) {
        const std::size_t k = n - s;
        const std::size_t step = k / 10 == 0 ? 1 : k / 10;
        for (std::size_t i = s; i < s + step; ++i) total -= parts[i - first].s.size();
        s += step;
    }
    std::string text;
    text.reserve(text_len(s));
    text += '[';
    for (std::size_t i = s; i < n; ++i) {
        if (i > s) text += ',';
        text += parts[i - first].s;
    }
    text += ']';
    return text;
}

}  // namespace

Result<void, CryptoError> save_journal(const Store& store, int half, const Key32& master,
                                       std::span<const Entry> entries) {
    return save_master_region(store, half, kJournalRegion, master, journal_text(entries));
}

std::vector<Entry> prune_journal(std::vector<Entry> entries, std::int64_t now_unix) {
    const std::int64_t oldest = now_unix - kJournalRetentionSeconds;
    std::erase_if(entries, [&](const Entry& e) { return e.ts < oldest; });
    return entries;
}

Result<void, CryptoError> journal_append(const Store& store, int half, const Key32& master,
                                         std::span<const Entry> entries, const platform::Clock& clock) {
    std::lock_guard lock(store.journal_lock);
    // One read of the vault file serves both the load and the write: the
    // append is on every unlock's path.
    return update_master_region(store, half, kJournalRegion, master,
                                [&](Result<SecretBytes, CryptoError> payload) -> Result<std::string, CryptoError> {
        std::vector<Entry> list;
        if (payload) {
            // A journal that does not parse is started afresh.
            if (auto parsed = parse_master_region<std::vector<Entry>>(*payload)) list = std::move(*parsed);
        } else {
            // So is one that does not open; a passing read error must not
            // erase a sound journal.
            const auto kind = payload.error().kind();
            if (kind != CryptoError::Kind::Auth && kind != CryptoError::Kind::Meta)
                return Err(std::move(payload).error());
        }
        list.insert(list.end(), entries.begin(), entries.end());
        const std::int64_t now = std::max<std::int64_t>(clock.now_unix(), 0);
        return journal_text(prune_journal(std::move(list), now));
    });
}

Result<std::vector<Entry>, CryptoError> load_journal_pruned(const Store& store, int half, const Key32& master,
                                                            const platform::Clock& clock) {
    std::lock_guard lock(store.journal_lock);
    auto loaded = load_journal(store.dir, half, master);
    if (!loaded) return Err(std::move(loaded).error());
    const std::size_t before = loaded->size();
    std::vector<Entry> kept = prune_journal(std::move(*loaded), std::max<std::int64_t>(clock.now_unix(), 0));
    if (kept.size() != before) (void)save_journal(store, half, master, kept);
    return kept;
}

Result<void, CryptoError> replace_journal(const Store& store, int half, const Key32& master,
                                          std::span<const Entry> entries) {
    std::lock_guard lock(store.journal_lock);
    return save_journal(store, half, master, entries);
}

}  // namespace qm::store
