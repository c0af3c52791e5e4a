// The hand-off sink: every byte reaches the sink below once and in order,
// whatever the sizes written; a failure below stops the flow and is told to
// the writer, and nothing written after it goes down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <vector>

#include "crypto/encoding.hpp"
#include "ops/digest_beside.hpp"
#include "ops/handoff_sink.hpp"
#include "support/stream_stages.hpp"

namespace qm::ops {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::counting_bytes;

TEST(HandOffSink, PassesEveryByteInOrder) {
    struct Case {
        const char* what;
        std::size_t total;
        std::vector<std::size_t> writes;  // repeated until `total`
    } cases[] = {
        {"nothing", 0, {1}},
        {"single bytes across pieces", 40, {1}},
        {"a piece exactly", 16, {16}},
        {"one byte short and over", 50, {15, 17}},
        {"writes larger than all waiting pieces", 300, {100, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes data = counting_bytes(c.total);
        crypto::VectorSink below;
        HandOffSink sink(below, 16, 2);
        std::size_t at = 0;
        for (std::size_t i = 0; at < data.size(); ++i) {
            const std::size_t n = std::min(c.writes[i % c.writes.size()], data.size() - at);
            ASSERT_TRUE(sink.write(std::span(data).subspan(at, n)).ok());
            at += n;
        }
        ASSERT_TRUE(sink.finish().ok());
        EXPECT_EQ(below.data, data);
    }
}

TEST(HandOffSink, FlushHandsDownWhatIsWrittenSoFar) {
    crypto::VectorSink below;
    HandOffSink sink(below, 16, 4);
    const Bytes data = counting_bytes(20);
    ASSERT_TRUE(sink.write(data).ok());
    ASSERT_TRUE(sink.flush().ok());
    EXPECT_EQ(below.data, data);  // a partial piece too
    ASSERT_TRUE(sink.write(data).ok());
    ASSERT_TRUE(sink.finish().ok());
    EXPECT_EQ(below.data.size(), 40u);
}

// Takes `room` bytes, then fails like a full disk.
struct FullAfter : ByteSink {
    explicit FullAfter(std::size_t r) : room(r) {}
    IoStatus write(std::span<const std::uint8_t> d) override {
        if (d.size() > room) return Err(IoError::from_errno(ENOSPC));
        room -= d.size();
        taken += d.size();
        return {};
    }
    std::size_t room, taken = 0;
};

TEST(HandOffSink, AFailureBelowReachesTheWriterAndStopsTheFlow) {
    FullAfter below(32);
    HandOffSink sink(below, 16, 2);
    const Bytes piece = counting_bytes(16);
    bool refused = false;
    // The failure shows at a later write at the latest once the queue is full.
    for (int i = 0; i < 16 && !refused; ++i) refused = !sink.write(piece).ok();
    auto end = sink.finish();
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error(), IoError::from_errno(ENOSPC));
    EXPECT_EQ(below.taken, 32u);

    FullAfter none(0);
    HandOffSink late(none, 16, 4);
    ASSERT_TRUE(late.write(counting_bytes(5)).ok());  // still buffered
    EXPECT_FALSE(late.finish().ok()) << "a failure of the last piece is not lost";
}

// The digest taken on its own thread is the digest of every byte given, in
// order, whatever the sizes given and even with nothing given.
TEST(DigestBeside, DigestOfEverythingGiven) {
    constexpr std::size_t MiB = std::size_t{1} << 20;
    struct Case {
        const char* what;
        std::size_t total;
        std::size_t write;
    } cases[] = {
        {"nothing", 0, 1},
        {"a few bytes", 5, 2},
        {"a piece exactly", MiB, MiB},
        {"odd writes across many pieces", 6 * MiB + 7, 65536 + 3},
        {"one write larger than every waiting piece", 9 * MiB + 1, 9 * MiB + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data = counting_bytes(c.total);
        DigestBeside beside;
        for (std::size_t at = 0; at < data.size(); at += c.write) {
            auto part = std::span(data).subspan(at, std::min(c.write, data.size() - at));
            beside.update(part);
            std::fill(part.begin(), part.end(), 0);  // the caller's bytes are its own again at once
        }
        EXPECT_EQ(beside.finish(), crypto::sha256(counting_bytes(c.total)));
    }
}

}  // namespace
}  // namespace qm::ops
