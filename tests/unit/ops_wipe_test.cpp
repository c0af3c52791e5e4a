#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "common/test_point.hpp"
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

// An open descriptor still reaches the content after the name is gone, which
// shows what the wipe did to it.
struct HeldOpen {
    explicit HeldOpen(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~HeldOpen() { ::close(fd); }
    struct stat now() const {
        struct stat st{};
        EXPECT_EQ(::fstat(fd, &st), 0);
        return st;
    }
    int fd;
};

std::string content_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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
        HeldOpen held(f);
        ASSERT_TRUE(wipe_file(f));
        EXPECT_FALSE(fs::exists(f));
        EXPECT_EQ(held.now().st_size, 0);
        EXPECT_EQ(held.now().st_nlink, 0u);
    }
}

// Other names of a file share its content: a wipe removes the one name it
// was given and leaves the content to the others, read-only bit included.
TEST(WipeFile, OtherNamesKeepTheContent) {
    struct Case {
        const char* name;
        bool (*wipe)(const fs::path& file, const fs::path& folder);
    };
    const Case cases[] = {
        {"wipe_file", [](const fs::path& f, const fs::path&) { return bool(wipe_file(f)); }},
        {"wipe_file_if_unchanged",
         [](const fs::path& f, const fs::path&) {
             auto r = wipe_file_if_unchanged(f, stamp(f));
             return r && r.value() == FileWipe::Unlinked;
         }},
        {"wipe_folder", [](const fs::path&, const fs::path& folder) { return bool(wipe_folder(folder)); }},
        {"wipe_archived",
         [](const fs::path&, const fs::path& folder) {
             std::vector<ArchivedEntry> archived;
             EXPECT_TRUE(walk_tree(folder, [&](const WalkEntry& e) -> IoStatus {
                 archived.push_back({e.path, e.type == EntryType::Directory, FileStamp::of(e.st)});
                 return {};
             }));
             auto r = wipe_archived(archived);
             return r.linked_files == 1 && r.failed_files == 0 && r.removed_entirely;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto folder = dir / "src";
        auto f = folder / "a";
        write_file(f, kWipePiece + 5, 'k');
        write_file(folder / "seul", 3);
        fs::permissions(f, fs::perms::owner_read);
        fs::create_directories(dir / "other");
        fs::create_hard_link(f, dir / "other" / "b");
        ASSERT_TRUE(c.wipe(f, folder));
        EXPECT_FALSE(fs::exists(f));
        EXPECT_EQ(content_of(dir / "other" / "b"), std::string(kWipePiece + 5, 'k'));
        EXPECT_EQ(fs::status(dir / "other" / "b").permissions() & fs::perms::owner_write, fs::perms::none);
    }
}

TEST(WipeFolder, TwoNamesInsideTheFolderAreBothWiped) {
    test::TempDir dir;
    auto folder = dir / "src";
    write_file(folder / "a", 5000);
    fs::create_hard_link(folder / "a", folder / "b");
    HeldOpen held(folder / "a");
    ASSERT_TRUE(wipe_folder(folder));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(held.now().st_size, 0);  // the last name took the content with it
}

TEST(WipeFile, LinksAndSpecialFilesAreRefusedUnopened) {
    test::TempDir dir;
    write_file(dir / "cible", 4, 'c');
    fs::create_symlink(dir / "cible", dir / "lien");
    ASSERT_EQ(::mkfifo((dir / "tube").c_str(), 0600), 0);
    for (const char* name : {"lien", "tube"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(wipe_file(dir / name));  // a FIFO would block an open for writing
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name)));
        auto r = wipe_file_if_unchanged(dir / name, stamp(dir / name));
        ASSERT_TRUE(r);
        EXPECT_EQ(r.value(), FileWipe::Changed);
    }
    EXPECT_EQ(content_of(dir / "cible"), "cccc");
}

