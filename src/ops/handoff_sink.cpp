#include "ops/handoff_sink.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <system_error>

namespace qm::ops {

HandOffSink::HandOffSink(ByteSink& below, std::size_t piece, std::size_t depth)
    : below_(below), piece_(std::max<std::size_t>(piece, 1)), depth_(std::max<std::size_t>(depth, 1)) {
    filling_.bytes = fresh_buffer();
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
    for (auto& p : waiting_) sodium_memzero(p.bytes.data(), p.used);
    sodium_memzero(filling_.bytes.data(), filling_.used);
}

void HandOffSink::run() {
    std::unique_lock lk(m_);
    for (;;) {
        cv_.wait(lk, [this] { return closing_ || !waiting_.empty(); });
        if (closing_) return;
        Piece piece = std::move(waiting_.front());
        waiting_.pop_front();
        writing_ = true;
        const bool failed = error_.has_value();
        lk.unlock();
        std::optional<IoError> e;
        if (!failed) {
            if (auto r = below_.write(std::span(piece.bytes.data(), piece.used)); !r) e = r.error();
        }
        sodium_memzero(piece.bytes.data(), piece.used);
        lk.lock();
        if (e && !error_) error_ = std::move(e);
        spare_.push_back(std::move(piece.bytes));
        writing_ = false;
        cv_.notify_all();
    }
}

IoStatus HandOffSink::hand_over() {
    if (filling_.used == 0) return {};
    std::unique_lock lk(m_);
    cv_.wait(lk, [this] { return error_ || waiting_.size() < depth_; });
    if (error_) return Err{*error_};
    waiting_.push_back(std::exchange(filling_, Piece{}));
    cv_.notify_all();
    if (!spare_.empty()) {
        filling_.bytes = std::move(spare_.back());
        spare_.pop_back();
        return {};
    }
    lk.unlock();
    filling_.bytes = fresh_buffer();
    return {};
}

IoStatus HandOffSink::write(std::span<const std::uint8_t> data) {
    if (!worker_.joinable()) return below_.write(data);
    while (!data.empty()) {
        const std::size_t n = std::min(data.size(), piece_ - filling_.used);
        std::memcpy(filling_.bytes.data() + filling_.used, data.data(), n);
        filling_.used += n;
        data = data.subspan(n);
        if (filling_.used == piece_) {
            if (auto r = hand_over(); !r) return r;
        }
    }
    std::lock_guard lk(m_);
    if (error_) return Err{*error_};
    return {};
}

IoStatus HandOffSink::drain() {
    if (!worker_.joinable()) return {};
    if (auto r = hand_over(); !r) return r;
    std::unique_lock lk(m_);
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

}  // namespace qm::ops
