/*
 * Copies written bytes into fixed-size pieces and queues each full one on a PieceQueue, from which
 * a worker thread writes them to the sink below in order and gives the buffers back for reuse. The
 * queue keeps the first failure from below; later pieces are skipped, and write() reports that
 * failure. drain() queues the partial piece and waits until every piece has come back; finish()
 * then closes the queue and joins the thread.
 */
#include "ops/handoff_sink.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace qm::ops {

HandOffSink::HandOffSink(ByteSink& below, std::size_t piece, std::size_t depth)
    : below_(below), queue_(piece, depth), filling_(queue_.empty_piece()) {
    try {
        // If the thread cannot be started, worker_ stays unjoinable and every write goes straight
        // to the sink below.
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
}

HandOffSink::~HandOffSink() {
    queue_.cancel();
    if (worker_.joinable()) worker_.join();
}

void HandOffSink::run() {
    for (;;) {
        auto next = queue_.take();
        // An error from take() ends the thread the same way the end of input does.
        if (!next || !next.value()) return;
        PieceQueue::Piece piece = std::move(*next.value());
        // After a failure, what still comes is dropped: nothing goes down after it.
        if (queue_.consumer_status())
            if (auto r = below_.write(std::span(piece.bytes.data(), piece.used)); !r) queue_.fail(r.error());
        queue_.give_back(std::move(piece));
    }
}

IoStatus HandOffSink::hand_over() {
    if (filling_.used == 0) return {};
    // The piece is moved out before put(), so filling_ always gets a fresh buffer, even when put()
    // fails and drops the old one.
    auto put = queue_.put(std::exchange(filling_, PieceQueue::Piece{}));
    filling_ = queue_.empty_piece();
    return put;
}

IoStatus HandOffSink::write(std::span<const std::uint8_t> data) {
    if (!worker_.joinable()) return below_.write(data);
    const std::size_t piece = queue_.piece_size();
    while (!data.empty()) {
        // Example: with 1 MiB pieces, 1,048,000 bytes filled and 1,000 to write, 576 bytes
        // complete this piece, which is handed over, and 424 start the next.
        const std::size_t n = std::min(data.size(), piece - filling_.used);
        std::memcpy(filling_.bytes.data() + filling_.used, data.data(), n);
        filling_.used += n;
        data = data.subspan(n);
        if (filling_.used == piece) {
            if (auto r = hand_over(); !r) return r;
        }
    }
    return queue_.consumer_status();
}

IoStatus HandOffSink::drain() {
    if (!worker_.joinable()) return {};
    if (auto r = hand_over(); !r) return r;
    return queue_.wait_used();
}

IoStatus HandOffSink::flush() {
    if (auto r = drain(); !r) return r;
    return below_.flush();
}

IoStatus HandOffSink::finish() {
    auto r = drain();
    queue_.close();
    if (worker_.joinable()) worker_.join();
    return r;
}

}  // namespace qm::ops