// A wipe that fails says how far it got: that is what remains of the file.
TEST(WipeIfUnchanged, FailureTellsWhatRemains) {
    struct Case {
        const char* name;
        rlim_t size_limit;  // writes past it fail, as on a full disk
        WipeStage stage;
    };
    const Case cases[] = {
        {"nothing written", 0, WipeStage::Untouched},
        {"stopped in the first pass", kWipePiece, WipeStage::PartlyOverwritten},
    };
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto f = dir / "f";
        write_file(f, 3 * kWipePiece, 'o');
        const auto before = stamp(f);
        struct rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit low = saved;
        low.rlim_cur = c.size_limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
        auto r = wipe_file_if_unchanged(f, before);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().stage, c.stage);
        EXPECT_EQ(r.error().error.os_code(), EFBIG);
        ASSERT_TRUE(fs::exists(f));
        const std::string left = content_of(f);
        EXPECT_EQ(left.size(), 3 * kWipePiece);
        EXPECT_EQ(left == std::string(3 * kWipePiece, 'o'), c.stage == WipeStage::Untouched);
    }
    ::sigaction(SIGXFSZ, &old, nullptr);
}

TEST(WipeFile, MissingFileGivesTheSystemText) {
    test::TempDir dir;
    auto r = wipe_file(dir / "absent");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "fichier ou dossier introuvable");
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
    EXPECT_EQ(r.error().text(), "« " + (dir / "nothing").string() + " » : fichier ou dossier introuvable");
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

// Rewrites the file in place, same size, and puts its modification time
// back, as cp -p or rsync -t --inplace do: only the change time tells. It
// is set again until the clock's tick has moved, so that it does.
void rewrite_keeping_times(const fs::path& p) {
    struct stat before;
    ASSERT_EQ(::lstat(p.c_str(), &before), 0);
    {
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        f << std::string(static_cast<std::size_t>(before.st_size), 'N');
    }
    struct stat now;
    do {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        ASSERT_EQ(::lstat(p.c_str(), &now), 0);
    } while (now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
    ASSERT_EQ(now.st_size, before.st_size);
}

TEST(WipeIfUnchanged, OnlyTheVersionThatWasReadIsWiped) {
    struct Case {
        const char* name;
        void (*change)(const fs::path&);
        FileWipe outcome;
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&) {}, FileWipe::Wiped},
        {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }, FileWipe::Changed},
        {"replaced",
         [](const fs::path& p) {
             fs::rename(p, p.string() + ".old");  // keeps the inode number taken
             write_file(p, 100);
         },
         FileWipe::Changed},
        {"removed", [](const fs::path& p) { fs::remove(p); }, FileWipe::Gone},
        {"rewritten with its size and time put back", rewrite_keeping_times, FileWipe::Changed},
        {"now a link",
         [](const fs::path& p) {
             fs::rename(p, p.string() + ".moved");
             fs::create_symlink(p.string() + ".moved", p);
         },
         FileWipe::Changed},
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
        EXPECT_EQ(r.value(), c.outcome);
        EXPECT_EQ(fs::exists(fs::symlink_status(f)), c.outcome == FileWipe::Changed);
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
    EXPECT_EQ(r.changed_files, 1u);
    EXPECT_EQ(r.failed_files, 0u);
    EXPECT_FALSE(r.removed_entirely);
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
    EXPECT_TRUE(all.removed_entirely);
    EXPECT_FALSE(fs::exists(root));
}

std::vector<ArchivedEntry> archived_entries(const fs::path& root) {
    std::vector<ArchivedEntry> archived;
    EXPECT_TRUE(walk_tree(root, [&](const WalkEntry& e) -> IoStatus {
        archived.push_back({e.path, e.type == EntryType::Directory, FileStamp::of(e.st)});
        return {};
    }));
    return archived;
}

