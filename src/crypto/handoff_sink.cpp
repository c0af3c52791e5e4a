/*
 * Moves writes to a lower sink onto one background thread. Bytes are gathered into pieces of a
 * fixed size and queued up to a depth limit, and the worker writes them in order. Each piece is
 * zeroed once written and its buffer goes back through a spare list. One mutex and condition
 * variable guard the queue, the spare list and the flags shared with the worker. The worker's
 * first error is kept and returned by later writes, drains and finish. Queued bytes reach the
 * lower sink only through flush or finish; the destructor stops the worker and only zeroes what is
 * still queued.
 */
#include "crypto/handoff_sink.hpp"

#include <sodium.h>

#include <algorithm>
#include <system_error>

namespace qm::crypto {

HandOffSink::HandOffSink(ByteSink& below, std::size_t piece, std::size_t depth)
    : below_(below), piece_(std::max<std::size_t>(piece, 1)), depth_(std::max<std::size_t>(depth, 1)) {
    filling_.reserve(piece_);
    try {
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
}

HandOffSink::~HandOffSink() {
    {
        std::lock_guard lk(m_);
        closing_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
    for (auto& b : waiting_) sodium_memzero(b.data(), b.size());
}

void HandOffSink::run() {
    std::unique_lock lk(m_);
    for (;;) {
        cv_.wait(lk, [this] { return closing_ || !waiting_.empty(); });
        // Closing wins over queued work: pieces still waiting are left for the destructor to zero.
        if (closing_) return;
        SecretBytes piece = std::move(waiting_.front());
        waiting_.pop_front();
        writing_ = true;
        // After a first error, later pieces are not written, but they are still zeroed and
        // recycled.
        const bool failed = error_.has_value();
        lk.unlock();
        std::optional<IoError> e;
        if (!failed) {
            if (auto r = below_.write(piece); !r) e = r.error();
        }
        sodium_memzero(piece.data(), piece.size());
        piece.clear();
        lk.lock();
        if (e && !error_) error_ = std::move(e);
        spare_.push_back(std::move(piece));
        writing_ = false;
        cv_.notify_all();
    }
}

IoStatus HandOffSink::hand_over() {
    if (filling_.empty()) return {};
    std::unique_lock lk(m_);
    // Back-pressure: with depth 2, a third full piece waits here until the worker takes one off
    // the queue.
    cv_.wait(lk, [this] { return error_ || waiting_.size() < depth_; });
    if (error_) return Err{*error_};
    waiting_.push_back(std::move(filling_));
    if (spare_.empty()) {
        filling_ = SecretBytes();
        filling_.reserve(piece_);
    } else {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
    }
    cv_.notify_all();
    return {};
}

IoStatus HandOffSink::write(std::span<const std::uint8_t> data) {
    if (!worker_.joinable()) return below_.write(data);
    while (!data.empty()) {
        const std::size_t n = std::min(data.size(), piece_ - filling_.size());
        filling_.insert(filling_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        data = data.subspan(n);
        if (filling_.size() == piece_) {
            if (auto r = hand_over(); !r) return r;
        }
    }
    // Reports a worker error even when this call handed over no piece.
    std::lock_guard lk(m_);
    if (error_) return Err{*error_};
    return {};
}

IoStatus HandOffSink::drain() {
    if (!worker_.joinable()) return {};
    if (auto r = hand_over(); !r) return r;
    std::unique_lock lk(m_);
    // writing_ covers the piece the worker has taken off the queue but not yet finished writing.
    cv_.wait(lk, [this] { return waiting_.empty() && !writing_; });
    if (error_) return Err{*error_};
    return {};
}

IoStatus HandOffSink::flush() {
    if (auto r = drain(); !r) return r;
    return below_.flush();
}

IoStatus HandOffSink::finish() {
    auto r = drain();
    {
        std::lock_guard lk(m_);
        closing_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
    return r;
}

}  // namespace qm::crypto
