/*
 * Unit tests for the journal stored in a vault half and for the logging calls that feed it.
 * Helpers build entries whose compact JSON has an exact byte length, so the tests can fill the
 * journal region to known sizes. The tests cover how saving keeps the newest entries that fit,
 * seven-day pruning on append and on listing, how entries from outside the vault may push out
 * older ones, replacing a journal that does not open, appends that touch only their own region or
 * race across threads, the rules for reading entries and index items, and where log events go when
 * the vault is locked or unlocked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"
#include "store/vault_file.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_fixture.hpp"
#include "vault/throttle.hpp"

namespace qm::store {
namespace {

namespace fs = std::filesystem;
// A fixed time, so entry timestamps and the seven-day boundary can be written as offsets from it.
constexpr std::int64_t kNow = 1'700'000'000;

// An entry whose compact JSON is exactly `bytes` long.
Entry entry_of_size(std::int64_t ts, std::size_t bytes) {
    // Measures the entry with an empty detail, then fills detail with 'd' up to the target; bytes
    // must be at least that base size. Each ASCII 'd' adds one byte to the JSON.
    Entry e{ts, "fail", "", ""};
    const std::size_t base = record::dump_compact(serialize_entry(e)).size();
    e.detail.assign(bytes - base, 'd');
    return e;
}

// Timestamps rise by one second each, so the first entry is the oldest.
std::vector<Entry> numbered(std::size_t n, std::size_t bytes) {
    std::vector<Entry> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(entry_of_size(kNow + static_cast<std::int64_t>(i), bytes));
    return v;
}

// Each test has a vault in half 1 and a manual clock at kNow that moves only when advanced.
class JournalTest : public ::testing::Test {
protected:
    test::TempDir dir;
    Store store = test::make_test_store(dir.path());
    test::TestVault v = test::create_test_vault(store, 1, "Journal-Owner-5");
    platform::ManualClock clock{kNow};
};

TEST_F(JournalTest, SavingKeepsTheNewestThatFit) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::size_t kept;  // the newest `kept` entries are saved
    };
    // The payload limit is 524,244 bytes: one 524,242-byte entry plus the two brackets fills it. A
    // 5,000-entry count cuts the 5,001 entries. The 2,393 matches dropping a tenth, rounded down,
    // of the remaining entries each round: 5,000, 4,500, 4,050, 3,645, 3,281, 2,953, 2,658, 2,393,
    // the first count that fits (2,393 × 200 + 1 = 478,601 bytes). A lone entry that is too long
    // leaves an empty journal.
    const Case cases[] = {
        {"empty", {}, 0},
        {"5,001 small entries", numbered(5'001, 90), 5'000},
        {"5,000 entries of 199 bytes (tenth by tenth)", numbered(5'000, 199), 2'393},
        {"three of about 300,000 bytes", numbered(3, 300'000), 1},
        {"one entry filling the region exactly", numbered(1, 524'242), 1},
        {"one entry a byte too long", numbered(1, 524'243), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(save_journal(store, 1, v.master, c.entries).ok());
        auto loaded = load_journal(dir.path(), 1, v.master);
        ASSERT_TRUE(loaded.ok()) << loaded.error().text();
        // The expected list is the last kept entries of the input, in their order.
        const std::vector<Entry> expected(c.entries.end() - static_cast<std::ptrdiff_t>(c.kept), c.entries.end());
        EXPECT_EQ(*loaded, expected);
    }
}

TEST_F(JournalTest, AppendPrunesAtTheSevenDayBoundary) {
    // Seven days is 604,800 seconds. An entry exactly that old is kept, one a second older is
    // dropped, and one with a future timestamp is kept.
    const std::vector<Entry> old_ones = {
        {kNow - 604'801, "unlock", "un peu trop vieux", ""},
        {kNow - 604'800, "unlock", "tout juste gardé", ""},
        {kNow + 3'600, "lock", "dans le futur", ""},
    };
    ASSERT_TRUE(save_journal(store, 1, v.master, old_ones).ok());
    const Entry added{kNow, "protect", "Élément sécurisé : a.txt", ""};
    ASSERT_TRUE(journal_append(store, 1, v.master, std::span(&added, 1), clock).ok());
    const std::vector<Entry> expected = {old_ones[1], old_ones[2], added};
    EXPECT_EQ(*load_journal(dir.path(), 1, v.master), expected);
    // prune_journal applies the same boundary on its own, without writing.
    EXPECT_EQ(prune_journal(old_ones, kNow), std::vector<Entry>(old_ones.begin() + 1, old_ones.end()));
}

// Entries from outside the vault (failures noted while it was locked) may
// each push out one older entry at the most; those for which that leaves no
// room are left out, the oldest first.
TEST_F(JournalTest, OutsideEntriesPushOutNoMoreThanTheirNumber) {
    auto notes = [](std::size_t n, std::size_t bytes) {
        std::vector<Entry> made;
        for (std::size_t i = 0; i < n; ++i)
            made.push_back(entry_of_size(kNow + 10'000 + static_cast<std::int64_t>(i), bytes));
        return made;
    };
    // 2,608 entries of 200 bytes leave 35 bytes of the region free.
    const auto full = numbered(2'608, 200);
    struct Case {
        const char* name;
        std::vector<Entry> present, added;
        std::size_t pushed_out;  // the oldest present entries that go
        std::size_t taken;       // the newest added entries that enter
    };
    // Each added entry may free one present entry, here 200 bytes plus a comma. Three entries of
    // 200 fit exactly in what three removals free. Two of 500 need 1,002 bytes but can free at
    // most 35 + 2 × 201 = 437, and one alone needs 501 against 236, so none enter. In the last
    // case all three need 903 bytes against 638, so the 600-byte oldest is left out and the two of
    // 150 (302 bytes) enter by pushing out two.
    const Case cases[] = {
        {"room to spare", numbered(10, 100), notes(100, 100), 0, 100},
        {"a full journal, three entries of the same size", full, notes(3, 200), 3, 3},
        {"a full journal, entries too large for the room of one each", full, notes(2, 500), 0, 0},
        {"a hundred entries of 5 KB against a full journal", full, notes(100, 5'000), 0, 0},
        {"5,000 entries already", numbered(5'000, 60), notes(10, 60), 10, 10},
        {"the oldest left out where all three do not fit", full,
         {entry_of_size(kNow + 1, 600), entry_of_size(kNow + 2, 150), entry_of_size(kNow + 3, 150)}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // replace_journal sets the present entries exactly as given; the append then works only
        // from the room they leave.
        ASSERT_TRUE(replace_journal(store, 1, v.master, c.present).ok());
        ASSERT_TRUE(journal_append_within_own_room(store, 1, v.master, c.added, clock).ok());
        std::vector<Entry> expected(c.present.begin() + static_cast<std::ptrdiff_t>(c.pushed_out), c.present.end());
        expected.insert(expected.end(), c.added.end() - static_cast<std::ptrdiff_t>(c.taken), c.added.end());
        const auto loaded = load_journal(dir.path(), 1, v.master);
        ASSERT_TRUE(loaded.ok());
        EXPECT_EQ(loaded->size(), expected.size());
        EXPECT_TRUE(*loaded == expected);
    }
}

TEST_F(JournalTest, ListingSavesOnlyWhenPruningRemovedEntries) {
    // The first listing prunes nothing, so the file's modification time must not change.
    const std::vector<Entry> fresh = {{kNow - 10, "lock", "a", ""}, {kNow, "unlock", "b", ""}};
    ASSERT_TRUE(save_journal(store, 1, v.master, fresh).ok());
    const auto mtime = fs::last_write_time(vault_file_path(dir.path()));
    EXPECT_EQ(*load_journal_pruned(store, 1, v.master, clock), fresh);
    EXPECT_EQ(fs::last_write_time(vault_file_path(dir.path())), mtime);
    // Advancing 604,792 seconds makes fresh[0] 604,802 seconds old, past the limit, while fresh[1]
    // stays at 604,792. This listing removes one entry and so saves the pruned journal.
    clock.advance(604'801 - 10 + 1);
    EXPECT_EQ(*load_journal_pruned(store, 1, v.master, clock), std::vector<Entry>{fresh[1]});
    EXPECT_EQ(*load_journal(dir.path(), 1, v.master), std::vector<Entry>{fresh[1]});
    // replace_journal with an empty list leaves an empty journal.
    ASSERT_TRUE(replace_journal(store, 1, v.master, {}).ok());
    EXPECT_TRUE(load_journal(dir.path(), 1, v.master)->empty());
}

TEST_F(JournalTest, AppendReplacesOnlyAJournalThatDoesNotOpen) {
    const Entry added{kNow, "fail", "Échec", ""};
    // A half whose journal region is still random bytes: only the new entry.
    ASSERT_TRUE(init_store(store).ok());
    ASSERT_TRUE(journal_append(store, 0, v.master, std::span(&added, 1), clock).ok());
    EXPECT_EQ(*load_journal(dir.path(), 0, v.master), std::vector<Entry>{added});

    // A journal that opens but does not parse is replaced the same way.
    ASSERT_TRUE(save_master_region(store, 1, kJournalRegion, v.master, R"([{"ts":1,"kind":"x","detail":"y"}])").ok());
    // The region decrypts, but its entry lacks method, so loading is a Meta error; the append then
    // writes a journal holding only the new entry.
    EXPECT_EQ(load_journal(dir.path(), 1, v.master).error().kind(), CryptoError::Kind::Meta);
    ASSERT_TRUE(journal_append(store, 1, v.master, std::span(&added, 1), clock).ok());
    EXPECT_EQ(*load_journal(dir.path(), 1, v.master), std::vector<Entry>{added});

    // A file that cannot be read as a vault file: the append is given up and nothing written.
    const fs::path file = vault_file_path(dir.path());
    // One byte short makes the file unreadable as a vault file. The append fails with the
    // damaged-vault text, and the bytes must be the same afterwards.
    fs::resize_file(file, kVaultFileSize - 1);
    std::ifstream in(file, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), {});
    auto r = journal_append(store, 1, v.master, std::span(&added, 1), clock);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), kDamagedVaultText);
    std::ifstream again(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);
}

// The append rewrites the whole file from one read: every byte outside its
// own region, the other half included, must come back as it was.
TEST_F(JournalTest, AppendChangesNothingOutsideItsRegion) {
    // init_store leaves half 0 as random regions beside the vault in half 1, and each half is
    // appended to once.
    ASSERT_TRUE(init_store(store).ok());
    const Entry added{kNow, "unlock", "Coffre déverrouillé (PIN, 1 étape(s))", "PIN"};
    for (int half : {0, 1}) {
        SCOPED_TRACE(half);
        const auto before = *read_vault_file(dir.path());
        ASSERT_TRUE(journal_append(store, half, v.master, std::span(&added, 1), clock).ok());
        const auto after = *read_vault_file(dir.path());
        // A half's region starts at half × kHalfSize plus the journal offset. Bytes before and
        // after it must match, and bytes inside it must change.
        const std::size_t start = static_cast<std::size_t>(half) * kHalfSize + kJournalRegion.offset;
        const std::size_t end = start + kJournalRegion.size;
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + start, after.begin()));
        EXPECT_TRUE(std::equal(before.begin() + end, before.end(), after.begin() + end));
        EXPECT_FALSE(std::equal(before.begin() + start, before.begin() + end, after.begin() + start));
    }
    EXPECT_EQ(load_journal(dir.path(), 1, v.master)->back(), added);
}

TEST_F(JournalTest, ConcurrentAppendsLoseNothing) {
    // Six threads append four entries each to the same half; a final count of 24 shows that no
    // append lost another's write.
    constexpr int kThreads = 6, kEach = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const Entry e{kNow, "protect", std::to_string(t) + "/" + std::to_string(i), ""};
                ASSERT_TRUE(journal_append(store, 1, v.master, std::span(&e, 1), clock).ok());
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(load_journal(dir.path(), 1, v.master)->size(), static_cast<std::size_t>(kThreads * kEach));
}

// Appending to a journal loaded once writes what journal_append writes from
// the same region, whether the present text is kept or made again.
TEST(LoadedJournal, AppendsWriteWhatAFreshAppendWrites) {
    // Builds the payload that a region holding these entries would decrypt to.
    const auto payload_of = [](const std::vector<Entry>& entries) -> Result<SecretBytes, CryptoError> {
        const std::string text = record::to_compact(entries);
        return SecretBytes(text.begin(), text.end());
    };
    struct Case {
        const char* what;
        Result<SecretBytes, CryptoError> payload;
        std::vector<Entry> added;
        bool kept;  // the present text kept, the new entries after it
    };
    const Entry one{kNow, "protect", "Sécurisé : a", ""};
    std::vector<Case> cases;
    // kept is true when the present text stays and the new entries follow it. Pruning an old
    // entry, going over the entry count or going over the region size makes the text again
    // instead. A region that does not open and a payload that does not parse still report kept.
    cases.push_back({"empty", payload_of({}), {one}, true});
    cases.push_back({"some entries", payload_of(numbered(30, 80)), {one, one}, true});
    cases.push_back({"nothing added", payload_of(numbered(3, 80)), {}, true});
    cases.push_back({"an entry older than seven days", payload_of({entry_of_size(kNow - 604'801, 80)}), {one}, false});
    cases.push_back({"over the count", payload_of(numbered(kJournalMaxEntries, 60)), {one}, false});
    cases.push_back({"over the region", payload_of(numbered(10, kJournalRegion.max_payload() / 10)), {one}, false});
    cases.push_back({"a region that does not open", Err(CryptoError::auth()), {one}, true});
    cases.push_back({"a payload that does not parse", SecretBytes{'[', '{', '}', ']'}, {one}, true});
    platform::ManualClock clock{kNow + 10};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Builds a fresh copy of the case's Result for each call, so load_journal_text and
        // appended_journal_text start from the same payload.
        auto copy = [&] { return c.payload ? Result<SecretBytes, CryptoError>(*c.payload) : Err(c.payload.error()); };
        auto loaded = load_journal_text(copy());
        ASSERT_TRUE(loaded.ok());
        auto [text, kept] = append_to_journal(*loaded, c.added, clock);
        // The loaded journal's append must write exactly what a fresh append from the same payload
        // writes.
        EXPECT_EQ(text, *appended_journal_text(copy(), c.added, clock));
        EXPECT_EQ(kept, c.kept);
        if (!kept) continue;
        // The loaded journal follows: the next append starts from the text just written.
        auto [again, still] = append_to_journal(*loaded, std::span(&one, 1), clock);
        // The second append is compared with a fresh append from the text the first one produced.
        EXPECT_EQ(again, *appended_journal_text(SecretBytes(text.begin(), text.end()), std::span(&one, 1), clock));
    }
}

TEST(JournalRecords, EntryAndIndexItemReadingRules) {
    // The keys are out of order and include an unknown one; both are accepted.
    const std::string ok_entry = R"({"method":"","detail":"d","kind":"lock","ts":5,"extra":[1]})";
    const struct {
        const char* name;
        std::string json;
        bool ok;
    } entries[] = {
        {"object, keys in any order, unknown key", "[" + ok_entry + "]", true},
        {"array form", R"([[5,"lock","d",""]])", true},
        {"missing method", R"([{"ts":5,"kind":"lock","detail":"d"}])", false},
        {"repeated key", R"([{"ts":5,"ts":6,"kind":"lock","detail":"d","method":""}])", false},
        {"text after the array", "[] x", false},
    };
    // Any entry that reads must equal ts 5, kind lock, detail d and an empty method, whichever
    // form it came in.
    for (const auto& c : entries) {
        auto r = record::from_text<std::vector<Entry>>(c.json);
        EXPECT_EQ(r.ok(), c.ok) << c.name;
        if (r.ok() && !r->empty()) {
            EXPECT_EQ((*r)[0], (Entry{5, "lock", "d", ""})) << c.name;
        }
    }

    // Both readable item forms below must equal this item. The object form leaves out qmrePath and
    // modified, which therefore default to empty and null.
    const IndexItem full{"00112233aabbccdd",       "b.bin", "", "/a/b", "b",
                         crypto::ItemKind::Folder, 10,      2,  7,      std::nullopt};
    const struct {
        const char* name;
        std::string json;
        bool ok;
    } items[] = {
        {"defaults", R"([{"id":"00112233aabbccdd","name":"b","kind":"folder","size":10,"fileCount":2,"protectedAt":7,"blob":"b.bin","originalPath":"/a/b"}])", true},
        {"array form", R"([["00112233aabbccdd","b.bin","","/a/b","b","folder",10,2,7,null]])", true},
        {"no name", R"([{"id":"00112233aabbccdd","kind":"folder","size":10,"fileCount":2,"protectedAt":7}])", false},
        {"no id", R"([{"name":"b","kind":"folder","size":10,"fileCount":2,"protectedAt":7}])", false},
        {"no protectedAt", R"([{"id":"1","name":"b","kind":"folder","size":10,"fileCount":2}])", false},
        {"capital kind", R"([{"id":"1","name":"b","kind":"Folder","size":10,"fileCount":2,"protectedAt":7}])", false},
        {"negative size", R"([{"id":"1","name":"b","kind":"file","size":-1,"fileCount":2,"protectedAt":7}])", false},
    };
    // read_index_item must reject an item that lacks name, id or protectedAt, has a capitalised
    // kind, or has a negative size.
    for (const auto& c : items) {
        auto r = read_index_item(c.json);
        EXPECT_EQ(r.ok(), c.ok) << c.name;
        if (r.ok()) {
            EXPECT_EQ((*r)[0], full) << c.name;
        }
    }
    // Written back with all ten keys, modified as null; the empty list as [].
    EXPECT_EQ(record::to_compact(std::vector<IndexItem>{full}),
              R"([{"id":"00112233aabbccdd","blob":"b.bin","qmrePath":"","originalPath":"/a/b","name":"b",)"
              R"("kind":"folder","size":10,"fileCount":2,"protectedAt":7,"modified":null}])");
    EXPECT_EQ(record::to_compact(std::vector<IndexItem>{}), "[]");
    // An unknown kind gives exactly this message.
    EXPECT_EQ(read_item_kind(record::Json("Folder")).error(), "unknown variant `Folder`, expected `file` or `folder`");
}

// --- logging ------------------------------------------------------------------

class LoggingTest : public ::testing::Test {
protected:
    // The app state uses the manual clock, so event times are kNow plus whatever a test advances.
    // The vault sits in half 0, and throttle.json is where pending notes are kept.
    test::TempDir dir;
    platform::ManualClock clock{kNow};
    app::AppState app{dir.path(), dir / "blobs", crypto::kTestKdf, clock};
    test::TestVault v = test::create_test_vault(app.store, 0, "Logging-Owner-3");
    fs::path throttle = dir / "throttle.json";

    // Puts the test vault's configuration, half 0 and the master key into the session while
    // holding its lock, as an unlocked session holds them.
    void unlock() {
        auto s = app.session.lock();
        s->config = v.config;
        s->store_half = 0;
        s->session_key = v.master;
    }
    std::vector<Entry> journal() { return *load_journal(dir.path(), 0, v.master); }
};

TEST_F(LoggingTest, UnlockedWritesToTheJournalAtOnce) {
    unlock();
    // While unlocked, both calls write straight to half 0's journal at the clock's time, and
    // nothing goes to throttle.json.
    app::log_event(app, "settings", "Réglages : verrouillage 5 min", "");
    clock.advance(10);
    app::log_event_or_pend(app, "fail", "Échec de déverrouillage (PIN), tentative n° 1", "PIN");
    const std::vector<Entry> expected = {{kNow, "settings", "Réglages : verrouillage 5 min", ""},
                                         {kNow + 10, "fail", "Échec de déverrouillage (PIN), tentative n° 1", "PIN"}};
    EXPECT_EQ(journal(), expected);
    EXPECT_FALSE(fs::exists(throttle));
    // require_unlocked returns the session's key and half.
    auto copy = app::require_unlocked(app);
    ASSERT_TRUE(copy.ok());
    EXPECT_TRUE(copy->key == v.master);
    EXPECT_EQ(copy->half, 0);
}

TEST_F(LoggingTest, LockedKeepsOnlyFailuresAsPendingNotes) {
    // While locked, log_event writes nothing, and log_event_or_pend drops anything that is not a
    // failure; no throttle file is even created.
    EXPECT_EQ(app::require_unlocked(app).error(), app::kVaultLockedFirstText);
    app::log_event(app, "fail", "ignoré", "");
    app::log_event_or_pend(app, "lock", "Verrouillé (manuel)", "manuel");
    EXPECT_FALSE(fs::exists(throttle));
    EXPECT_TRUE(journal().empty());

    // With 100 pending notes already saved, one more failure drops the oldest note and adds the
    // new one at the back with the current time; the failure count stays at 4.
    vault::Throttle t;
    t.failures = 4;
    for (int i = 0; i < 100; ++i) t.pending.push_back({i, "note " + std::to_string(i)});
    vault::save_throttle(dir.path(), t);
    app::log_event_or_pend(app, "fail", "Échec de déverrouillage (mot de passe), tentative n° 5", "mot de passe");
    const vault::Throttle after = vault::load_throttle(dir.path());
    ASSERT_EQ(after.pending.size(), 100u);
    EXPECT_EQ(after.pending.front().detail, "note 1");
    EXPECT_EQ(after.pending.back(), (vault::PendingNote{kNow, "Échec de déverrouillage (mot de passe), tentative n° 5"}));
    EXPECT_EQ(after.failures, 4u);
    EXPECT_TRUE(journal().empty());
}

TEST_F(LoggingTest, OlderSingleFileSessionPendsFailuresOnly) {
    {
        // A legacy session with a key but no store half is not treated as open for the journal.
        auto s = app.session.lock();
        s->config = v.config;
        s->legacy = true;
        s->session_key = v.master;  // open, but not from the vault file
    }
    // Only the failure becomes a pending note; the unlock event is neither pended nor written to
    // the journal.
    app::log_event_or_pend(app, "unlock", "Déverrouillé", "mot de passe");
    EXPECT_FALSE(fs::exists(throttle));
    app::log_event_or_pend(app, "fail", "Échec", "PIN");
    EXPECT_EQ(vault::load_throttle(dir.path()).pending.size(), 1u);
    EXPECT_TRUE(journal().empty());
}

}  // namespace
}  // namespace qm::store