// What a folder wipe's named instants let a test see or do: the hook is a
// plain function, so it reaches the test through these.
struct PassWatch {
    std::map<std::string, std::string> original;  // path -> content before the wipe
    std::vector<std::string> seen;
    std::function<void(std::string_view)> at_point;
};
PassWatch* g_watch = nullptr;

// Points inside a pass are reached on the folder wipe's threads: one at a time here.
std::mutex g_watch_mutex;

struct WatchedWipe {
    explicit WatchedWipe(PassWatch& w) {
        g_watch = &w;
        test_point::set_hook([](std::string_view point) {
            std::lock_guard lock(g_watch_mutex);
            // Each file's own points are left out: the list has the steps of the whole wipe.
            if (!point.starts_with("wipe.piece") && point != "wipe.truncated") g_watch->seen.emplace_back(point);
            if (g_watch->at_point) g_watch->at_point(point);
        });
    }
    ~WatchedWipe() {
        test_point::set_hook(nullptr);
        g_watch = nullptr;
    }
};

using FolderWiper = std::function<bool(const fs::path& root)>;
const std::pair<const char*, FolderWiper> kFolderWipers[] = {
    {"wipe_folder", [](const fs::path& root) { return bool(wipe_folder(root)); }},
    {"wipe_archived",
     [](const fs::path& root) {
         auto r = wipe_archived(archived_entries(root));
         return r.failed_files == 0 && r.removed_entirely;
     }},
};

// Every file of the folder has its random pass on the disk before any zero
// pass begins, and its zeros before any is cut: the disk sees both passes
// of every file. Files of the same length get different random bytes.
TEST(FolderWipe, EachPassCoversEveryFileBeforeTheNext) {
    for (const auto& [name, wipe] : kFolderWipers) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const fs::path root = dir / "Docs";
        PassWatch watch;
        // No file shorter than 3 bytes: its random pass could match what it held.
        const std::size_t sizes[] = {0, 3, 4096, 4096, 4096, kWipePiece + 3, 2 * kWipePiece, 100, 7, 4096, 65};
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            const fs::path f = root / (i % 2 ? "a" : "b/c") / ("f" + std::to_string(i));
            write_file(f, sizes[i], static_cast<char>('A' + i));
            watch.original[f.string()] = content_of(f);
        }
        watch.at_point = [&](std::string_view point) {
            if (point != "wipe.overwritten" && point != "wipe.zeroed") return;
            std::set<std::string> random_contents;
            for (const auto& [path, before] : watch.original) {
                SCOPED_TRACE(std::string(point) + " " + path);
                const std::string now = content_of(path);
                ASSERT_EQ(now.size(), before.size());
                if (before.empty()) continue;
                const bool zeros = now == std::string(now.size(), '\0');
                if (point == "wipe.overwritten") {
                    EXPECT_NE(now, before);
                    EXPECT_FALSE(zeros);
                    EXPECT_TRUE(random_contents.insert(now).second) << "two files got the same bytes";
                } else {
                    EXPECT_TRUE(zeros);
                }
            }
        };
        {
            WatchedWipe watching(watch);
            ASSERT_TRUE(wipe(root));
        }
        EXPECT_EQ(watch.seen, (std::vector<std::string>{"wipe.overwritten", "wipe.zeroed", "wipe.cut"}));
        EXPECT_FALSE(fs::exists(root));
    }
}

