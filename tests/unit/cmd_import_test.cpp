/*
 * Tests importing older .qmre files into the store, both when a path is handed to protect and when
 * migrate_items handles index entries still waiting on a .qmre. write_qmre seals such a file, and
 * pending builds a waiting entry with an empty blob. A good import re-encrypts into the store,
 * deletes the old file, fills the entry from the file's metadata and restores back to the same
 * content. Refusals leave the old file byte-identical and nothing in the store. The tests also
 * check which texts tell damage apart from another vault's file, which folder archives are kept
 * out because restore would refuse them, and how a batch reorders the index.
 */
#include <gtest/gtest.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "commands/cmd_import.hpp"
#include "commands/cmd_protect.hpp"
#include "commands/cmd_restore.hpp"
#include "crypto/encoding.hpp"
#include "crypto/protected_file.hpp"
#include "crypto/seal.hpp"
#include "items/blob.hpp"
#include "items/import.hpp"
#include "ops/archive.hpp"
#include "ops/names.hpp"
#include "support/raw_archive.hpp"
#include "support/tree_snapshot.hpp"
#include "support/unlocked_app.hpp"

namespace qm::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::snapshot_tree;

// An older protected file, as the program wrote them beside the user's files.
void write_qmre(const fs::path& at, const Key32& key, const std::string& name, const std::string& content,
                crypto::ItemKind kind = crypto::ItemKind::File) {
    // The fourth and fifth fields become the entry's modified and protected_at, which
    // ReencryptsIntoTheStore checks as 1'500'000'000 and 1'600'000'000.
    crypto::Metadata meta{name, kind, content.size(), 1'500'000'000, 1'600'000'000, 1};
    auto r = items::write_protected_temp(at, key, meta, [&](ops::ByteSink& s) -> ops::CryptoStatus {
        if (!s.write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}))
            return Err(crypto::CryptoError::meta());
        return std::monostate{};
    });
    // A fatal assertion here returns only from this helper; the calling test carries on.
    ASSERT_TRUE(r);
}

// An empty blob with a .qmre path marks an entry still waiting for import. Its original path is
// derived the same way the importer derives it.
store::IndexItem pending(const std::string& id, const std::string& qmre) {
    return store::IndexItem{id, "", qmre,        ops::original_path_from_qmre(qmre), "ancien", crypto::ItemKind::File, 1,
                            1,  1,  std::nullopt};
}

