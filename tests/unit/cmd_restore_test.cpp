#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "app/app_state.hpp"
#include "commands/cmd_protect.hpp"
#include "commands/cmd_restore.hpp"
#include "common/test_point.hpp"
#include "items/restore.hpp"
#include "support/cut_power_disk.hpp"
#include "support/file_text.hpp"
#include "support/small_fs.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"
#include "support/unlocked_app.hpp"

namespace qm::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::function<void()> g_landed;
using test::snapshot_tree;
using test::write_test_file;

// Names Linux allows that Windows would not: each comes back where it was.
TEST(RestoreCommand, NamesOfThisMachineComeBackUnchanged) {
    const std::string names[] = {"C:notes", "ab:c", "..\\evil.txt", "ligne\nsuivante", "fin.", " blancs ", "a*b?c|d"};
    test::UnlockedApp t;
    ordered_json paths = ordered_json::array();
    std::map<std::string, std::map<std::string, test::NodeInfo>> before;
    for (const auto& name : names) {
        auto folder = t.home() / "dossiers" / name;
        write_test_file(folder / name, "fichier " + name);
        write_test_file(folder / "C:sous" / "..\\x.txt", "x");
        write_test_file(folder / "sous." / "a:b", "ab");
        auto file = t.home() / "fichiers" / name;
        write_test_file(file, "seul " + name);
        for (const auto& p : {folder, file}) {
            before[p.string()] = snapshot_tree(p, false);  // a file comes back with a new time
            paths.push_back(p.string());
        }
    }
    auto answer = t.call(protect, {{"paths", paths}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    for (const auto& r : answer.value()) EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_TRUE(test::dir_listing(t.home() / "dossiers").empty());
    EXPECT_TRUE(test::dir_listing(t.home() / "fichiers").empty());

    for (const auto& item : t.index()) {
        SCOPED_TRACE(item.original_path);
        auto r = t.call(restore_item, {{"id", item.id}});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), item.original_path);
        EXPECT_EQ(snapshot_tree(item.original_path, false), before[item.original_path]);
    }
    EXPECT_EQ(test::dir_listing(t.home() / "dossiers").size(), std::size(names));  // nothing nested or renamed
    EXPECT_EQ(test::dir_listing(t.home() / "fichiers").size(), std::size(names));
    EXPECT_TRUE(t.index().empty());
}

// The restored copy is on the disk before the item and its blob go: a power
// cut right after the answer finds every file whole, under its name.
TEST(RestoreCommand, TheRestoredCopyIsOnTheDiskBeforeItsBlobGoes) {
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        test::UnlockedApp t;
        test::CutPowerDisk disk(t.dir / "disk.img", t.dir / "disk", 64 << 20);
        if (!disk.mounted()) GTEST_SKIP() << test::kNeedsMountText;
        const fs::path source = t.home() / (folder ? "Docs" : "rapport.bin");
        if (folder)
            for (int i = 0; i < 20; ++i)
                write_test_file(source / ("part" + std::to_string(i / 5)) / ("f" + std::to_string(i)),
                                std::string(1 << 20, static_cast<char>('a' + i)));
        else
            write_test_file(source, std::string(3 << 20, 'r'));
        const auto before = snapshot_tree(source, false);
        auto answer = t.call(protect, {{"paths", {source.string()}}});
        ASSERT_TRUE(answer.ok()) << answer.error();
        ASSERT_EQ(answer.value()[0]["ok"], true) << answer.value().dump();

        auto restored = t.call(restore_item, {{"id", t.index().at(0).id}, {"dest", (t.dir / "disk").string()}});
        ASSERT_TRUE(restored.ok()) << restored.error();
        EXPECT_TRUE(t.index().empty());
        ASSERT_TRUE(disk.cut_power(t.dir / "after.img", t.dir / "after"));
        EXPECT_EQ(snapshot_tree(t.dir / "after" / source.filename(), false), before);
    }
}

// A destination folder that had to be made (it went after it was chosen)
// is on the disk with the copy: its name in its parent as well.
TEST(RestoreCommand, AFolderMadeForTheCopyIsOnTheDiskWithIt) {
    test::UnlockedApp t;
    test::CutPowerDisk disk(t.dir / "disk.img", t.dir / "disk", 64 << 20);
    if (!disk.mounted()) GTEST_SKIP() << test::kNeedsMountText;
    const fs::path source = t.home() / "rapport.bin";
    write_test_file(source, std::string(1 << 20, 'r'));
    auto answer = t.call(protect, {{"paths", {source.string()}}});
    ASSERT_TRUE(answer.ok() && answer.value()[0]["ok"] == true);
    auto vault = app::require_unlocked(t.app.state());
    ASSERT_TRUE(vault);
    const fs::path dest = t.dir / "disk" / "nouveau" / "dossier";
    auto restored = items::restore_item_task(t.app, t.index().at(0), dest, vault.value());
    ASSERT_TRUE(restored) << restored.error();
    ASSERT_TRUE(disk.cut_power(t.dir / "after.img", t.dir / "after"));
    EXPECT_EQ(test::file_text(t.dir / "after" / "nouveau" / "dossier" / "rapport.bin"), std::string(1 << 20, 'r'));
}