// What another program writes into a file between two steps of its wipe
// stays: the wipe leaves that file where it is, with what was written, and
// says so; the other files are wiped. A read-only file is wiped all the same
// (making it writable moves its change time too).
TEST(FolderWipe, AFileWrittenToBetweenStepsIsKept) {
    const std::string kLine = "ajoutée\n";
    struct Step {
        const char* point;
        void (*write)(const fs::path& f, const std::string& line);
    };
    const Step steps[] = {
        {"wipe.overwritten", [](const fs::path& f, const std::string& l) { std::ofstream(f, std::ios::app) << l; }},
        {"wipe.zeroed", [](const fs::path& f, const std::string& l) { std::ofstream(f, std::ios::app) << l; }},
        // In place, same size: only the change time tells, set again until it moved.
        {"wipe.overwritten",
         [](const fs::path& f, const std::string& l) {
             struct stat before;
             ASSERT_EQ(::lstat(f.c_str(), &before), 0);
             struct stat now;
             do {
                 std::fstream(f, std::ios::in | std::ios::out | std::ios::binary) << l;
                 ASSERT_EQ(::lstat(f.c_str(), &now), 0);
             } while (now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
         }},
    };
    for (const auto& step : steps) {
        for (const bool folder : {true, false}) {
            SCOPED_TRACE(std::string(step.point) + (folder ? " folder" : " file"));
            test::TempDir dir;
            const fs::path root = dir / "Logs";
            const fs::path log = root / "app.log";
            write_file(log, 100'000, 'l');
            write_file(root / "other", 5000, 'o');
            fs::permissions(root / "other", fs::perms::owner_read);
            PassWatch watch;
            bool wrote = false;
            watch.at_point = [&](std::string_view point) {
                if (point == step.point && !std::exchange(wrote, true)) step.write(log, kLine);
            };
            WatchedWipe watching(watch);
            if (folder) {
                auto r = wipe_archived(archived_entries(root));
                EXPECT_EQ(r.rewritten_files, 1u);
                EXPECT_EQ(r.failed_files + r.changed_files + r.replaced_files, 0u);
                EXPECT_FALSE(r.removed_entirely);
                EXPECT_FALSE(fs::exists(root / "other"));
            } else {
                auto r = wipe_file_if_unchanged(log, stamp(log));
                ASSERT_TRUE(r);
                EXPECT_EQ(r.value(), FileWipe::Rewritten);
            }
            EXPECT_TRUE(wrote);
            ASSERT_TRUE(fs::exists(log));
            const std::string left = content_of(log);
            EXPECT_NE(left.find(kLine), std::string::npos);
        }
    }
}

// A file put in another's place between two passes is not the one that was
// overwritten: it is left alone, untouched, and the wipe says it was
// replaced, having overwritten the file that was there.
TEST(FolderWipe, AFileSwappedInBetweenPassesIsLeftAlone) {
    test::TempDir dir;
    const fs::path root = dir / "Docs";
    write_file(root / "a", 5000, 'a');
    write_file(root / "b", 5000, 'b');
    write_file(dir / "other", 300, 'o');
    PassWatch watch;
    watch.at_point = [&](std::string_view point) {
        if (point != "wipe.overwritten") return;
        fs::rename(root / "a", dir / "a-moved");
        fs::rename(dir / "other", root / "a");
    };
    ArchivedWipe r;
    {
        WatchedWipe watching(watch);
        r = wipe_archived(archived_entries(root));
    }
    EXPECT_EQ(r.replaced_files, 1u);
    EXPECT_EQ(r.failed_files, 0u);
    EXPECT_FALSE(r.first_error);
    EXPECT_EQ(content_of(root / "a"), std::string(300, 'o'));
    EXPECT_FALSE(fs::exists(root / "b"));
    const std::string moved = content_of(dir / "a-moved");
    EXPECT_EQ(moved.size(), 5000u);
    EXPECT_NE(moved, std::string(5000, 'a'));  // the random pass reached it
}

// Files that cannot be wiped in a folder: each says how far it got, the
// others are wiped. wipe_folder stops the rest of a failing file's piece,
// removes nothing and answers the failure.
TEST(FolderWipe, FailuresTellWhatRemainsAndSpareTheOthers) {
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    struct rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto limited = [&](auto&& fn) {
        struct rlimit low = saved;
        low.rlim_cur = kWipePiece;  // writes past it fail, as on a full disk
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
        fn();
        ::setrlimit(RLIMIT_FSIZE, &saved);
    };
    const std::string big(3 * kWipePiece, 'g');

    {
        SCOPED_TRACE("wipe_archived");
        test::TempDir dir;
        const fs::path root = dir / "Docs";
        write_file(root / "small", 10);
        write_file(root / "sub" / "big", big.size(), 'g');
        ArchivedWipe r;
        limited([&] { r = wipe_archived(archived_entries(root)); });
        EXPECT_EQ(r.failed_files, 1u);
        EXPECT_EQ(r.furthest, WipeStage::PartlyOverwritten);
        ASSERT_TRUE(r.first_error);
        EXPECT_EQ(r.first_error->os_code(), EFBIG);
        EXPECT_FALSE(r.removed_entirely);
        EXPECT_FALSE(fs::exists(root / "small"));
        const std::string left = content_of(root / "sub" / "big");
        EXPECT_EQ(left.size(), big.size());
        EXPECT_NE(left, big);
    }
    {
        SCOPED_TRACE("wipe_folder");
        test::TempDir dir;
        const fs::path root = dir / "Docs";
        write_file(root / "big", big.size(), 'g');
        IoStatus r;
        limited([&] { r = wipe_folder(root); });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().os_code(), EFBIG);
        EXPECT_TRUE(fs::exists(root / "big"));
    }
    ::sigaction(SIGXFSZ, &old, nullptr);
}

// The three roads a file's wipe takes: alone, as an archived file of its
// folder, inside a folder wiped whole.
enum class Road { File, Archived, Folder };
const std::pair<const char*, Road> kRoads[] = {
    {"file", Road::File}, {"file in a folder", Road::Archived}, {"folder wipe", Road::Folder}};

// What the wipe of `target` by `road` told of it (`root` holds it, with
// empty files beside it); Changed stands for any other answer.
FileWipe wipe_by(Road road, const fs::path& root, const fs::path& target) {
    switch (road) {
        case Road::File: {
            auto r = wipe_file_if_unchanged(target, stamp(target));
            return r ? r.value() : FileWipe::Changed;
        }
        case Road::Archived: {
            auto r = wipe_archived(archived_entries(root));
            if (r.failed_files + r.changed_files > 0) return FileWipe::Changed;
            if (r.rewritten_files + r.replaced_files > 0) {
                EXPECT_FALSE(r.removed_entirely);
            }
            if (r.rewritten_files == 1) return FileWipe::Rewritten;
            if (r.replaced_files == 1) return FileWipe::Replaced;
            return r.removed_entirely ? FileWipe::Wiped : FileWipe::Changed;
        }
        case Road::Folder: {
            auto r = wipe_folder(root);
            if (r) return FileWipe::Wiped;
            if (r.error().text() == "fichier modifié pendant l'effacement") return FileWipe::Rewritten;
            if (r.error().text() == "fichier remplacé pendant l'effacement") return FileWipe::Replaced;
            return FileWipe::Changed;
        }
    }
    return FileWipe::Changed;
}

// Runs `change` until the file's change time has moved: on a kernel whose
// clock ticks coarsely, a change in the same tick as the wipe's own write
// would not show, and that is not what these tests are about.
void until_change_time_moves(const fs::path& f, const std::function<void()>& change) {
    struct stat before;
    ASSERT_EQ(::lstat(f.c_str(), &before), 0);
    struct stat now;
    do {
        change();
        ASSERT_EQ(::lstat(f.c_str(), &now), 0);
    } while (now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
}

// What other programs do to a file: each leaves `check` true of it.
struct Writer {
    const char* name;
    void (*write)(const fs::path& f, std::size_t length);
    bool (*check)(const std::string& left, std::size_t length);
};
const Writer kWriters[] = {
    {"cut and written again, as a shell's > does",
     [](const fs::path& f, std::size_t) { std::ofstream(f, std::ios::binary | std::ios::trunc) << "nouveau\n"; },
     [](const std::string& left, std::size_t) { return left == "nouveau\n"; }},
    {"the same size written at offset 0",
     [](const fs::path& f, std::size_t length) {
         until_change_time_moves(f, [&] {
             std::fstream(f, std::ios::in | std::ios::out | std::ios::binary) << std::string(length, 'N');
         });
     },
     [](const std::string& left, std::size_t length) { return left == std::string(length, 'N'); }},
    {"the same size written, its modification time put back",
     [](const fs::path& f, std::size_t) { rewrite_keeping_times(f); },
     [](const std::string& left, std::size_t length) { return left == std::string(length, 'N'); }},
    {"written through a shared mapping",
     [](const fs::path& f, std::size_t length) {
         until_change_time_moves(f, [&] {
             const int fd = ::open(f.c_str(), O_RDWR | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
             ASSERT_NE(map, MAP_FAILED);
             std::memcpy(map, "carte", 5);
             ::munmap(map, length);
             ::close(fd);
         });
     },
     [](const std::string& left, std::size_t length) { return left.size() == length && left.starts_with("carte"); }},
    {"cut to half its length",
     [](const fs::path& f, std::size_t length) { fs::resize_file(f, length / 2); },
     [](const std::string& left, std::size_t length) { return left.size() == length / 2; }},
};

// A folder "Logs" holding `app.log` of three pieces and empty files, which
// reach no point inside a pass: those points are the log's alone.
struct LogFolder {
    static constexpr std::size_t kLength = 3 * kWipePiece;
    test::TempDir dir;
    fs::path root = dir / "Logs";
    fs::path log = root / "app.log";
    LogFolder() {
        write_file(log, kLength, 'l');
        write_file(root / "vide", 0);
        write_file(root / "sous" / "vide", 0);
    }
};

// The log wiped by `road`, `act` run at the `at`-th time `point` is reached;
// `reached` counts them.
FileWipe wipe_acting(Road road, const LogFolder& f, std::string_view point, int at, const std::function<void()>& act,
                     int& reached) {
    PassWatch watch;
    watch.at_point = [&](std::string_view p) {
        if (p == point && ++reached == at) act();
    };
    WatchedWipe watching(watch);
    return wipe_by(road, f.root, f.log);
}

// What another program writes into a file while a pass overwrites it stays:
// the pass stops at its next piece, leaves the file with what was written
// (never filled back to its former length) and says so.
TEST(WipeDuringAPass, WhatAnotherProgramWritesStays) {
    // Reached before each piece: the first pass's second, the zero pass's second.
    for (const int at : {2, 5}) {
        for (const auto& writer : kWriters) {
            for (const auto& [road_name, road] : kRoads) {
                SCOPED_TRACE(std::string(road_name) + ", " + writer.name + ", before piece " + std::to_string(at));
                LogFolder f;
                int pieces = 0;
                const FileWipe told = wipe_acting(
                    road, f, "wipe.piece", at, [&] { writer.write(f.log, LogFolder::kLength); }, pieces);
                EXPECT_GE(pieces, at);
                EXPECT_EQ(told, FileWipe::Rewritten);
                ASSERT_TRUE(fs::exists(f.log));
                EXPECT_TRUE(writer.check(content_of(f.log), LogFolder::kLength));
                if (road != Road::File) {
                    EXPECT_FALSE(fs::exists(f.root / "sous" / "vide"));
                }
            }
        }
    }
}

// A line appended between a piece's write and the look after it: the file
// is no longer the length the pass writes, which alone tells.
TEST(WipeDuringAPass, AnAppendRightAfterAPieceStays) {
    const std::string kLine = "ajoutée\n";
    for (const int at : {1, 3, 6}) {
        for (const auto& [road_name, road] : kRoads) {
            SCOPED_TRACE(std::string(road_name) + ", after piece " + std::to_string(at));
            LogFolder f;
            int pieces = 0;
            const FileWipe told = wipe_acting(
                road, f, "wipe.piece-written", at, [&] { std::ofstream(f.log, std::ios::app) << kLine; }, pieces);
            EXPECT_EQ(pieces, at);
            EXPECT_EQ(told, FileWipe::Rewritten);
            ASSERT_TRUE(fs::exists(f.log));
            EXPECT_TRUE(content_of(f.log).ends_with(kLine));
        }
    }
}

// Between a file's cut and the removal of its name another program may
// still write into it or save another file under its name: that stays. So
// does a write that comes right after the cut, before the wipe looks at
// what its cut left.
TEST(WipeAfterTheCut, AWriteOrASaveBeforeTheRemovalStays) {
    struct Case {
        const char* name;
        const char* point;  // acted at its first reach that finds the log cut
        void (*act)(const fs::path& log);
        FileWipe told;
        const char* left;
    };
    const auto write_to = [](const fs::path& log) { std::ofstream(log, std::ios::app) << "écrit"; };
    const Case cases[] = {
        {"written to", "wipe.cut", write_to, FileWipe::Rewritten, "écrit"},
        {"written to between the cut and the look after it", "wipe.truncated", write_to, FileWipe::Rewritten,
         "écrit"},
        {"saved by rename", "wipe.cut",
         [](const fs::path& log) {
             write_file(log.string() + ".tmp", 0);
             std::ofstream(log.string() + ".tmp") << "enregistré";
             fs::rename(log.string() + ".tmp", log);
         },
         FileWipe::Replaced, "enregistré"},
    };
    for (const auto& c : cases) {
        for (const auto& [road_name, road] : kRoads) {
            SCOPED_TRACE(std::string(road_name) + ", " + c.name);
            LogFolder f;
            // The empty files beside the log are cut too, on threads of their own.
            bool acted = false;
            PassWatch watch;
            watch.at_point = [&](std::string_view p) {
                std::error_code ec;
                if (p == c.point && !acted && fs::file_size(f.log, ec) == 0 && !ec) {
                    acted = true;
                    c.act(f.log);
                }
            };
            FileWipe told;
            {
                WatchedWipe watching(watch);
                told = wipe_by(road, f.root, f.log);
            }
            EXPECT_TRUE(acted);
            EXPECT_EQ(told, c.told);
            EXPECT_EQ(content_of(f.log), c.left);
        }
    }
}

// A file with two names protected under both (one of them inside a
// protected folder): removing the first name moves the other's change time,
// which is the wipe's own doing; both names go. A change by anyone else
// after that still keeps the file, even one that puts its size and its
// modification time back: only the stamp the removal left is the wipe's,
// and only for the version that removal found: a write that comes after
// the first wipe opened the file and before its removal is not the wipe's.
TEST(WipeIfUnchanged, TheOtherNameOfAFileWipedTooIsNotTakenForChanged) {
    enum class Between {
        Nothing,
        Written,
        RewrittenKeepingTimes,
        WrittenBeforeTheFolderWasRead,
        WrittenDuringTheFirstRemoval,
        GrownDuringTheFirstRemoval,
    };
    struct Case {
        const char* name;
        bool folder_first;
        Between between;
    };
    const Case cases[] = {
        {"folder, then the other name", true, Between::Nothing},
        {"the other name, then the folder", false, Between::Nothing},
        {"folder, then the other name written to", true, Between::Written},
        {"the other name, then the folder written to", false, Between::Written},
        {"folder, then the other name rewritten with its times put back", true, Between::RewrittenKeepingTimes},
        {"the other name, then the folder rewritten with its times put back", false, Between::RewrittenKeepingTimes},
        // The folder's item holds the new version, the other name's the old.
        {"folder read after a write that came once the other name was read", true,
         Between::WrittenBeforeTheFolderWasRead},
        {"folder written to as it loses its name, then the other name", true, Between::WrittenDuringTheFirstRemoval},
        {"the other name written to as it loses its name, then the folder", false,
         Between::WrittenDuringTheFirstRemoval},
        {"folder grown as it loses its name, then the other name", true, Between::GrownDuringTheFirstRemoval},
        {"the other name grown as it loses its name, then the folder", false, Between::GrownDuringTheFirstRemoval},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path folder = dir / "D";
        const fs::path inside = folder / "in.txt";
        const fs::path other = dir / "O.txt";
        write_file(inside, 5000, 'h');
        write_file(folder / "seul", 10);
        fs::create_hard_link(inside, other);
        const auto other_stamp = stamp(other);
        const bool written_between = c.between != Between::Nothing;
        const bool during_removal = c.between == Between::WrittenDuringTheFirstRemoval ||
                                    c.between == Between::GrownDuringTheFirstRemoval;
        const off_t size_left = c.between == Between::GrownDuringTheFirstRemoval ? 5001 : 5000;
        auto write_to = [&](const fs::path& p) {
            if (c.between == Between::RewrittenKeepingTimes) return rewrite_keeping_times(p);
            if (c.between == Between::GrownDuringTheFirstRemoval) {
                std::ofstream(p, std::ios::app) << "W";
                return;
            }
            until_change_time_moves(p, [&] { std::fstream(p, std::ios::in | std::ios::out) << "W"; });
        };
        if (c.between == Between::WrittenBeforeTheFolderWasRead) write_to(inside);
        const auto archived = archived_entries(folder);
        HeldOpen held(other);
        // Once the first wipe has opened the file, through the name it is not removing.
        PassWatch watch;
        bool acted = false;
        watch.at_point = [&](std::string_view p) {
            if (p != "wipe.shared-opened" || !during_removal || acted) return;
            acted = true;
            write_to(c.folder_first ? other : inside);
        };
        std::optional<WatchedWipe> watching;
        if (during_removal) watching.emplace(watch);

        auto wipe_folder_part = [&] { return wipe_archived(archived); };
        auto wipe_other = [&] {
            auto r = wipe_file_if_unchanged(other, other_stamp);
            return r ? r.value() : FileWipe::Gone;
        };
        if (c.folder_first) {
            auto first = wipe_folder_part();
            EXPECT_EQ(first.linked_files, 1u);
            EXPECT_TRUE(first.removed_entirely);
            if (written_between && c.between != Between::WrittenBeforeTheFolderWasRead && !during_removal)
                write_to(other);
            EXPECT_EQ(wipe_other(), written_between ? FileWipe::Changed : FileWipe::Wiped);
        } else {
            EXPECT_EQ(wipe_other(), FileWipe::Unlinked);
            if (written_between && !during_removal) write_to(inside);
            auto second = wipe_folder_part();
            EXPECT_EQ(second.changed_files, written_between ? 1u : 0u);
            EXPECT_EQ(second.removed_entirely, !written_between);
        }
        watching.reset();
        EXPECT_EQ(acted, during_removal);
        EXPECT_EQ(held.now().st_nlink, written_between ? 1u : 0u);
        EXPECT_EQ(held.now().st_size, written_between ? size_left : 0);
    }
}

// Two names of one file in one folder, both archived: the second is not
// taken for changed once the first is removed.
TEST(WipeArchived, TwoNamesOfOneFileBothGo) {
    test::TempDir dir;
    const fs::path folder = dir / "D";
    write_file(folder / "a", 5000, 'a');
    fs::create_hard_link(folder / "a", folder / "b");
    HeldOpen held(folder / "a");
    auto r = wipe_archived(archived_entries(folder));
    EXPECT_EQ(r.changed_files, 0u);
    EXPECT_EQ(r.failed_files, 0u);
    EXPECT_TRUE(r.removed_entirely);
    EXPECT_EQ(held.now().st_size, 0);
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
