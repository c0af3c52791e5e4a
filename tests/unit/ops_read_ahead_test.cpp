// The read-ahead source: every byte of the source once and in order,
// whatever the sizes read; a failure of the source comes after the bytes
// before it and stays; a reader that stops early ends the thread at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <vector>

#include "ops/streams.hpp"
#include "support/stream_stages.hpp"

namespace qm::ops {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::no_thread_since;
using test::threads_before;

// Gives `good` bytes of `data` in reads of at most `most`, then fails (or
// ends when `good` is all of it).
struct Source final : ByteSource {
    Source(const Bytes& d, std::size_t g, std::size_t m) : data(d), good(g), most(m) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        if (at == good && good < data.size()) return Err{IoError::from_errno(EIO)};
        const std::size_t n = std::min({out.size(), good - at, most});
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, out.begin());
        at += n;
        return n;
    }
    const Bytes& data;
    std::size_t good, most, at = 0;
};

enum class Way { Copied, Lent, Both };

// Reads `ahead` until the end or a failure: copied in reads of `size`, lent
// block by block, or both in turn.
Bytes read_all(ReadAhead& ahead, std::size_t size, Way way, std::optional<IoError>& failure) {
    Bytes got, buf(size);
    for (bool lent = way == Way::Lent;; lent = way == Way::Both ? !lent : lent) {
        std::span<const std::uint8_t> part;
        if (lent) {
            auto b = ahead.next_block();
            if (!b) {
                failure = b.error();
                return got;
            }
            part = b.value();
        } else {
            auto n = ahead.read(buf);
            if (!n) {
                failure = n.error();
                return got;
            }
            part = std::span(buf).first(n.value());
        }
        if (part.empty()) return got;
        got.insert(got.end(), part.begin(), part.end());
    }
}

TEST(ReadAhead, EveryByteInOrderThenTheSourcesFailure) {
    struct Case {
        const char* what;
        std::size_t total, good;      // good < total: the source fails after `good` bytes
        std::size_t source_reads, reads;
        Way way = Way::Copied;
    } cases[] = {
        {"nothing", 0, 0, 5, 5},
        {"single bytes across pieces", 40, 40, 1, 1},
        {"a piece exactly", 16, 16, 16, 16},
        {"reads across pieces", 301, 301, 7, 13},
        {"reads larger than every waiting piece", 300, 300, 300, 1000},
        {"lent blocks", 301, 301, 7, 0, Way::Lent},
        {"lent blocks after part of a piece was copied", 301, 301, 7, 5, Way::Both},
        {"a failure at once", 50, 0, 7, 5},
        {"a failure in the middle of a piece", 50, 37, 7, 5},
        {"a failure after whole pieces", 64, 48, 16, 64},
        {"a failure after lent blocks", 50, 37, 7, 0, Way::Lent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes data = test::counting_bytes(c.total);
        Source src(data, c.good, c.source_reads);
        ReadAhead ahead(src, 16, 2);
        std::optional<IoError> failure;
        const Bytes got = read_all(ahead, c.reads, c.way, failure);
        EXPECT_EQ(got, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.good)));
        ASSERT_EQ(failure.has_value(), c.good < c.total);
        if (failure) {
            EXPECT_EQ(*failure, IoError::from_errno(EIO));
            Bytes more(8);
            auto again = ahead.read(more);
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error(), IoError::from_errno(EIO));
        }
    }
}

// A source that never ends: the thread waits on a full queue when the
// reader stops, and must still end with the reader.
struct Endless final : ByteSource {
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        std::fill(out.begin(), out.end(), 'e');
        return out.size();
    }
};

TEST(ReadAhead, AReaderThatStopsEndsTheThread) {
    const auto before = threads_before();
    Endless endless;
    {
        ReadAhead first(endless, 16, 2);
        ReadAhead second(first, 16, 2);  // a thread waiting on another
        Bytes buf(5);
        ASSERT_EQ(second.read(buf).value(), 5u);
        EXPECT_EQ(buf, Bytes(5, 'e'));
    }
    EXPECT_TRUE(no_thread_since(before));
}

}  // namespace
}  // namespace qm::ops
