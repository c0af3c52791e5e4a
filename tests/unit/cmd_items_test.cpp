/*
 * Tests open_readonly, which decrypts a stored item into a fresh subfolder of the temporary work
 * area and hands that copy to the fake opener. Every open gets its own subfolder, leaves the index
 * unchanged, adds a journal entry and sends open-phase progress events. Refusals cover unknown
 * ids, entries never imported, opener failures, a missing blob file and a locked vault. If the
 * vault locks while the copy is being written, the partial copy is deleted and nothing is opened,
 * even after an immediate unlock.
 */
#include <gtest/gtest.h>


#include "app/app_state.hpp"
#include "auth/lock.hpp"
#include "commands/cmd_items.hpp"
#include "commands/cmd_protect.hpp"
#include "commands/cmd_restore.hpp"
#include "items/restore.hpp"
#include "store/paths.hpp"
#include "support/tree_snapshot.hpp"
#include "support/unlocked_app.hpp"

namespace qm::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::snapshot_tree;
using test::write_test_file;

// Protects `path` and answers the new item's id.
std::string protect_one(test::UnlockedApp& t, const fs::path& path) {
    auto r = t.call(protect, {{"paths", {path.string()}}});
    // Each per-path result carries its own ok flag, so overall success alone does not show that
    // the item was protected.
    EXPECT_TRUE(r.ok() && r.value()[0]["ok"] == true) << (r.ok() ? r.value().dump() : r.error());
    // Relies on protect appending the new item at the end of the index.
    return t.index().back().id;
}

std::vector<fs::path> folders_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code overload makes a missing directory yield an empty list instead of throwing.
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
    return out;
}

TEST(OpenReadonly, EachOpenGetsItsOwnCopy) {
    test::UnlockedApp t;
    // 5 << 20 is 5 MiB, checked again on the opened copy's size.
    write_test_file(t.home() / "lettre.txt", std::string(5 << 20, 'l'));
    write_test_file(t.home() / "Album" / "photo.jpg", "jpeg");
    const std::string file_id = protect_one(t, t.home() / "lettre.txt");
    const std::string folder_id = protect_one(t, t.home() / "Album");
    const auto index_before = t.index();
    const auto journal_before = t.journal().size();

    auto first = t.call(open_readonly, {{"id", file_id}});
    auto second = t.call(open_readonly, {{"id", file_id}});
    auto folder = t.call(open_readonly, {{"id", folder_id}});
    ASSERT_TRUE(first.ok() && second.ok() && folder.ok());
    auto w1 = fs::path(first.value().get<std::string>()).parent_path();
    auto w2 = fs::path(second.value().get<std::string>()).parent_path();
    // Two opens of the same item land in different folders.
    EXPECT_NE(w1, w2);
    // Three opens, three folders: none is reused.
    EXPECT_EQ(folders_in(t.temp_work()).size(), 3u);
    EXPECT_EQ(w1.parent_path(), t.temp_work());
    // Each copy's folder is a direct child of the work area with a 12-character name.
    EXPECT_EQ(w1.filename().string().size(), 12u);
    EXPECT_EQ(fs::path(first.value().get<std::string>()).filename(), "lettre.txt");
    EXPECT_EQ(fs::file_size(first.value().get<std::string>()), 5u << 20);
    EXPECT_EQ(snapshot_tree(fs::path(folder.value().get<std::string>()) / "photo.jpg").at("").content, "jpeg");
    // The opener gets each copy's path in call order.
    EXPECT_EQ(t.opener->opened(), (std::vector<std::string>{first.value(), second.value(), folder.value()}));
    EXPECT_EQ(t.index(), index_before);
    auto journal = t.journal();
    // Exactly one journal entry per open; the last one is the folder.
    ASSERT_EQ(journal.size(), journal_before + 3);
    EXPECT_EQ(journal.back().kind, "open");
    EXPECT_EQ(journal.back().detail, "Ouvert en lecture seule : Album");
    bool open_events = false;
    for (auto& [name, p] : t.events->events())
        if (name == "qm-progress" && p["phase"] == "open") open_events = p["path"] == "lettre.txt" || p["path"] == "Album";
    EXPECT_TRUE(open_events);
}

TEST(OpenReadonly, Refusals) {
    test::UnlockedApp t;
    write_test_file(t.home() / "a.txt", "a");
    const std::string id = protect_one(t, t.home() / "a.txt");
    auto items = t.index();
    // Empty blob plus a .qmre path: an entry never imported.
    items.push_back(
        store::IndexItem{"00000000000000aa", "", "/x.qmre", "/x", "x", crypto::ItemKind::File, 1, 1, 1, std::nullopt});
    t.set_index(items);
    // The blob file is named after the entry's blob with a .bin suffix in the blobs directory.
    const fs::path blob = t.state->store.blobs_dir / (items[0].blob + ".bin");

    EXPECT_EQ(t.call(open_readonly, {{"id", "inconnu"}}).error(), items::kItemNotInVaultText);
    EXPECT_EQ(t.call(open_readonly, {{"id", "00000000000000aa"}}).error(), items::kNotImportedText);
    t.opener->fail_with("aucune application");
    EXPECT_EQ(t.call(open_readonly, {{"id", id}}).error(), "aucune application");
    // The opener is still set to fail, yet a missing blob answers an I/O error, so the blob is
    // read before the opener is called.
    fs::rename(blob, blob.string() + ".ailleurs");
    EXPECT_EQ(t.call(open_readonly, {{"id", id}}).error(),
              "Erreur d'entrée/sortie : fichier ou dossier introuvable");
    t.lock();
    EXPECT_EQ(t.call(open_readonly, {{"id", id}}).error(), app::kVaultLockedFirstText);
    // No call in this test reached the opener successfully.
    EXPECT_TRUE(t.opener->opened().empty());
}

TEST(OpenReadonly, CopyFinishedAfterTheVaultLockedIsWiped) {
    // In both runs the copy is refused, so a copy begun in one session is not handed out in a
    // later one.
    for (bool unlocked_again : {false, true}) {
        SCOPED_TRACE(unlocked_again ? "locked and unlocked again" : "locked");
        test::UnlockedApp t;
        write_test_file(t.home() / "secret.txt", std::string(6 << 20, 's'));
        const std::string id = protect_one(t, t.home() / "secret.txt");
        bool once = false;
        t.events->on_event = [&](std::string_view, const ordered_json& p) {
            // once makes the lock strike only at the first open-phase event, while the copy is
            // still being written.
            if (once || p.value("phase", "") != "open") return;
            once = true;
            // The idle lock strikes while the copy is written.
            auth::lock_session(t.app, "inactivité");
            if (unlocked_again) t.unlock();
        };
        auto r = t.call(open_readonly, {{"id", id}});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), app::kVaultLockedFirstText);
        EXPECT_TRUE(once);
        EXPECT_TRUE(t.opener->opened().empty());
        // The partial copy's folder has been removed from the work area.
        EXPECT_TRUE(folders_in(t.temp_work()).empty());
    }
}

}  // namespace
}  // namespace qm::commands
