/*
 * One mutex and one condition variable guard all state, and every change notifies all waiters.
 * That single signal serves three waits: the producer waiting for room, the producer waiting for
 * pieces to come back, and the consumer waiting for pieces. Buffers move from spare_ to the
 * producer, through waiting_ to the consumer (counted in out_), and back to spare_.
 */
#include "ops/piece_queue.hpp"

#include <algorithm>
#include <utility>

namespace qm::ops {

PieceQueue::PieceQueue(std::size_t piece, std::size_t depth)
    : piece_(std::max<std::size_t>(piece, 1)), depth_(std::max<std::size_t>(depth, 1)) {}

PieceQueue::~PieceQueue() = default;

void PieceQueue::drop_waiting() { waiting_.clear(); }

PieceQueue::Piece PieceQueue::empty_piece() {
    {
        std::lock_guard lk(m_);
        if (!spare_.empty()) {
            Piece p{std::move(spare_.back()), 0};
            spare_.pop_back();
            return p;
        }
    }
    // Outside the lock: growing a zeroing vector goes byte by byte.
    return Piece{SecretBytes(piece_), 0};
}

IoStatus PieceQueue::put(Piece piece) {
    std::unique_lock lk(m_);
    // Waits while depth_ pieces are waiting; a consumer failure or cancel also ends the wait.
    cv_.wait(lk, [this] { return cancelled_ || consumer_failure_ || waiting_.size() < depth_; });
    if (consumer_failure_ || cancelled_) {
        if (consumer_failure_) return Err(*consumer_failure_);
        return Err(IoError::other("flux interrompu"));
    }
    waiting_.push_back(std::move(piece));
    cv_.notify_all();
    return {};
}

void PieceQueue::close(std::optional<IoError> failure) {
    std::lock_guard lk(m_);
    closed_ = true;
    producer_failure_ = std::move(failure);
    cv_.notify_all();
}

IoStatus PieceQueue::wait_used() {
    std::unique_lock lk(m_);
    // Done once nothing is waiting and every taken piece has been given back; cancel ends the wait
    // at once.
    cv_.wait(lk, [this] { return cancelled_ || (waiting_.empty() && out_ == 0); });
    if (consumer_failure_) return Err(*consumer_failure_);
    return {};
}

IoStatus PieceQueue::consumer_status() {
    std::lock_guard lk(m_);
    if (consumer_failure_) return Err(*consumer_failure_);
    return {};
}

Result<std::optional<PieceQueue::Piece>, IoError> PieceQueue::take() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [this] { return cancelled_ || closed_ || !waiting_.empty(); });
    // Cancel takes priority over the end and over failures; the waiting pieces were already
    // dropped.
    if (cancelled_) return std::optional<Piece>();
    if (waiting_.empty()) {
        // A producer failure reaches the consumer only after every piece put before close() has
        // been taken.
        if (producer_failure_) return Err(*producer_failure_);
        return std::optional<Piece>();
    }
    Piece p = std::move(waiting_.front());
    waiting_.pop_front();
    ++out_;
    cv_.notify_all();
    return std::optional<Piece>(std::move(p));
}

void PieceQueue::give_back(Piece piece) {
    std::lock_guard lk(m_);
    spare_.push_back(std::move(piece.bytes));
    --out_;
    cv_.notify_all();
}

void PieceQueue::fail(IoError failure) {
    std::lock_guard lk(m_);
    // Only the first failure is kept; put, wait_used and consumer_status keep reporting it.
    if (!consumer_failure_) consumer_failure_ = std::move(failure);
    drop_waiting();
    cv_.notify_all();
}

void PieceQueue::cancel() {
    std::lock_guard lk(m_);
    cancelled_ = true;
    drop_waiting();
    cv_.notify_all();
}

}  // namespace qm::ops
