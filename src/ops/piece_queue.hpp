#pragma once
// Pieces of a byte stream passed from the thread that produces them to the
// thread that uses them, in order, with at most `depth` waiting: the common
// part of every stage that runs on a thread of its own. Buffers keep their
// full size and are used again; what they held is zeroed when the queue
// drops them or ends (zeroing each piece as it comes back cost the stage
// that gives it back some 5% of its time, for bytes overwritten next).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "common/secret.hpp"
#include "crypto/stream.hpp"

namespace qm::ops {

using crypto::IoError;
using crypto::IoStatus;

class PieceQueue {
public:
    struct Piece {
        SecretBytes bytes;  // `piece` bytes long
        std::size_t used = 0;
    };

    PieceQueue(std::size_t piece, std::size_t depth);
    ~PieceQueue();
    PieceQueue(const PieceQueue&) = delete;
    PieceQueue& operator=(const PieceQueue&) = delete;

    std::size_t piece_size() const { return piece_; }

    // ---- the producer's side
    // An empty buffer: one given back, or a new one.
    Piece empty_piece();
    // Waits for room. Fails with the consumer's failure, or when the queue
    // was cancelled; the piece is then dropped.
    IoStatus put(Piece piece);
    // No more pieces; the consumer then meets `failure`, or the end.
    void close(std::optional<IoError> failure = std::nullopt);
    // Waits until every piece put was given back; the consumer's failure if any.
    IoStatus wait_used();
    // The consumer's failure so far, without waiting.
    IoStatus consumer_status();

    // ---- the consumer's side
    // The next piece in order; nothing at the end, or the producer's failure
    // once every piece before it was taken. Nothing at once after cancel().
    Result<std::optional<Piece>, IoError> take();
    void give_back(Piece piece);
    // The consumer cannot go on: waiting pieces are dropped and every later
    // put() fails with `failure`.
    void fail(IoError failure);

    // Either side stops for good: take() answers the end, put() fails.
    void cancel();

private:
    void drop_waiting();  // with m_ held; the buffers zero themselves

    std::size_t piece_;
    std::size_t depth_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Piece> waiting_;
    std::vector<SecretBytes> spare_;
    std::size_t out_ = 0;  // taken, not yet given back
    bool closed_ = false, cancelled_ = false;
    std::optional<IoError> producer_failure_, consumer_failure_;
};

}  // namespace qm::ops