TEST(OriginalPathFromQmre, StripsTheExtension) {
    // Only a trailing ".qmre" is stripped, in any letter case. A file named just ".qmre" is kept
    // whole, since nothing would remain, and the suffix is kept when it sits elsewhere in the name
    // or in a directory component.
    const std::pair<const char*, const char*> cases[] = {
        {"/archives/rapport.pdf.qmre", "/archives/rapport.pdf"},
        {"photos.QMRE", "photos"},
        {"/archives/.qmre", "/archives/.qmre"},
        {"/archives/notes.txt", "/archives/notes.txt"},
        {"/archives/x.qmre.bak", "/archives/x.qmre.bak"},
        {"/a.qmre/b", "/a.qmre/b"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(ops::original_path_from_qmre(in), out) << in;
}

TEST(ImportQmre, ReencryptsIntoTheStoreAndWipesTheOldFile) {
    // Runs once with an empty index and once with three waiting entries, one of which names the
    // file being protected.
    for (bool with_pending : {false, true}) {
        SCOPED_TRACE(with_pending ? "pending entry" : "no entry");
        test::UnlockedApp t;
        // Upper-case extension: it is still recognised as an older file.
        auto old = t.home() / "rapport.pdf.QMRE";
        write_qmre(old, t.vault.master, "rapport.pdf", "contenu de l'ancien fichier");
        // Another older file whose name differs only in letter case is
        // another file on Linux: its entry waits on.
        const std::string upper = (t.home() / "RAPPORT.PDF.QMRE").string();
        if (with_pending) {
            write_qmre(upper, t.vault.master, "RAPPORT.PDF", "l'autre fichier");
            // The order is the other-case file, an unrelated path, then the file being imported;
            // only the exact path match may be consumed.
            std::vector<store::IndexItem> items{pending("1111111111111111", upper), pending("2222222222222222", "/autre.qmre"),
                                                pending("3333333333333333", old.string())};
            t.set_index(items);
        }
        auto answer = t.call(protect, {{"paths", {old.string()}}});
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(answer.value()[0]["message"], "« rapport.pdf » est sécurisé dans le coffre.");
        EXPECT_FALSE(fs::exists(old));
        auto items = t.index();
        // With waiting entries the count stays 3, so the matching entry is filled in, not
        // duplicated, and it ends up last.
        ASSERT_EQ(items.size(), with_pending ? 3u : 1u);
        const auto& item = items.back();
        if (with_pending) {
            EXPECT_EQ(item.id, "3333333333333333");
            EXPECT_EQ(items[0].id, "1111111111111111");
            EXPECT_EQ(items[0].qmre_path, upper);
            EXPECT_EQ(items[1].id, "2222222222222222");
            // The other-case file is untouched: paths are compared exactly, not case-folded.
            EXPECT_TRUE(fs::exists(upper));
        }
        // Once imported, the entry no longer points at a .qmre.
        EXPECT_EQ(item.qmre_path, "");
        EXPECT_EQ(item.original_path, (t.home() / "rapport.pdf").string());
        EXPECT_EQ(item.protected_at, 1'600'000'000);
        EXPECT_EQ(item.modified, 1'500'000'000);
        bool import_events = false;
        for (auto& [name, p] : t.events->events())
            if (name == "qm-progress") import_events = p["phase"] == "import" && p["path"] == old.string();
        EXPECT_TRUE(import_events);
        EXPECT_EQ(t.journal().back().detail, "Importé dans le coffre : rapport.pdf");

        // The round trip restores rapport.pdf beside where the .qmre was, with the original bytes.
        auto restored = t.call(restore_item, {{"id", item.id}});
        ASSERT_TRUE(restored.ok()) << restored.error();
        EXPECT_EQ(snapshot_tree(t.home() / "rapport.pdf").at("").content, "contenu de l'ancien fichier");
    }
}

TEST(ImportQmre, FileOfAnotherVaultIsRefusedAndLeftAlone) {
    test::UnlockedApp t;
    auto old = t.home() / "etranger.qmre";
    // Sealed under a random key, so the master key cannot open it.
    write_qmre(old, crypto::random_key(), "etranger", "x");
    // Snapshot taken before, so the later comparison proves the file was not modified at all.
    auto before = snapshot_tree(old);
    auto answer = t.call(protect, {{"paths", {old.string()}}});
    // The command succeeds as a whole; the refusal shows only in the per-path result.
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value()[0]["ok"], false);
    EXPECT_EQ(answer.value()[0]["message"], items::kQmreForeignText);
    EXPECT_EQ(snapshot_tree(old), before);
    EXPECT_TRUE(t.index().empty());
    EXPECT_TRUE(t.blob_files().empty());
}

// Both roads in: handed to the protect command, and waiting in the index
// for migrate_items. Answers the one result's message.
std::string import_message(test::UnlockedApp& t, const fs::path& qmre, bool pending_entry) {
    // set_index replaces the whole index on each call, so runs sharing one app do not see each
    // other's entries.
    t.set_index(pending_entry ? std::vector<store::IndexItem>{pending("5555555555555555", qmre.string())}
                              : std::vector<store::IndexItem>{});
    if (pending_entry) {
        // migrate_items takes no arguments and works through the waiting entries of the index.
        auto answer = t.call(migrate_items, ordered_json::object());
        EXPECT_TRUE(answer.ok());
        EXPECT_EQ(answer.value().size(), 1u);
        EXPECT_EQ(answer.value()[0]["ok"], false);
        return answer.value()[0]["message"].get<std::string>();
    }
    auto answer = t.call(protect, {{"paths", {qmre.string()}}});
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(answer.value()[0]["ok"], false);
    return answer.value()[0]["message"].get<std::string>();
}

// A refused import keeps the older file as it was, and nothing of it in the store.
void expect_left_alone(test::UnlockedApp& t, const fs::path& qmre, const std::map<std::string, test::NodeInfo>& before,
                       bool pending_entry) {
    // The blob check also covers earlier cases, because DamageIsToldApart reuses a single app for
    // every case.
    EXPECT_EQ(snapshot_tree(qmre), before);
    EXPECT_TRUE(t.blob_files().empty());
    const auto items = t.index();
    ASSERT_EQ(items.size(), pending_entry ? 1u : 0u);
    if (pending_entry) {
        // A refused waiting entry stays waiting: its blob remains empty.
        EXPECT_TRUE(items[0].blob.empty());
    }
}

TEST(ImportQmre, DamageIsToldApartFromAnotherVault) {
    test::UnlockedApp t;
    const auto good = t.dir / "modele.qmre";
    write_qmre(good, t.vault.master, "c.txt", std::string(3000, 'c'));
    const std::string bytes = snapshot_tree(good).at("").content;
    // Tampering that breaks authentication must answer this text, not the foreign-file text.
    const std::string auth = crypto::CryptoError::auth().text();
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string unlisted, listed;  // the answers without and with a pending entry
    };
    auto spoilt = [&](std::function<void(std::string&)> spoil) {
        // spoil is captured by value because it is a parameter that ends when spoilt returns; only
        // bytes, which outlives the loop, is captured by reference.
        return [&bytes, spoil](const fs::path& at) {
            std::string b = bytes;
            spoil(b);
            test::write_test_file(at, b);
        };
    };
    // The two columns differ only for another vault's file: handed to protect it is called
    // foreign, but as a waiting entry it gets kQmreAuthText.
    const Case cases[] = {
        {"cut by one byte", spoilt([](std::string& b) { b.pop_back(); }), auth, auth},
        {"a byte of the content changed", spoilt([](std::string& b) { b[b.size() - 20] ^= 1; }), auth, auth},
        {"its description changed", spoilt([](std::string& b) { b[130] ^= 1; }), auth, auth},
        {"cut inside the header", spoilt([](std::string& b) { b.resize(100); }), crypto::CryptoError::bad_magic().text(),
         crypto::CryptoError::bad_magic().text()},
        {"version 2", spoilt([](std::string& b) { b[4] = 2; }), crypto::CryptoError::bad_version(2).text(),
         crypto::CryptoError::bad_version(2).text()},
        {"another vault's file", [](const fs::path& at) { write_qmre(at, crypto::random_key(), "c.txt", "c"); },
         items::kQmreForeignText, items::kQmreAuthText},
    };
    // Gives each run its own numbered file, since both passes share one app and one home folder.
    int n = 0;
    for (bool listed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (listed ? ", pending entry" : ", handed to protect"));
            const auto qmre = t.home() / (std::to_string(++n) + ".qmre");
            c.make(qmre);
            const auto before = snapshot_tree(qmre);
            // listed picks which expected column applies.
            EXPECT_EQ(import_message(t, qmre, listed), listed ? c.listed : c.unlisted);
            expect_left_alone(t, qmre, before, listed);
        }
    }
}

