/*
 * Checks the throttle record kept in throttle.json, its reading rule and compact saved form, and
 * ThrottleKeeper, which applies updates to it under concurrency and when the file stops being
 * writable. load_throttle returns an all-zero Throttle for text that breaks its rule and for a
 * missing or unreadable file. A note over the length limit, or one beyond the newest hundred, is
 * dropped and the rest kept. save_throttle creates missing folders and fails silently, leaving
 * what is in place. add_pending_note caps both the count and the length of notes, and
 * ThrottleKeeper keeps counting from its own copy when a save fails.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.hpp"
#include "support/small_fs.hpp"
#include "support/temp_dir.hpp"
#include "vault/throttle.hpp"

namespace qm::vault {
namespace {
namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(ThrottleRecord, LoadingRule) {
    // Builds 101 notes stamped 0 to 100; the expected list drops the one stamped 0, so loading
    // keeps the newest hundred.
    std::string hundred_and_one;
    std::vector<PendingNote> newest_hundred;
    for (int i = 0; i <= 100; ++i) {
        // Only the first note goes without a leading comma, which keeps the text a valid JSON
        // array body.
        hundred_and_one += (i ? ",[" : "[") + std::to_string(i) + ",\"n\"]";
        if (i > 0) newest_hundred.push_back({i, "n"});
    }
    // An expected value of {} means the whole file is refused and reads as all-zero. Members are
    // failures, lockedUntil, pinFailures and pending, in that order, as the "everything" case
    // shows.
    const struct {
        const char* name;
        std::string text;
        Throttle expected;
    } cases[] = {
        {"counters only", R"({"failures":2,"lockedUntil":900})", {2, 900, 0, {}}},
        {"everything", R"({"pending":[[5,"a"],[-6,"b"]],"pinFailures":1,"lockedUntil":-3,"failures":4})",
         {4, -3, 1, {{5, "a"}, {-6, "b"}}}},
        {"unknown member", R"({"failures":1,"lockedUntil":2,"more":{"x":[1]}})", {1, 2, 0, {}}},
        {"short array", "[3, 900]", {3, 900, 0, {}}},
        {"trailing white space", "{\"failures\":1,\"lockedUntil\":2} \r\n\t", {1, 2, 0, {}}},
        {"lockedUntil missing", R"({"failures":2})", {}},
        {"array of one", "[3]", {}},
        {"array of five", R"([1,2,3,[],4])", {}},
        {"text after the object", R"({"failures":1,"lockedUntil":2}x)", {}},
        {"NUL and text after the object", R"({"failures":1,"lockedUntil":2})" + "\0junk"s, {}},
        {"NUL after trailing blanks", R"({"failures":1,"lockedUntil":2} )" + "\0"s, {}},
        {"byte-order mark", "\xEF\xBB\xBF" R"({"failures":1,"lockedUntil":2})", {}},
        {"note of one element", R"({"failures":1,"lockedUntil":2,"pending":[[5]]})", {}},
        {"note as an object", R"({"failures":1,"lockedUntil":2,"pending":[{"t":5,"d":"a"}]})", {}},
        {"note of three elements", R"({"failures":1,"lockedUntil":2,"pending":[[5,"a","b"]]})", {}},
        {"repeated key", R"({"failures":1,"failures":5,"lockedUntil":2})", {}},
        {"negative counter", R"({"failures":-1,"lockedUntil":2})", {}},
        {"null pending", R"({"failures":1,"lockedUntil":2,"pending":null})", {}},
        {"not JSON", "\x01\xff", {}},
        // Notes no failure of this program makes: left out, the rest kept.
        {"a note of 513 bytes beside one of 512",
         R"({"failures":1,"lockedUntil":2,"pending":[[5,")" + std::string(513, 'x') + R"("],[6,")" +
             std::string(512, 'y') + R"("]]})",
         {1, 2, 0, {{6, std::string(512, 'y')}}}},
        {"a hundred and one notes", R"({"failures":1,"lockedUntil":2,"pending":[)" + hundred_and_one + "]}",
         {1, 2, 0, newest_hundred}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        // Each case gets its own folder. The file is written in binary mode from a std::string, so
        // embedded NUL bytes and the byte-order mark reach the disk as they stand.
        std::ofstream(tmp / "throttle.json", std::ios::binary) << c.text;
        EXPECT_EQ(load_throttle(tmp.path()), c.expected);
    }
}

TEST(ThrottleRecord, MissingOrUnreadableFileIsAllZero) {
    test::TempDir tmp;
    // No file at all and a folder named throttle.json both read as the all-zero record.
    EXPECT_EQ(load_throttle(tmp.path()), Throttle{});
    fs::create_directory(tmp / "throttle.json");
    EXPECT_EQ(load_throttle(tmp.path()), Throttle{});
}

TEST(ThrottleRecord, SaveWritesTheCompactFormAndLoadsItBack) {
    test::TempDir tmp;
    const auto dir = tmp / "new" / "Quillmere";
    const Throttle t{1, -5, 2, {{10, "a \"b\""}, {11, "é"}}};
    // The target's parent folders do not exist yet, so the save must create them.
    save_throttle(dir, t);
    // Members come out in a fixed order with no spaces, each note as a two-element array of its
    // time and its text; é stays raw UTF-8.
    EXPECT_EQ(test::file_text(dir / "throttle.json"), R"({"failures":1,"lockedUntil":-5,"pinFailures":2,"pending":[[10,"a \"b\""],[11,"é"]]})");
    EXPECT_EQ(load_throttle(dir), t);
    EXPECT_EQ(serialize_throttle(Throttle{}), R"({"failures":0,"lockedUntil":0,"pinFailures":0,"pending":[]})");
}

TEST(ThrottleRecord, FailedSaveIsSilentAndChangesNothing) {
    test::TempDir tmp;
    std::ofstream(tmp / "file") << "x";
    // Neither save throws or reports anything; the checks below show that the second one left the
    // folder tree as it was.
    save_throttle(tmp / "file", Throttle{3, 4, 0, {}});  // the data folder is a file
    fs::create_directories(tmp / "d" / "throttle.json" / "busy");
    save_throttle(tmp / "d", Throttle{3, 4, 0, {}});  // the target is a folder
    EXPECT_TRUE(fs::is_directory(tmp / "d" / "throttle.json" / "busy"));
    // Only the throttle.json entry remains in d, so the failed save leaves no other file next to
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "d"), fs::directory_iterator()), 1);
}

// Eight threads run thirteen updates each, 104 in all. The failure count must reach 104, which
// fails if two updates read the same old value, and the 104 distinct notes must be cut back to
// exactly kMaxPendingNotes.
TEST(ThrottleKeeper, ConcurrentUpdatesAllCount) {
    test::TempDir tmp;
    ThrottleKeeper keeper(tmp.path());
    constexpr int kThreads = 8, kEach = 13;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int j = 0; j < kEach; ++j)
                (void)keeper.update([&](Throttle& t) {
                    ++t.failures;
                    add_pending_note(t, i * 1000 + j, "x");
                });
        });
    for (auto& th : threads) th.join();
    const Throttle t = load_throttle(tmp.path());
    EXPECT_EQ(t.failures, static_cast<std::uint32_t>(kThreads * kEach));
    EXPECT_EQ(t.pending.size(), kMaxPendingNotes);
}

// The file stops being writable under a keeper that has read it: failures
// still count and lock out, from the keeper's copy; what a success clears
// depends on whether the stale file can still be read.
TEST(ThrottleKeeper, CountsHoldWhenTheFileCannotBeWritten) {
    const struct {
        const char* name;
        std::function<void(const fs::path& data)> spoil;
        Throttle after_success;
    } cases[] = {
        {"a folder in its place",
         [](const fs::path& data) {
             fs::remove(data / "throttle.json");
             fs::create_directory(data / "throttle.json");
         },
         Throttle{}},
        // The stale file still reads: the higher counters stand, the
        // lock-out it held is long past.
        {"a full disk", [](const fs::path& data) { test::fill_up(data); }, Throttle{3, 100, 0, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const fs::path data = tmp / "data";
        // Mounts a 64 KiB filesystem on data so that filling it is quick; the test is skipped
        // where it cannot be mounted.
        test::SmallFs small(data, 64 * 1024);
        if (!small.mounted()) GTEST_SKIP() << test::kNeedsMountText;
        save_throttle(data, Throttle{3, 100, 0, {}});
        ThrottleKeeper keeper(data);
        // The keeper reads the saved file, with three failures, before the file is spoiled.
        ASSERT_EQ(keeper.load().failures, 3u);
        c.spoil(data);

        // Each failure raises the count and sets locked_until to 1000 + 30 × failures: the first
        // makes 4 and 1120, the second 5 and 1150, and neither is saved.
        auto first = keeper.update([](Throttle& t) { t.locked_until = 1000 + 30 * ++t.failures; });
        EXPECT_FALSE(first.saved);
        // first_unsaved marks only the first failed save in a row; the second update below reports
        // false.
        EXPECT_TRUE(first.first_unsaved);
        auto second = keeper.update([](Throttle& t) { t.locked_until = 1000 + 30 * ++t.failures; });
        EXPECT_FALSE(second.first_unsaved);
        EXPECT_EQ(keeper.load(), (Throttle{5, 1150, 0, {}}));

        (void)keeper.update([](Throttle& t) { t = Throttle{}; });
        // The reset cannot be saved either, so what load returns depends on the case: all-zero
        // when the folder blocks reading, and the stale {3, 100} file when it still reads.
        EXPECT_EQ(keeper.load(), c.after_success);
    }
}

// A file that reads, with higher counters than the keeper's copy while the
// file is behind it, is not overruled by the copy.
TEST(ThrottleKeeper, AFileRestoredWithHigherCountsStands) {
    test::TempDir tmp;
    // A folder in the file's place leaves the keeper's first update unsaved, so its copy runs
    // ahead of the file with one failure.
    fs::create_directory(tmp / "throttle.json");
    ThrottleKeeper keeper(tmp.path());
    (void)keeper.update([](Throttle& t) { ++t.failures; });
    fs::remove(tmp / "throttle.json");
    // The restored file holds higher counts than the keeper's copy, and load returns the file
    // rather than the copy.
    save_throttle(tmp.path(), Throttle{8, 5000, 5, {}});
    EXPECT_EQ(keeper.load(), (Throttle{8, 5000, 5, {}}));
}

TEST(ThrottleRecord, ALongNoteIsCutOnACharacterBoundary) {
    test::TempDir tmp;
    Throttle t;
    // The note is 20 ASCII bytes followed by 400 two-byte é, 820 bytes in all, well over
    // kMaxNoteBytes.
    add_pending_note(t, 7, std::string(20, 'a') + [] {
        std::string s;
        for (int i = 0; i < 400; ++i) s += "é";
        return s;
    }());
    const std::string& cut = t.pending.at(0).detail;
    EXPECT_LE(cut.size(), kMaxNoteBytes);
    // The cut keeps whole é characters and appends the three-byte ellipsis, still within the byte
    // limit.
    EXPECT_TRUE(cut.ends_with("é…")) << cut;
    save_throttle(tmp.path(), t);
    // The cut note is short enough for load_throttle to keep it on the way back.
    EXPECT_EQ(load_throttle(tmp.path()), t);
}

TEST(ThrottleRecord, PendingNotesKeepTheNewestHundred) {
    Throttle t;
    // Adding 105 notes drops the five oldest, stamped 0 to 4, so the list runs from 5 to 104.
    for (int i = 0; i < 105; ++i) add_pending_note(t, i, std::to_string(i));
    ASSERT_EQ(t.pending.size(), 100u);
    EXPECT_EQ(t.pending.front(), (PendingNote{5, "5"}));
    EXPECT_EQ(t.pending.back(), (PendingNote{104, "104"}));
}

}  // namespace
}  // namespace qm::vault