// The copy is in place when the disk refuses its last flush: the answer says
// where it is and that the item stays in the vault, which keeps item and blob.
TEST(RestoreCommand, ACopyTheDiskDidNotConfirmIsToldWhereItIs) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        test::UnlockedApp t;
        test::CutPowerDisk disk(t.dir / "disk.img", t.dir / "disk", 64 << 20);
        if (!disk.mounted()) GTEST_SKIP() << test::kNeedsMountText;
        const fs::path source = t.home() / (folder ? "Docs" : "rapport.bin");
        write_test_file(folder ? source / "a.txt" : source, "contenu");
        auto answer = t.call(protect, {{"paths", {source.string()}}});
        ASSERT_TRUE(answer.ok() && answer.value()[0]["ok"] == true);
        const auto items = t.index();
        const fs::path blob = t.state->store.blobs_dir / (items[0].blob + ".bin");
        g_landed = [&] { EXPECT_TRUE(disk.shut_down()); };
        test_point::set_hook([](std::string_view point) {
            if (point == "extract.landed" && g_landed) std::exchange(g_landed, nullptr)();
        });
        auto r = t.call(restore_item, {{"id", items[0].id}, {"dest", (t.dir / "disk").string()}});
        test_point::set_hook(nullptr);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "La copie restaurée « " + (t.dir / "disk" / source.filename()).string() +
                                 " » n'a pas pu être confirmée sur le disque (erreur de lecture ou d'écriture sur le "
                                 "support) : elle reste à son emplacement, peut-être incomplète après une coupure de "
                                 "courant, et l'élément reste aussi dans le coffre (le restaurer à nouveau en ferait "
                                 "une seconde copie).");
        EXPECT_EQ(t.index(), items);
        EXPECT_TRUE(fs::exists(blob));
    }
}

// A blob's name is on its disk before its source goes: with the blob folder
// on a file system of its own, and the data folder and the user's files on
// another, a power cut right after the answer finds the blob the index names,
// and the item restores.
TEST(RestoreCommand, TheBlobIsOnItsDiskBeforeItsSourceGoes) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        test::TempDir disks;  // unmounted once the application is gone
        test::CutPowerDisk blob_disk(disks / "blobs.img", disks / "blobs", 64 << 20);
        test::CutPowerDisk data_disk(disks / "data.img", disks / "data", 64 << 20);
        if (!blob_disk.mounted() || !data_disk.mounted()) GTEST_SKIP() << test::kNeedsMountText;
        test::UnlockedApp t;
        // The program's folders and the user's files reached through links,
        // turned to the copies of the disks after the cut.
        const std::pair<fs::path, fs::path> links[] = {
            {t.blobs(), "blobs/blobs"}, {t.state->store.dir, "data/data"}, {t.home(), "data/home"}};
        for (const auto& [link, on_disk] : links) test::move_behind_link(link, disks / on_disk.string());
        const fs::path source = t.home() / (folder ? "Docs" : "rapport.bin");
        if (folder)
            for (int i = 0; i < 4; ++i)
                write_test_file(source / ("f" + std::to_string(i)), std::string(512 << 10, static_cast<char>('a' + i)));
        else
            write_test_file(source, std::string(2 << 20, 'r'));
        const auto before = snapshot_tree(source, false);
        auto answer = t.call(protect, {{"paths", {source.string()}}});
        ASSERT_TRUE(answer.ok()) << answer.error();
        ASSERT_EQ(answer.value()[0]["ok"], true) << answer.value().dump();

        ASSERT_TRUE(blob_disk.cut_power(disks / "blobs-after.img", disks / "blobs-after"));
        ASSERT_TRUE(data_disk.cut_power(disks / "data-after.img", disks / "data-after"));
        for (const auto& [link, on_disk] : links) {
            fs::remove(link);
            const fs::path after = disks / (on_disk.begin()->string() + "-after") / on_disk.filename();
            fs::create_directory_symlink(after, link);
        }
        const auto items = t.index();
        ASSERT_EQ(items.size(), 1u);
        const fs::path dest = t.home() / "restauré";
        fs::create_directories(dest);
        auto restored = t.call(restore_item, {{"id", items[0].id}, {"dest", dest.string()}});
        ASSERT_TRUE(restored.ok()) << restored.error();
        EXPECT_EQ(snapshot_tree(dest / source.filename(), false), before);
    }
}

