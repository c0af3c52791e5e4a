/*
 * Tests listing, item location and forgetting against an open vault. item builds a file entry with
 * fixed size, count and times, taking its name from the original path. The listing turns each
 * index entry, in order, into a JSON view. The view adds whether the blob file is present, whether
 * the entry waits on an older file and whether that file exists, plus the parent folder and
 * whether it exists. Forgetting removes entries only when no entry with that id still has its blob
 * file, and never deletes files. Lock and key errors leave the index as it was.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "crypto/seal.hpp"

#include "commands/cmd_list.hpp"
#include "support/open_vault.hpp"

namespace qm::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using store::IndexItem;

IndexItem item(std::string id, std::string blob, std::string original, std::string qmre = "") {
    IndexItem i;
    i.id = std::move(id);
    i.blob = std::move(blob);
    i.original_path = std::move(original);
    i.qmre_path = std::move(qmre);
    // The name is the original path's last component.
    i.name = fs::path(i.original_path).filename().string();
    i.kind = crypto::ItemKind::File;
    i.size = 12;
    i.file_count = 1;
    i.protected_at = 1'700'000'000;
    i.modified = 1'600'000'000;
    return i;
}

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    // Writes one byte so the file exists as a regular file.
    std::ofstream(p) << "x";
}

TEST(ItemLocation, IsTheParentFolderOrEmpty) {
    // Trailing slashes and "." components are dropped before the parent is taken, so
    // "/home/a/dossier/.//./" gives "/home/a". Root, a bare name and the empty path give "", and
    // "/doc.txt" gives "/". An invalid UTF-8 byte comes out as U+FFFD, encoded EF BF BD.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/a/doc.txt", "/home/a"},
        {"/home/a/dossier/", "/home/a"},
        {"/home/a/dossier/.", "/home/a"},
        {"/home/a/dossier/.//./", "/home/a"},
        {"/.", ""},
        {"/doc.txt", "/"},
        {"/", ""},
        {"doc.txt", ""},
        {"", ""},
        {"/home/\xff/doc.txt", "/home/\xEF\xBF\xBD"},
    };
    for (const auto& [original, location] : cases) EXPECT_EQ(items::item_location(original), location) << original;
}

TEST(ListItems, ViewsFollowTheIndexAndTheDisk) {
    test::OpenVault v;
    const fs::path home = v.dir / "home";
    // present.bin is a regular file, folder.bin a directory, and linked.bin a symbolic link to a
    // file outside the blobs folder.
    touch(v.blobs() / "present.bin");
    fs::create_directories(v.blobs() / "folder.bin");
    touch(v.dir / "elsewhere.bin");
    fs::create_symlink(v.dir / "elsewhere.bin", v.blobs() / "linked.bin");
    touch(home / "old.qmre");
    fs::create_directories(home / "docs");

    // a1 is stored, a2's blob is gone, a3 and a4 wait on older files (only a3's exists), a5's blob
    // is a directory, and a6's blob is the symbolic link.
    v.set_index({
        item("a1", "present", (home / "docs" / "a.txt").string()),
        item("a2", "gone", (home / "deleted" / "b.txt").string()),
        item("a3", "", (home / "docs" / "c.txt").string(), (home / "old.qmre").string()),
        item("a4", "", "/", (home / "missing.qmre").string()),
        item("a5", "folder", "bare.txt"),
        item("a6", "linked", (home / "docs").string()),
        // Protected as "…/docs/.": it came from the home folder, not from docs.
        item("a7", "gone", (home / "docs" / ".").string()),
    });
    auto r = list_items_in(*v.state);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 7u);

    // The first view in full: keys in their order, the index fields as stored.
    ordered_json first = (*r)[0];
    const std::string docs = (home / "docs").string();
    EXPECT_EQ(first.dump(), ordered_json({{"id", "a1"},
                                          {"blob", "present"},
                                          {"qmrePath", ""},
                                          {"originalPath", docs + "/a.txt"},
                                          {"name", "a.txt"},
                                          {"kind", "file"},
                                          {"size", 12},
                                          {"fileCount", 1},
                                          {"protectedAt", 1'700'000'000},
                                          {"modified", 1'600'000'000},
                                          {"stored", true},
                                          {"pendingImport", false},
                                          {"legacyExists", false},
                                          {"location", docs},
                                          {"locationExists", true}})
                                .dump());

    struct Row {
        const char* id;
        bool stored, pending, legacy;
        std::string location;
        bool location_exists;
    };
    // Only a1 and a6 count as stored: a directory named like a blob does not, while a link to a
    // regular file does. pendingImport is set only for entries whose blob is empty and whose .qmre
    // path is set.
    const Row rows[] = {
        {"a1", true, false, false, docs, true},
        {"a2", false, false, false, (home / "deleted").string(), false},
        {"a3", false, true, true, docs, true},
        {"a4", false, true, false, "", false},
        {"a5", false, false, false, "", false},
        {"a6", true, false, false, home.string(), true},
        {"a7", false, false, false, home.string(), true},
    };
    // Views come back in index order, so row i matches entry i.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        const auto& view = (*r)[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(view["id"], row.id);
        EXPECT_EQ(view["stored"], row.stored);
        EXPECT_EQ(view["pendingImport"], row.pending);
        EXPECT_EQ(view["legacyExists"], row.legacy);
        EXPECT_EQ(view["location"], row.location);
        EXPECT_EQ(view["locationExists"], row.location_exists);
    }
}

TEST(ListItems, EmptyIndexAndNullModification) {
    test::OpenVault v;
    auto empty = list_items_in(*v.state);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty->dump(), "[]");

    auto folder = item("f1", "gone", "/srv/dossier");
    folder.kind = crypto::ItemKind::Folder;
    // An entry with no modification time shows JSON null, not zero.
    folder.modified.reset();
    folder.file_count = 7;
    v.set_index({folder});
    auto r = list_items_in(*v.state);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)[0]["kind"], "folder");
    EXPECT_TRUE((*r)[0]["modified"].is_null());
    EXPECT_EQ((*r)[0]["fileCount"], 7);
}

TEST(ForgetItem, RemovesOnlyEntriesWhoseContentIsGone) {
    struct Case {
        const char* name;
        std::string id;
        std::optional<std::string> error;
        std::vector<std::string> remaining;
    };
    // Ids of the seven entries arranged below, in index order.
    const std::vector<std::string> kAll = {"kept", "lost", "legacy", "twice", "twice", "gone", "gone"};
    // An id is refused if any of its entries still has its blob file; otherwise every entry with
    // that id is removed. An unknown id answers null and removes nothing.
    const Case cases[] = {
        {"blob file still there: refused", "kept", items::kStillStoredText, kAll},
        {"blob file deleted outside: removed", "lost", std::nullopt, {"kept", "legacy", "twice", "twice", "gone", "gone"}},
        {"older file never imported: removed", "legacy", std::nullopt, {"kept", "lost", "twice", "twice", "gone", "gone"}},
        {"a later entry with the id still stored: refused", "twice", items::kStillStoredText, kAll},
        {"every entry with the id goes", "gone", std::nullopt, {"kept", "lost", "legacy", "twice", "twice"}},
        {"unknown id: null, nothing changes", "nope", std::nullopt, kAll},
        {"ids compare byte for byte", "KEPT", std::nullopt, kAll},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh vault, since successful cases change the index.
        test::OpenVault v;
        touch(v.blobs() / "b-kept.bin");
        touch(v.blobs() / "b-twice2.bin");
        const fs::path qmre = v.dir / "old.qmre";
        touch(qmre);
        // The first "twice" has lost its blob, the second has not; both "gone" have lost theirs.
        v.set_index({item("kept", "b-kept", "/h/a"), item("lost", "b-lost", "/h/b"), item("legacy", "", "/h/c", qmre),
                     item("twice", "b-twice1", "/h/d"), item("twice", "b-twice2", "/h/e"), item("gone", "b-gone1", "/h/f"),
                     item("gone", "", "/h/g")});
        auto r = forget_item_in(*v.state, c.id);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_TRUE(r->is_null());
        }
        std::vector<std::string> ids;
        for (const auto& i : v.index()) ids.push_back(i.id);
        EXPECT_EQ(ids, c.remaining);
        // Forgetting deletes no file.
        EXPECT_TRUE(fs::exists(qmre));
        EXPECT_TRUE(fs::exists(v.blobs() / "b-kept.bin"));
        EXPECT_TRUE(fs::exists(v.blobs() / "b-twice2.bin"));
    }
}

// A locked vault, or an index that does not open under the session key:
// both commands answer the error and the index stays as it was.
TEST(ItemCommands, ErrorsTouchNothing) {
    struct Case {
        const char* name;
        std::function<void(test::OpenVault&)> arrange;
        std::string error;
    };
    // Locked answers kVaultLockedFirstText; a replaced session key makes the index fail
    // authentication.
    const Case cases[] = {
        {"vault locked", [](test::OpenVault& v) { v.lock(); }, std::string(app::kVaultLockedFirstText)},
        {"index sealed under another key",
         [](test::OpenVault& v) { v.state->session.lock()->session_key = crypto::random_key(); },
         crypto::CryptoError::auth().text()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::OpenVault v;
        v.set_index({item("lost", "b-lost", "/h/b")});
        c.arrange(v);
        auto listed = list_items_in(*v.state);
        ASSERT_FALSE(listed.ok());
        EXPECT_EQ(listed.error(), c.error);
        auto forgot = forget_item_in(*v.state, "lost");
        ASSERT_FALSE(forgot.ok());
        EXPECT_EQ(forgot.error(), c.error);
        // Neither failed command rewrote the index.
        ASSERT_EQ(v.index().size(), 1u);
    }
}

}  // namespace
}  // namespace qm::commands