// Restore unpacks a folder's archive strictly; an archive it would refuse
// must not take the place of the only copy.
TEST(ImportQmre, FolderArchivesThatRestoreWouldRefuseStayOutside) {
    using test::RawEntry;
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        std::string entry, reason;
    };
    // Each entry lists name, type, content, and then, per the case labels, a symbolic-link target
    // or a hard-link target. Each archive holds an entry that strict restore refuses.
    const Case cases[] = {
        {"a way up", {{"Docs/", AE_IFDIR}, {"Docs/x/../y", AE_IFREG, "y"}}, "Docs/x/../y", ops::kArchiveUnsafeText},
        {"a symbolic link", {{"Docs/", AE_IFDIR}, {"Docs/l", AE_IFLNK, "", "/etc/passwd"}}, "Docs/l",
         ops::kArchiveLinkText},
        {"a hard link", {{"Docs/a", AE_IFREG, "a"}, {"Docs/h", AE_IFREG, "", "", "Docs/a"}}, "Docs/h",
         ops::kArchiveLinkText},
        {"an absolute path", {{"/tmp/x", AE_IFREG, "x"}}, "/tmp/x", ops::kArchiveEscapeText},
        {"the same file twice", {{"Docs/a", AE_IFREG, "1"}, {"Docs/a", AE_IFREG, "2"}}, "Docs/a",
         ops::kArchiveDuplicateText},
    };
    for (bool listed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (listed ? ", pending entry" : ", handed to protect"));
            // A fresh app per run, so the same Docs.qmre name can be reused.
            test::UnlockedApp t;
            const auto qmre = t.home() / "Docs.qmre";
            const auto archive = test::raw_archive(c.entries);
            // The archive bytes become the sealed content, marked as a folder, as the program
            // stored folders.
            write_qmre(qmre, t.vault.master, "Docs", std::string(archive.begin(), archive.end()),
                       crypto::ItemKind::Folder);
            const auto before = snapshot_tree(qmre);
            EXPECT_EQ(import_message(t, qmre, listed),
                      "Import refusé : « " + c.entry + " » ne pourrait pas être restauré. " + c.reason);
            expect_left_alone(t, qmre, before, listed);
        }
    }

    // A sound one comes in, and back out as it went.
    test::UnlockedApp t;
    const auto qmre = t.home() / "Docs.qmre";
    // The sous/ directory comes after its file, and this order is still accepted.
    const auto archive = test::raw_archive({{"Docs/", AE_IFDIR}, {"Docs/a.txt", AE_IFREG, "a"},
                                            {"Docs/sous/b.txt", AE_IFREG, "b"}, {"Docs/sous/", AE_IFDIR}});
    write_qmre(qmre, t.vault.master, "Docs", std::string(archive.begin(), archive.end()), crypto::ItemKind::Folder);
    auto answer = t.call(protect, {{"paths", {qmre.string()}}});
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value()[0]["ok"], true) << answer.value().dump();
    // A sound import removes the old file, leaving the store's copy as the only one.
    EXPECT_FALSE(fs::exists(qmre));
    ASSERT_EQ(t.index().size(), 1u);
    auto restored = t.call(restore_item, {{"id", t.index()[0].id}});
    ASSERT_TRUE(restored.ok()) << restored.error();
    // Snapshot keys are relative to the restored root, so the layout inside Docs is checked.
    const auto tree = snapshot_tree(t.home() / "Docs");
    EXPECT_EQ(tree.at("a.txt").content, "a");
    EXPECT_EQ(tree.at("sous/b.txt").content, "b");
}

