#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "ops/walk.hpp"
#include "ops/wipe.hpp"
#include "support/temp_dir.hpp"

namespace qm::ops {
namespace {
namespace fs = std::filesystem;

void write_file(const fs::path& p, std::size_t n, char c = 'x') {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(n, c);
}

FileStamp stamp(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return FileStamp::of(st);
}

TEST(WipeFile, OverwritesCutsAndDeletes) {
    struct Case {
        const char* name;
        std::size_t size;
        bool read_only;
    };
    for (const Case& c : {Case{"empty", 0, false}, Case{"piece plus three", kWipePiece + 3, true},
                          Case{"small", 10, false}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto f = dir / "f";
        write_file(f, c.size);
        if (c.read_only) fs::permissions(f, fs::perms::owner_read);
        // A second name for the same file shows what became of its content.
        fs::create_hard_link(f, dir / "witness");
        ASSERT_TRUE(wipe_file(f));
        EXPECT_FALSE(fs::exists(f));
        EXPECT_EQ(fs::file_size(dir / "witness"), 0u);
    }
}

TEST(WipeFile, MissingFileGivesTheSystemText) {
    test::TempDir dir;
    auto r = wipe_file(dir / "absent");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
}

TEST(WipeFolder, RemovesTreeButNotLinkTargets) {
    test::TempDir dir;
    auto root = dir / "Docs";
    write_file(root / "a" / "b" / "c.txt", 5000);
    for (int i = 0; i < 20; ++i) write_file(root / "many" / std::to_string(i), 100 + i);
    fs::create_directories(root / "empty");
    write_file(dir / "outside.txt", 7);
    fs::create_symlink(dir / "outside.txt", root / "link");
    fs::create_directory_symlink(dir.path(), root / "dirlink");
    fs::permissions(root / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_TRUE(wipe_folder(root));
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(fs::file_size(dir / "outside.txt"), 7u);
}

TEST(WipeFolder, EmptyFolderIsRemovedAndMissingFolderFails) {
    test::TempDir dir;
    fs::create_directories(dir / "e");
    EXPECT_TRUE(wipe_folder(dir / "e"));
    EXPECT_FALSE(fs::exists(dir / "e"));
    auto r = wipe_folder(dir / "nothing");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "IO error for operation on " + (dir / "nothing").string() +
                                     ": No such file or directory (os error 2)");
}

TEST(WipeTempWorkDir, WipesReadOnlyCopiesAndIgnoresMissingFolder) {
    test::TempDir dir;
    auto work = dir / "Quillmere";
    wipe_temp_work_dir(work);  // absent: nothing happens
    write_file(work / "0123456789ab" / "doc" / "f.txt", 10);
    fs::permissions(work / "0123456789ab" / "doc" / "f.txt", fs::perms::owner_read);
    fs::permissions(work / "0123456789ab" / "doc", fs::perms::owner_read | fs::perms::owner_exec);
    wipe_temp_work_dir(work);
    EXPECT_FALSE(fs::exists(work));
}

TEST(WipeIfUnchanged, OnlyTheVersionThatWasReadIsWiped) {
    struct Case {
        const char* name;
        void (*change)(const fs::path&);
        bool wiped;
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&) {}, true},
        {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }, false},
        {"replaced",
         [](const fs::path& p) {
             fs::rename(p, p.string() + ".old");  // keeps the inode number taken
             write_file(p, 100);
         },
         false},
        {"removed", [](const fs::path& p) { fs::remove(p); }, false},
        {"now a link",
         [](const fs::path& p) {
             fs::rename(p, p.string() + ".moved");
             fs::create_symlink(p.string() + ".moved", p);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto f = dir / "f";
        write_file(f, 100);
        auto before = stamp(f);
        c.change(f);
        auto r = wipe_file_if_unchanged(f, before);
        ASSERT_TRUE(r);
        EXPECT_EQ(r.value(), c.wiped);
        EXPECT_EQ(fs::exists(fs::symlink_status(f)), !c.wiped && std::string(c.name) != "removed");
    }
}

TEST(WipeArchived, WhatWasAddedOrChangedSurvivesWithItsFolders) {
    test::TempDir dir;
    auto root = dir / "Docs";
    write_file(root / "a" / "one.txt", 10);
    write_file(root / "a" / "two.txt", 10);
    write_file(root / "b" / "three.txt", 10);
    std::vector<ArchivedEntry> archived;
    ASSERT_TRUE(walk_tree(root, [&](const WalkEntry& e) -> IoStatus {
        archived.push_back({e.path, e.type == EntryType::Directory, FileStamp::of(e.st)});
        return {};
    }));
    write_file(root / "b" / "added.txt", 3);
    std::ofstream(root / "a" / "two.txt", std::ios::app) << "changed";
    auto r = wipe_archived(archived);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kept_files, 1u);
    EXPECT_FALSE(r->removed_entirely);
    EXPECT_FALSE(fs::exists(root / "a" / "one.txt"));
    EXPECT_FALSE(fs::exists(root / "b" / "three.txt"));
    EXPECT_TRUE(fs::exists(root / "a" / "two.txt"));
    EXPECT_TRUE(fs::exists(root / "b" / "added.txt"));

    fs::remove_all(root);
    write_file(root / "x" / "y.txt", 1);
    archived.clear();
    ASSERT_TRUE(walk_tree(root, [&](const WalkEntry& e) -> IoStatus {
        archived.push_back({e.path, e.type == EntryType::Directory, FileStamp::of(e.st)});
        return {};
    }));
    auto all = wipe_archived(archived);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->removed_entirely);
    EXPECT_FALSE(fs::exists(root));
}

TEST(Walk, DirectoryBeforeContentsLinksNotFollowed) {
    test::TempDir dir;
    auto root = dir / "Docs";
    write_file(root / "a" / "b" / "c.txt", 3);
    fs::create_directory_symlink(root / "a", root / "link");
    std::vector<std::string> seen;
    ASSERT_TRUE(walk_tree(root, [&](const WalkEntry& e) -> IoStatus {
        seen.push_back(e.rel + (e.type == EntryType::Link ? "@" : ""));
        return {};
    }));
    // The link may come before or after "a" in the listing order.
    std::vector<std::string> without_link;
    for (auto& s : seen)
        if (s != "link@") without_link.push_back(s);
    EXPECT_EQ(without_link, (std::vector<std::string>{"", "a", "a/b", "a/b/c.txt"}));
    EXPECT_EQ(seen.size(), 5u);
    auto count = count_folder_files(root);
    ASSERT_TRUE(count);
    EXPECT_EQ(count->files, 1u);
    EXPECT_EQ(count->bytes, 3u);
}

}  // namespace
}  // namespace qm::ops
