// The step flusher flushes beside the writer once a step is written, and an
// error of any of its flushes is answered by finish(): a later fsync of the
// same file would not tell it again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "ops/step_flush.hpp"
#include "support/temp_dir.hpp"

namespace qm::ops {
namespace {

TEST(StepFlusher, FlushesOnlyOnceAStepIsWritten) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> reached;
        bool flushed;
    } cases[] = {
        {"nothing written", {}, false},
        {"short of a step", {1, 50, 99}, false},
        {"a step exactly", {100}, true},
        {"past several steps", {30, 250, 420}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> flushes = 0;
        StepFlusher durable(7, 100, [&](int fd) {
            EXPECT_EQ(fd, 7);
            ++flushes;
            return 0;
        });
        for (auto n : c.reached) durable.reached(n);
        EXPECT_TRUE(durable.finish().ok());
        EXPECT_EQ(flushes > 0, c.flushed);
    }
}

TEST(StepFlusher, AFailedFlushIsAnsweredAtTheEnd) {
    std::atomic<int> calls = 0;
    StepFlusher flaky(3, 10, [&](int) { return ++calls == 1 ? EIO : 0; });
    flaky.reached(10);
    flaky.reached(25);
    flaky.reached(40);
    auto r = flaky.finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), IoError::from_errno(EIO));

    // The real flush on a descriptor that is no file.
    StepFlusher closed(-1, 1);
    closed.reached(1);
    auto bad = closed.finish();
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), IoError::from_errno(EBADF));

    test::TempDir dir;
    const int fd = ::open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    StepFlusher real(fd, 1);
    real.reached(3);
    EXPECT_TRUE(real.finish().ok());
    ::close(fd);
}

}  // namespace
}  // namespace qm::ops