TEST(MigrateItems, ImportsThePendingEntriesInOneBatch) {
    test::UnlockedApp t;
    auto a = t.home() / "a.txt.qmre", b = t.home() / "b.txt.qmre", damaged = t.home() / "c.txt.qmre";
    write_qmre(a, t.vault.master, "a.txt", "aaa");
    write_qmre(b, t.vault.master, "b.txt", "bbb");
    write_qmre(damaged, t.vault.master, "c.txt", std::string(3000, 'c'));
    // Cutting one byte damages the file, which must answer the auth text as in the cut-by-one-byte
    // case.
    fs::resize_file(damaged, fs::file_size(damaged) - 1);
    fs::create_directories(t.home() / "dossier.qmre");
    // A FIFO where an older file was: opening it for reading would block the batch.
    const auto fifo = t.home() / "tube.qmre";
    // mkfifo must succeed, or the FIFO case would test nothing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Six entries: two good files, a missing path, a damaged file, a directory and a FIFO.
    std::vector<store::IndexItem> items{pending("aaaaaaaaaaaaaaaa", a.string()), pending("dddddddddddddddd", "/absent.qmre"),
                                        pending("cccccccccccccccc", damaged.string()),
                                        pending("eeeeeeeeeeeeeeee", (t.home() / "dossier.qmre").string()),
                                        pending("ffffffffffffffff", fifo.string()),
                                        pending("bbbbbbbbbbbbbbbb", b.string())};
    t.set_index(items);

    auto answer = t.call(migrate_items, ordered_json::object());
    ASSERT_TRUE(answer.ok()) << answer.error();
    // Four results: the missing path and the directory produce no result row, and the rest keep
    // index order.
    ASSERT_EQ(answer.value().size(), 4u);
    EXPECT_EQ(answer.value()[0].dump(),
              ordered_json({{"path", a.string()}, {"ok", true}, {"message", "« a.txt » importé dans le coffre."}}).dump());
    EXPECT_EQ(answer.value()[1]["path"], damaged.string());
    // A damaged file of this vault is reported as damage, not as another vault's.
    EXPECT_EQ(answer.value()[1]["message"], crypto::CryptoError::auth().text()) << "damaged, not another vault's";
    EXPECT_EQ(answer.value()[2]["path"], fifo.string());
    EXPECT_EQ(answer.value()[2]["message"], items::kSpecialFileText);
    // The FIFO is reported as special without being opened, and is left in place.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(answer.value()[3]["ok"], true);
    EXPECT_TRUE(fs::exists(damaged));
    // Two blobs, one for each good file.
    EXPECT_EQ(t.blob_files().size(), 2u);
    std::vector<std::string> order;
    // A minus marks an entry still waiting, a plus one that now has a blob.
    for (auto& e : t.index()) order.push_back(e.id + (e.blob.empty() ? "-" : "+"));
    // The still-waiting entries keep their relative order at the front, and the two imported ones
    // follow in their original order.
    EXPECT_EQ(order, (std::vector<std::string>{"dddddddddddddddd-", "cccccccccccccccc-", "eeeeeeeeeeeeeeee-",
                                               "ffffffffffffffff-", "aaaaaaaaaaaaaaaa+", "bbbbbbbbbbbbbbbb+"}));
    t.lock();
    // While locked, the batch itself fails rather than answering per-entry results.
    EXPECT_FALSE(t.call(migrate_items, ordered_json::object()).ok());
}

}  // namespace
}  // namespace qm::commands
