#include "store/journal.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <chrono>
#include <mutex>
#include <thread>

#include "store/lock_file.hpp"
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

namespace {

// The text of the journal now in the region (its entries, and the time
// pruning counts from) as `arrange` makes it, with one read of the vault
// file for both the load and the write: an append is on every unlock's path.
using Arrange = std::function<std::string(std::vector<Entry> present, std::int64_t now)>;

// The entries in a journal region's payload. A journal that does not parse
// is started afresh, and so is one that does not open; a passing read error
// must not erase a sound journal.
Result<std::vector<Entry>, CryptoError> present_entries(Result<SecretBytes, CryptoError> payload) {
    std::vector<Entry> list;
    if (payload) {
        if (auto parsed = parse_master_region<std::vector<Entry>>(*payload)) list = std::move(*parsed);
        return list;
    }
    const auto kind = payload.error().kind();
    if (kind != CryptoError::Kind::Auth && kind != CryptoError::Kind::Meta) return Err(std::move(payload).error());
    return list;
}

std::int64_t pruning_time(const platform::Clock& clock) { return std::max<std::int64_t>(clock.now_unix(), 0); }

Result<void, CryptoError> rewrite_journal(const Store& store, int half, const Key32& master,
                                          const platform::Clock& clock, const Arrange& arrange) {
    std::lock_guard lock(store.journal_lock);
    return update_master_region(
        store, half, kJournalRegion, master,
        [&](Result<SecretBytes, CryptoError> payload) -> Result<std::string, CryptoError> {
            auto list = present_entries(std::move(payload));
            if (!list) return Err(std::move(list).error());
            return arrange(std::move(*list), pruning_time(clock));
        },
        clock);
}

std::size_t entry_length(const Entry& e) {
    WipedText t{record::dump_compact(serialize_entry(e))};
    return t.s.size();
}

// `present` with as many of the newest of `added` as fit when each of them
// may push out at most one of the oldest present entries.
std::vector<Entry> within_own_room(std::vector<Entry> present, std::vector<Entry> added) {
    const std::size_t p = present.size();
    std::vector<std::size_t> tail(p + 1, 0);  // tail[s]: length of present[s..]
    for (std::size_t i = p; i-- > 0;) tail[i] = tail[i + 1] + entry_length(present[i]);
    std::vector<std::size_t> lengths(added.size());
    for (std::size_t i = 0; i < added.size(); ++i) lengths[i] = entry_length(added[i]);

    std::size_t added_total = 0;
    for (std::size_t n : lengths) added_total += n;
    for (std::size_t m = added.size(); m > 0; --m) {
        for (std::size_t s = 0; s <= std::min(m, p); ++s) {
            const std::size_t count = p - s + m;
            const std::size_t text = 2 + tail[s] + added_total + (count - 1);
            if (count <= kJournalMaxEntries && text <= kJournalRegion.max_payload()) {
                present.erase(present.begin(), present.begin() + static_cast<std::ptrdiff_t>(s));
                present.insert(present.end(), std::make_move_iterator(added.end() - static_cast<std::ptrdiff_t>(m)),
                               std::make_move_iterator(added.end()));
                return present;
            }
        }
        added_total -= lengths[added.size() - m];
    }
    return present;
}

}  // namespace

Result<std::string, CryptoError> appended_journal_text(Result<SecretBytes, CryptoError> payload,
                                                       std::span<const Entry> entries, const platform::Clock& clock) {
    auto list = present_entries(std::move(payload));
    if (!list) return Err(std::move(list).error());
    list->insert(list->end(), entries.begin(), entries.end());
    return journal_text(prune_journal(std::move(*list), pruning_time(clock)));
}

Result<LoadedJournal, CryptoError> load_journal_text(Result<SecretBytes, CryptoError> payload) {
    const bool opened = payload.ok();
    SecretBytes text = opened ? *payload : SecretBytes{};
    auto list = present_entries(std::move(payload));
    if (!list) return Err(std::move(list).error());
    // What does not parse is started afresh, as an empty journal.
    if (!opened || list->empty()) text = SecretBytes{'[', ']'};
    return LoadedJournal{std::move(*list), std::move(text)};
}