// The blob folder's disk fails once the blobs are placed, before their
// names are flushed: a name it never confirmed may be gone after a power
// cut, so nothing is recorded and every source stays as it was.
TEST(ProtectCommand, BlobNamesTheDiskDidNotConfirmKeepTheSources) {
    test::TempDir disks;  // unmounted once the application is gone
    test::CutPowerDisk blob_disk(disks / "blobs.img", disks / "blobs", 64 << 20);
    if (!blob_disk.mounted()) GTEST_SKIP() << test::kNeedsMountText;
    test::UnlockedApp t;
    test::move_behind_link(t.blobs(), disks / "blobs" / "blobs");
    const fs::path file = t.home() / "rapport.bin", folder = t.home() / "Docs";
    write_test_file(file, std::string(1 << 20, 'r'));
    for (int i = 0; i < 3; ++i) write_test_file(folder / ("f" + std::to_string(i)), std::string(1000, 'd'));
    const auto file_before = snapshot_tree(file), folder_before = snapshot_tree(folder);
    // Once both blobs are placed.
    int paths_done = 0;
    g_landed = [&] {
        if (++paths_done == 2) {
            EXPECT_TRUE(blob_disk.shut_down());
        }
    };
    test_point::set_hook([](std::string_view point) {
        if (point == "batch.path-done") g_landed();
    });
    auto answer = t.call(protect, {{"paths", {file.string(), folder.string()}}});
    test_point::set_hook(nullptr);
    g_landed = nullptr;
    ASSERT_TRUE(answer.ok()) << answer.error();
    ASSERT_EQ(answer.value().size(), 2u);
    for (const auto& r : answer.value()) EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_EQ(paths_done, 2);
    ASSERT_TRUE(fs::exists(file) && fs::exists(folder));
    EXPECT_EQ(snapshot_tree(file), file_before);
    EXPECT_EQ(snapshot_tree(folder), folder_before);
    EXPECT_TRUE(t.index().empty());
}

TEST(RestoreCommand, ProgramFoldersAreRefusedAsDestinations) {
    test::UnlockedApp t;
    auto& st = *t.state;
    write_test_file(t.home() / "photo.jpg", "jpeg");
    // Named like the temporary work folder, which does not exist yet.
    write_test_file(t.home() / t.temp_work().filename() / "f.txt", "f");
    auto protected_ = t.call(protect, {{"paths", {(t.home() / "photo.jpg").string(),
                                                  (t.home() / t.temp_work().filename()).string()}}});
    ASSERT_TRUE(protected_.ok());
    const auto items = t.index();
    ASSERT_EQ(items.size(), 2u);
    const std::string& photo = items[0].id;
    const std::string& work_named = items[1].id;
    fs::create_directories(t.temp_work().parent_path());
    fs::create_directory_symlink(st.store.blobs_dir, t.home() / "vers-blobs");

    auto refused_everywhere = [&](const std::vector<std::pair<std::string, fs::path>>& cases) {
        auto before = snapshot_tree(t.dir.path());
        for (const auto& [id, dest] : cases) {
            SCOPED_TRACE(dest);
            auto r = t.call(restore_item, {{"id", id}, {"dest", dest.string()}});
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), items::kOwnFolderText);
        }
        EXPECT_EQ(snapshot_tree(t.dir.path()), before);
        EXPECT_EQ(t.index(), items);
    };
    refused_everywhere({
        {photo, st.data_dir},
        {photo, st.store.blobs_dir},
        {photo, st.store.blobs_dir.parent_path()},
        {photo, t.home() / "vers-blobs"},
        // The copy would become the temporary work folder, wiped at every lock.
        {work_named, t.temp_work().parent_path()},
    });
    fs::create_directories(t.temp_work() / "0123456789ab");
    refused_everywhere({{photo, t.temp_work()}, {photo, t.temp_work() / "0123456789ab"}});

    // A folder that merely holds the program's folders is fine.
    auto r = t.call(restore_item, {{"id", photo}, {"dest", t.dir.path().string()}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), (t.dir / "photo.jpg").string());
}

TEST(RestoreCommand, BlobThatFailsToDecryptKeepsTheItem) {
    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        test::UnlockedApp t;
        auto src = t.home() / "rapport";
        write_test_file(folder ? src / "a.bin" : src, std::string(3 << 20, 'r'));
        auto answer = t.call(protect, {{"paths", {src.string()}}});
        ASSERT_TRUE(answer.ok() && answer.value()[0]["ok"] == true);
        const auto items = t.index();
        const fs::path blob = t.state->store.blobs_dir / (items[0].blob + ".bin");
        fs::resize_file(blob, fs::file_size(blob) - 100);
        const auto blob_size = fs::file_size(blob);
        auto dest = t.home() / "retour";
        fs::create_directories(dest);

        auto r = t.call(restore_item, {{"id", items[0].id}, {"dest", dest.string()}});
        ASSERT_FALSE(r.ok());
        EXPECT_FALSE(r.error().empty());
        EXPECT_EQ(t.index(), items);
        ASSERT_TRUE(fs::exists(blob));
        EXPECT_EQ(fs::file_size(blob), blob_size);
        EXPECT_TRUE(test::dir_listing(dest).empty());
    }
}

}  // namespace
}  // namespace qm::commands
