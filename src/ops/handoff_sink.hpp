#pragma once
// A sink that passes what it is given to the sink below on a thread of its
// own, so that producing the bytes (reading, packing, compressing) runs
// beside consuming them (encrypting, hashing, writing). Same bytes, same order.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/secret.hpp"
#include "crypto/stream.hpp"

namespace qm::ops {

using crypto::ByteSink;
using crypto::IoError;
using crypto::IoStatus;

class HandOffSink final : public ByteSink {
public:
    // Pieces of `piece` bytes, at most `depth` of them waiting. Without a
    // thread to be had, writes go straight down.
    explicit HandOffSink(ByteSink& below, std::size_t piece = std::size_t{1} << 20, std::size_t depth = 4);
    // Waits for the thread; pieces still waiting are dropped, zeroed.
    ~HandOffSink() override;
    HandOffSink(const HandOffSink&) = delete;
    HandOffSink& operator=(const HandOffSink&) = delete;

    // Fails with the first error of the sink below, at the latest at finish().
    IoStatus write(std::span<const std::uint8_t> data) override;
    // Everything written so far reaches the sink below, which is flushed.
    IoStatus flush() override;
    // Everything written so far reaches the sink below; the thread ends.
    IoStatus finish();

private:
    void run();
    IoStatus hand_over();
    IoStatus drain();

    // Buffers keep their full size; `used` says how much of one is filled.
    // (Growing a vector with the zeroing allocator goes byte by byte.)
    struct Piece {
        SecretBytes bytes;
        std::size_t used = 0;
    };
    SecretBytes fresh_buffer() const { return SecretBytes(piece_); }

    ByteSink& below_;
    std::size_t piece_;
    std::size_t depth_;
    Piece filling_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Piece> waiting_;
    std::vector<SecretBytes> spare_;
    bool writing_ = false;
    bool closing_ = false;
    std::optional<IoError> error_;
    std::thread worker_;
};

}  // namespace qm::ops