std::pair<std::string, bool> append_to_journal(LoadedJournal& journal, std::span<const Entry> entries,
                                               const platform::Clock& clock) {
    const std::size_t before = journal.entries.size();
    journal.entries.insert(journal.entries.end(), entries.begin(), entries.end());
    const std::int64_t now = pruning_time(clock);
    const bool aged = std::any_of(journal.entries.begin(), journal.entries.end(),
                                  [&](const Entry& e) { return e.ts < now - kJournalRetentionSeconds; });
    const std::string_view old(reinterpret_cast<const char*>(journal.text.data()), journal.text.size());
    const auto close = old.find_last_of(']');
    if (!aged && journal.entries.size() <= kJournalMaxEntries && close != std::string_view::npos) {
        std::string text;
        text.reserve(old.size() + entries.size() * 128);
        text.append(old.substr(0, close));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (before + i > 0) text += ',';
            WipedText one{record::dump_compact(serialize_entry(entries[i]))};
            text += one.s;
        }
        text += ']';
        if (text.size() <= kJournalRegion.max_payload()) {
            journal.text = SecretBytes(text.begin(), text.end());
            return {std::move(text), true};
        }
        wipe_string(text);
    }
    // Entries leave by age, count or size: the text is made again.
    return {journal_text(prune_journal(journal.entries, now)), false};
}

Result<void, CryptoError> journal_append(const Store& store, int half, const Key32& master,
                                         std::span<const Entry> entries, const platform::Clock& clock) {
    std::unique_lock lock(store.journal_lock, std::defer_lock);
    // Another append may be waiting for another program's writer: the
    // lock's own entry waits no longer than one append takes. Tried in
    // turns rather than with a timed lock, which the thread checker of the
    // tests cannot follow.
    if (!WritesAtOnce::active()) {
        lock.lock();
    } else {
        const auto until = std::chrono::steady_clock::now() + kAtOnceJournalWait;
        while (!lock.try_lock()) {
            if (std::chrono::steady_clock::now() >= until) return Err(CryptoError::other(std::string(kVaultBusyText)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return update_master_region(
        store, half, kJournalRegion, master,
        [&](Result<SecretBytes, CryptoError> payload) {
            return appended_journal_text(std::move(payload), entries, clock);
        },
        clock);
}

Result<void, CryptoError> journal_append_within_own_room(const Store& store, int half, const Key32& master,
                                                         std::span<const Entry> entries,
                                                         const platform::Clock& clock) {
    return rewrite_journal(
        store, half, master, clock,
        [&](std::vector<Entry> list, std::int64_t now) {
            std::vector<Entry> added(entries.begin(), entries.end());
            return journal_text(
                within_own_room(prune_journal(std::move(list), now), prune_journal(std::move(added), now)));
        });
}

Result<std::vector<Entry>, CryptoError> load_journal_pruned(const Store& store, int half, const Key32& master,
                                                            const platform::Clock& clock) {
    std::lock_guard lock(store.journal_lock);
    auto loaded = load_master_region<std::vector<Entry>>(store, half, kJournalRegion, master);
    if (!loaded) return Err(std::move(loaded).error());
    const std::size_t before = loaded->size();
    const std::int64_t now = pruning_time(clock);
    std::vector<Entry> kept = prune_journal(std::move(*loaded), now);
    // Pruned again from the file as it is under its lock: another program's
    // entries since the read stay.
    if (kept.size() != before)
        (void)update_master_region(store, half, kJournalRegion, master,
                                   [&](Result<SecretBytes, CryptoError> payload) -> Result<std::string, CryptoError> {
                                       auto list = present_entries(std::move(payload));
                                       if (!list) return Err(std::move(list).error());
                                       return journal_text(prune_journal(std::move(*list), now));
                                   },
                                   clock);
    return kept;
}

Result<void, CryptoError> replace_journal(const Store& store, int half, const Key32& master,
                                          std::span<const Entry> entries) {
    std::lock_guard lock(store.journal_lock);
    return save_journal(store, half, master, entries);
}

}  // namespace qm::store
