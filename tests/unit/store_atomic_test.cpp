/*
 * Tests for the writers in store/atomic.hpp that replace a file as a whole through a temporary
 * sibling. write_atomic always replaces. create_atomic only makes a file that is not there yet.
 * write_atomic_if_changed rewrites only when the bytes differ. After every call, success or
 * failure, names_in lists the folder to prove that only the target remains and no temporary is
 * left behind.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "store/atomic.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace qm::store {
namespace {
namespace fs = std::filesystem;

// Sorted so that the comparisons against a literal vector do not depend on the order in which the
// directory is iterated.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The cases pin the rule: the last extension is dropped and ".tmp-" plus the given suffix is
// appended. So "a.b.c" becomes "a.b.tmp-…", and ".cfg.json" becomes ".cfg.tmp-…". A name with no
// extension, a leading-dot name such as ".cfg", or a trailing dot keeps its whole stem, so "name."
// gives "name.tmp-…".
TEST(AtomicWrite, TemporaryNameRule) {
    const struct {
        const char* target;
        const char* temp;
    } cases[] = {
        {"/d/vault.qmv", "/d/vault.tmp-0123abcd"},
        {"/d/throttle.json", "/d/throttle.tmp-0123abcd"},
        {"/d/a.b.c", "/d/a.b.tmp-0123abcd"},
        {"/d/name", "/d/name.tmp-0123abcd"},
        {"/d/.cfg", "/d/.cfg.tmp-0123abcd"},
        {"/d/.cfg.json", "/d/.cfg.tmp-0123abcd"},
        {"/d/name.", "/d/name.tmp-0123abcd"},
        {"rel", "rel.tmp-0123abcd"},
    };
    // Streaming the target names the failing row, since the loop has no trace of its own.
    for (const auto& c : cases) EXPECT_EQ(atomic_temp_path(c.target, "0123abcd"), fs::path(c.temp)) << c.target;
}

// A long write followed by a shorter one and then an empty one shows that the file is replaced
// whole: an in-place overwrite would leave the old tail behind.
TEST(AtomicWrite, CreatesThenReplacesLeavingOnlyTheTarget) {
    test::TempDir tmp;
    const auto target = tmp / "vault.qmv";
    ASSERT_TRUE(write_atomic(target, std::string_view("first")).ok());
    EXPECT_EQ(test::file_text(target), "first");
    ASSERT_TRUE(write_atomic(target, std::string_view("second, longer")).ok());
    EXPECT_EQ(test::file_text(target), "second, longer");
    ASSERT_TRUE(write_atomic(target, std::string_view("")).ok());
    EXPECT_EQ(test::file_text(target), "");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"vault.qmv"});
    // Whatever was there before, the result is readable and writable by the owner only.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicWrite, FailedRenameKeepsTheOldContentAndRemovesTheTemporary) {
    test::TempDir tmp;
    // A folder in the target's place: the rename cannot replace it.
    const auto target = tmp / "vault.qmv";
    // A folder at the target's path makes the final rename fail with EISDIR after the temporary
    // already exists, which exercises the cleanup path.
    fs::create_directories(target);
    std::ofstream(target / "inside") << "old";
    auto r = write_atomic(target, std::string_view("new"));
    ASSERT_FALSE(r.ok());
    // The message carries the error number and its symbolic name, in French.
    EXPECT_EQ(r.error().text(), "erreur du système n° 21 (EISDIR)");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"vault.qmv"});
    EXPECT_EQ(test::file_text(target / "inside"), "old");
}

// A 16-byte file-size limit makes writing 4096 bytes fail part-way, after the temporary has been
// opened.
TEST(AtomicWrite, FailedWriteKeepsTheOldContentAndRemovesTheTemporary) {
    test::TempDir tmp;
    const auto target = tmp / "throttle.json";
    ASSERT_TRUE(write_atomic(target, std::string_view("old")).ok());
    // A file-size limit makes the write itself fail (EFBIG) part-way.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default, exceeding RLIMIT_FSIZE raises SIGXFSZ and ends the process; with the signal
    // ignored, the write returns EFBIG instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered and the hard one is kept, so the restore below is allowed
    // without privilege.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = write_atomic(target, std::string(4096, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().os_code(), EFBIG);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"throttle.json"});
    EXPECT_EQ(test::file_text(target), "old");
}

// A missing parent folder is reported as NotFound, and the parent is not created along the way.
TEST(AtomicWrite, MissingFolderFailsWithoutLeavingAnything) {
    test::TempDir tmp;
    auto r = write_atomic(tmp / "absent" / "x.json", std::string_view("{}"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), crypto::IoKind::NotFound);
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

// create_atomic succeeds in both calls. Its bool is true only when it made the file, and the
// second call leaves the first content untouched.
TEST(AtomicWrite, CreateNeverReplacesAnExistingFile) {
    test::TempDir tmp;
    const auto target = tmp / "device.qmd";
    const std::vector<std::uint8_t> a{'a'}, b{'b'};
    auto first = create_atomic(target, a);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(*first);
    auto second = create_atomic(target, b);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(*second);
    EXPECT_EQ(test::file_text(target), "a");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"device.qmd"});
}

// The inode shows which path was taken: a replacement renames a new file into place, so the inode
// changes, while equal bytes leave the same inode, proving that nothing was written.
TEST(AtomicWrite, IfChangedReplacesOnlyADifferentFile) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;  // nullopt: no file
        std::string wanted;
        bool written;
    };
    const Case cases[] = {
        {"no file yet", std::nullopt, "{}", true},
        {"no file yet, empty content", std::nullopt, "", true},
        {"same bytes", "{\"a\":1}", "{\"a\":1}", false},
        {"same empty file", "", "", false},
        {"one byte differs", "{\"a\":1}", "{\"a\":2}", true},
        {"the stored file is longer", "{\"a\":1}\n", "{\"a\":1}", true},
        {"the stored file is shorter", "{\"a\":1", "{\"a\":1}", true},
        {"the new content is empty", "x", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so no file from an earlier case is seen.
        test::TempDir tmp;
        const auto target = tmp / "photo_policy.json";
        // Written in binary mode so the stored bytes are exactly the case's, including the
        // trailing newline.
        if (c.stored) std::ofstream(target, std::ios::binary) << *c.stored;
        const auto inode = test::inode_of(target);
        auto r = write_atomic_if_changed(target, std::string_view(c.wanted));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(*r, c.written);
        EXPECT_EQ(test::file_text(target), c.wanted);
        if (c.written) {
            EXPECT_NE(test::inode_of(target), inode);
        } else {
            EXPECT_EQ(test::inode_of(target), inode);
        }
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"photo_policy.json"});
    }
}

// A folder at the target cannot be compared or replaced; the call fails, leaves the folder as it
// was and leaves no temporary.
TEST(AtomicWrite, IfChangedReportsWhatCannotBeReplaced) {
    test::TempDir tmp;
    const auto target = tmp / "appearance.json";
    fs::create_directories(target);
    auto r = write_atomic_if_changed(target, std::string_view("{}"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"appearance.json"});
}

}  // namespace
}  // namespace qm::store
