/*
 * Tests the readers for the older index and journal files. read_legacy_index returns either the
 * item list or an error that has a kind and a text. read_legacy_journal always returns entries
 * plus an unreadable flag. Index tests seal JSON under a master key and write it as index.qmi.
 * Journal tests use JournalFixture, whose lines are sealed to a journal public key and read back
 * through the wrapped private key in its config. A bad index fails as a whole, while a bad journal
 * line is only dropped.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "store/legacy_files.hpp"
#include "support/legacy_vault.hpp"
#include "support/temp_dir.hpp"
#include "support/watchdog.hpp"

namespace qm::store {
namespace {
namespace fs = std::filesystem;
using crypto::CryptoError;

// Only views the characters as bytes and copies nothing, so the span is valid only while the
// string's storage lives.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void write(const fs::path& p, std::span<const std::uint8_t> bytes) {
    // Truncation matters because some tests rewrite journal.qml in the same fixture for each case,
    // and leftover bytes from a longer earlier case would otherwise stay.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Writes the characters exactly as given, so tests can plant "\r\n", tabs or invalid UTF-8 bytes.
void write(const fs::path& p, std::string_view text) { write(p, bytes_of(text)); }

TEST(LegacyVaultFixture, WritesThreeItemsAndTheirJournal) {
    test::TempDir dir;
    auto v = test::write_legacy_vault(dir / "data", dir / "home", "Ancien-Mot-de-passe-1");
    // The helper returns what it wrote, so each reader's output is checked against those values,
    // not against constants here.
    auto items = read_legacy_index(dir / "data", v.master);
    ASSERT_TRUE(items) << items.error().text();
    EXPECT_EQ(*items, v.items);
    for (const auto& f : v.qmre_files) EXPECT_TRUE(fs::is_regular_file(f)) << f;
    // Blank lines, blanks around a line, "\r\n" and one damaged line.
    const auto journal = read_legacy_journal(dir / "data", v.master, v.config.log_priv_wrapped);
    EXPECT_EQ(journal.entries, v.entries);
    // The damaged line is dropped without marking the whole journal unreadable.
    EXPECT_FALSE(journal.unreadable);
}

TEST(LegacyIndex, MissingFileIsAnEmptyList) {
    test::TempDir dir;
    // Even with a random key, a missing index.qmi is a success with no items rather than an error.
    auto items = read_legacy_index(dir.path(), crypto::random_key());
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->empty());
}

TEST(LegacyIndex, ReadsEntriesByTheIndexRules) {
    test::TempDir dir;
    const Key32 master = crypto::random_key();
    // Keys in another order, the three texts left out, and the array form.
    const std::string json =
        R"([{"size":5,"kind":"file","name":"a.txt","id":"0123456789abcdef","fileCount":1,"protectedAt":10},)"
        R"(["fedcba9876543210","","/x/b.qmre","","b","folder",7,2,11,null]])";
    // The label must be kLabelLegacyIndex, because a seal under the journal label is refused with
    // Auth below.
    write(dir / "index.qmi", crypto::seal(master, bytes_of(json), kLabelLegacyIndex));
    auto items = read_legacy_index(dir.path(), master);
    ASSERT_TRUE(items) << items.error().text();
    ASSERT_EQ(items->size(), 2u);
    // In object form, key order does not matter; the three left-out texts read as empty and the
    // last field as nullopt.
    EXPECT_EQ((*items)[0],
              (IndexItem{"0123456789abcdef", "", "", "", "a.txt", crypto::ItemKind::File, 5, 1, 10, std::nullopt}));
    // In array form, elements are positional in IndexItem's order: the third lands in qmre_path,
    // "folder" becomes Folder and null fills the last field.
    EXPECT_EQ((*items)[1].qmre_path, "/x/b.qmre");
    EXPECT_EQ((*items)[1].kind, crypto::ItemKind::Folder);
}

TEST(LegacyIndex, FailuresNameTheirCause) {
    const Key32 master = crypto::random_key();
    const std::string good = R"([{"id":"0123456789abcdef","name":"a","kind":"file","size":1,"fileCount":1,"protectedAt":1}])";
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        CryptoError::Kind expected;
    };
    // A wrong key, a wrong label, a 30-byte stub or an empty file fails authentication (Auth).
    // Content that opens but breaks the JSON rules, such as an object, "Folder" with a capital or
    // " x" after the list, fails as Meta.
    const Case cases[] = {
        {"sealed under another key", crypto::seal(crypto::random_key(), bytes_of(good), kLabelLegacyIndex),
         CryptoError::Kind::Auth},
        {"sealed with the journal's label", crypto::seal(master, bytes_of(good), kLabelLegacyJournalEntry),
         CryptoError::Kind::Auth},
        {"cut short", std::vector<std::uint8_t>(30, 7), CryptoError::Kind::Auth},
        {"empty file", {}, CryptoError::Kind::Auth},
        {"an object, not a list", crypto::seal(master, bytes_of(R"({"id":"x"})"), kLabelLegacyIndex),
         CryptoError::Kind::Meta},
        {"kind with a capital", crypto::seal(master, bytes_of(R"([{"id":"a","name":"a","kind":"Folder","size":1,"fileCount":1,"protectedAt":1}])"), kLabelLegacyIndex),
         CryptoError::Kind::Meta},
        {"text after the list", crypto::seal(master, bytes_of(good + " x"), kLabelLegacyIndex), CryptoError::Kind::Meta},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh directory, so each read sees only that case's index.qmi.
        test::TempDir dir;
        write(dir / "index.qmi", c.bytes);
        auto items = read_legacy_index(dir.path(), master);
        ASSERT_FALSE(items) << c.what;
        EXPECT_EQ(items.error().kind(), c.expected) << c.what;
    }
}

struct JournalFixture {
    test::TempDir dir;
    Key32 master = crypto::random_key();
    vault::VaultConfig config;
    // The declaration order matters: master and config are built before this member, so
    // add_journal_keys gets an initialized config to fill and key to wrap with.
    test::JournalKeys keys = test::add_journal_keys(config, master);
    // Entry fields are ts, kind, detail and method, as the JSON used later shows. The timestamps
    // 100 and 200 bracket a middle entry at 150, so any loss of order is visible.
    Entry first{100, "unlock", "avant", "mot de passe"};
    Entry last{200, "lock", "après", ""};

    std::string line(const Entry& e) const { return test::legacy_journal_line(keys.public_key, e); }
    // Reads with config as it is at call time, so a case's changes to log_priv_wrapped take
    // effect.
    LegacyJournal read() const { return read_legacy_journal(dir.path(), master, config.log_priv_wrapped); }
};

std::string box_line(const crypto::PublicKey32& to, std::string_view plain, std::string_view label) {
    // Seals any plaintext under any label, so tests can build lines a journal writer would not.
    // value() assumes the seal succeeds.
    return crypto::base64_encode(crypto::seal_journal_box(to, bytes_of(plain), label).value());
}

// Whatever stands in the older files' place is refused at once: the index
// with a French text, the journal as unreadable (and so worth keeping).
TEST(LegacyFiles, AnythingButASmallFileInTheirPlaceIsRefusedAtOnce) {
    for (test::Hostile kind : test::kHostileKinds) {
        SCOPED_TRACE(test::hostile_name(kind));
        JournalFixture f;
        test::plant_hostile(f.dir / "index.qmi", kind);
        test::plant_hostile(f.dir / "journal.qml", kind);
        // A huge sparse file gets the size text, and every other hostile kind gets the
        // not-an-ordinary-file text.
        const std::string refused = kind == test::Hostile::HugeSparse
                                        ? "« index.qmi » est trop volumineux pour être valide."
                                        : "« index.qmi » n'est pas un fichier ordinaire.";
        const auto code = test::exit_code_within(10, [&] {
            auto items = read_legacy_index(f.dir.path(), f.master);
            const auto journal = f.read();
            // Collapses all four expectations into one exit code (0 means all held), checked
            // within the 10-unit limit.
            return !items && items.error().text() == refused && journal.unreadable && journal.entries.empty() ? 0 : 1;
        });
        EXPECT_EQ(code, 0);
    }
}

TEST(LegacyJournal, DamagedOrForeignLinesAreLeftOutAndTheOthersKeptInOrder) {
    JournalFixture f;
    const std::string entry_json = R"({"ts":150,"kind":"open","detail":"x","method":""})";
    vault::VaultConfig other_vault;
    const test::JournalKeys other = test::add_journal_keys(other_vault, f.master);
    // Each bad line sits between two good ones. An empty plaintext seals to 72 bytes, so 71 bytes
    // cannot be a box and 72 bytes opens to nothing to parse.
    const std::pair<const char*, std::string> cases[] = {
        {"not Base64", "ceci n'est pas du base64"},
        {"71 bytes once decoded", crypto::base64_encode(std::vector<std::uint8_t>(71, 1))},
        {"72 bytes sealing nothing", box_line(f.keys.public_key, "", kLabelLegacyJournalEntry)},
        {"sealed to another vault's key", box_line(other.public_key, entry_json, kLabelLegacyJournalEntry)},
        {"sealed with another label", box_line(f.keys.public_key, entry_json, kLabelLegacyIndex)},
        {"text after the entry", box_line(f.keys.public_key, entry_json + "x", kLabelLegacyJournalEntry)},
        {"an entry without its kind", box_line(f.keys.public_key, R"({"ts":1,"detail":"x","method":""})",
                                               kLabelLegacyJournalEntry)},
        {"a key given twice", box_line(f.keys.public_key, R"({"ts":1,"ts":2,"kind":"a","detail":"x","method":""})",
                                       kLabelLegacyJournalEntry)},
    };
    for (const auto& [what, bad] : cases) {
        write(f.dir / "journal.qml", f.line(f.first) + "\n" + bad + "\n" + f.line(f.last));
        const auto journal = f.read();
        EXPECT_EQ(journal.entries, (std::vector<Entry>{f.first, f.last})) << what;
        EXPECT_FALSE(journal.unreadable) << what;
    }
}

TEST(LegacyJournal, LineSeparatorsAndBlanksDoNotMatter) {
    JournalFixture f;
    const Entry middle{150, "open", "x", ""};
    // Trailing white space inside the sealed JSON is accepted, unlike the trailing "x" refused in
    // the previous test.
    const std::string trailing_blank = box_line(f.keys.public_key, R"({"ts":150,"kind":"open","detail":"x","method":""} )",
                                                kLabelLegacyJournalEntry);
    const std::pair<const char*, std::string> cases[] = {
        {"\\n", f.line(f.first) + "\n" + f.line(middle) + "\n" + f.line(f.last) + "\n"},
        {"\\r\\n, no final break", f.line(f.first) + "\r\n" + f.line(middle) + "\r\n" + f.line(f.last)},
        {"blanks and empty lines", "\n  " + f.line(f.first) + "\t\n\n \n" + f.line(middle) + "  \r\n" + f.line(f.last)},
        {"white space after the JSON value", f.line(f.first) + "\n" + trailing_blank + "\n" + f.line(f.last)},
    };
    for (const auto& [what, text] : cases) {
        write(f.dir / "journal.qml", text);
        EXPECT_EQ(f.read().entries, (std::vector<Entry>{f.first, middle, f.last})) << what;
    }
}

TEST(LegacyJournal, AJournalThatCannotBeReadIsEmptyAndSaysSo) {
    struct Case {
        const char* what;
        std::function<void(JournalFixture&)> arrange;
        bool unreadable;
    };
    // An absent file is simply empty, even with no key. A file that exists but cannot be opened,
    // or whose key is absent or fails, marks the journal unreadable. Unlike a non-Base64 line,
    // which is only dropped, a non-UTF-8 line makes the whole journal unreadable.
    const Case cases[] = {
        {"no file", [](JournalFixture&) {}, false},
        {"no journal key in the configuration",
         [](JournalFixture& f) {
             write(f.dir / "journal.qml", f.line(f.first));
             // The file is written first, then the key is dropped, so only the missing key keeps
             // the good line from being read.
             f.config.log_priv_wrapped.reset();
         },
         true},
        {"journal key sealed under another master key",
         [](JournalFixture& f) {
             write(f.dir / "journal.qml", f.line(f.first));
             // The right private key is wrapped under the right label but a random key, so only
             // the master-key mismatch makes the unwrap fail.
             f.config.log_priv_wrapped = crypto::base64_encode(
                 crypto::seal(crypto::random_key(), f.keys.private_key.span(), crypto::kLabelJournalPrivate));
         },
         true},
        {"journal key not Base64",
         [](JournalFixture& f) {
             write(f.dir / "journal.qml", f.line(f.first));
             f.config.log_priv_wrapped = "%%%";
         },
         true},
        {"not UTF-8", [](JournalFixture& f) { write(f.dir / "journal.qml", f.line(f.first) + "\n\xff\xfe\n"); }, true},
        {"a folder in its place", [](JournalFixture& f) { fs::create_directory(f.dir / "journal.qml"); }, true},
        {"no key and no file", [](JournalFixture& f) { f.config.log_priv_wrapped.reset(); }, false},
    };
    for (const auto& c : cases) {
        JournalFixture f;
        c.arrange(f);
        const auto journal = f.read();
        // Entries stay empty in every case, even where the file holds a valid line.
        EXPECT_TRUE(journal.entries.empty()) << c.what;
        EXPECT_EQ(journal.unreadable, c.unreadable) << c.what;
    }
}

}  // namespace
}  // namespace qm::store
