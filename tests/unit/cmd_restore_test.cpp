#include <gtest/gtest.h>

#include <map>

#include "app/app_state.hpp"
#include "commands/cmd_protect.hpp"
#include "commands/cmd_restore.hpp"
#include "support/cut_power_disk.hpp"
#include "support/small_fs.hpp"
#include "support/tree_snapshot.hpp"
#include "support/unlocked_app.hpp"

namespace qm::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;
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
