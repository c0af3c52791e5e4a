#pragma once
// A sink that passes what it is given to the sink below on a thread of its
// own, so that producing the bytes (reading, packing, compressing) runs
// beside consuming them (encrypting, hashing, writing). Same bytes, same order.
#include <cstddef>
#include <thread>

#include "ops/piece_queue.hpp"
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

    ByteSink& below_;
    PieceQueue queue_;
    PieceQueue::Piece filling_;
    std::thread worker_;
};

}  // namespace qm::ops
