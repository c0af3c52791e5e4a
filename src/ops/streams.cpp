/*
 * Stream adapters. ZstdSink compresses level-3 zstd into another sink. ZstdSource decompresses,
 * taking blocks straight from a BlockSource when the upstream is one and otherwise reading into
 * its own buffer. ReadAhead reads upstream on a worker thread into pieces passed through a bounded
 * queue, and reads on the caller's thread when no thread could be started. drain reads a source to
 * its end.
 */
#include "ops/streams.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace qm::ops {

namespace {
constexpr std::size_t kCompressOut = 32 * 1024;

// zstd's worker threads compress jobs of this size side by side: each
// worker holds about two jobs and its tables, some 5 MiB at level 3, so
// eight workers stay near 45 MiB. The output is still one frame with the
// window of level 3, which every decoder reads.
constexpr int kCompressJob = 2 << 20;

int compress_workers() {
    const unsigned n = std::thread::hardware_concurrency();
    // An unknown count (0) gives 4 workers; otherwise the count is capped at 8.
    return static_cast<int>(n == 0 ? 4 : std::min(n, 8u));
}

IoError zstd_error(std::size_t code) { return IoError::invalid_data(std::string("zstd: ") + ZSTD_getErrorName(code)); }
}  // namespace

ZstdSink::ZstdSink(ByteSink& out) : out_(out), cctx_(ZSTD_createCCtx()), buf_(kCompressOut) {
    if (!cctx_) throw std::bad_alloc();
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, 3);
    // A library built without threads refuses: it then compresses on the caller's thread.
    if (!ZSTD_isError(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_nbWorkers, compress_workers())))
        ZSTD_CCtx_setParameter(cctx_, ZSTD_c_jobSize, kCompressJob);
}

ZstdSink::~ZstdSink() { ZSTD_freeCCtx(cctx_); }

IoStatus ZstdSink::pump(ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
    // Each round writes at most one 32 KiB buffer onward. With continue, it stops once all input
    // is taken; with end, only when zstd reports nothing left to flush, so finish() closes the
    // frame.
    for (;;) {
        ZSTD_outBuffer o{buf_.data(), buf_.size(), 0};
        std::size_t left = ZSTD_compressStream2(cctx_, &o, &in, mode);
        if (ZSTD_isError(left)) return Err{zstd_error(left)};
        if (o.pos > 0)
            if (auto r = out_.write({buf_.data(), o.pos}); !r) return r;
        bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
        if (done) return {};
    }
}

IoStatus ZstdSink::write(std::span<const std::uint8_t> bytes) {
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    return pump(in, ZSTD_e_continue);
}

IoStatus ZstdSink::finish() {
    ZSTD_inBuffer in{nullptr, 0, 0};
    return pump(in, ZSTD_e_end);
}

// The dynamic_cast picks the block path; the input buffer is allocated only without it.
ZstdSource::ZstdSource(ByteSource& in) : in_(in), blocks_(dynamic_cast<BlockSource*>(&in)), dctx_(ZSTD_createDCtx()) {
    if (!dctx_) throw std::bad_alloc();
    if (!blocks_) buf_.resize(ZSTD_DStreamInSize());
}

ZstdSource::~ZstdSource() { ZSTD_freeDCtx(dctx_); }

IoResult<std::size_t> ZstdSource::read(std::span<std::uint8_t> out) {
    // An empty request answers 0 at once, since 0 otherwise means the end of the stream.
    if (out.empty()) return std::size_t{0};
    for (;;) {
        // Input is refilled only once fully consumed; an empty block or a read of 0 bytes marks
        // the upstream end.
        if (input_.pos == input_.size && !eof_) {
            if (blocks_) {
                auto b = blocks_->next_block();
                if (!b) return Err{std::move(b).error()};
                eof_ = b.value().empty();
                input_ = ZSTD_inBuffer{b.value().data(), b.value().size(), 0};
            } else {
                auto n = in_.read(buf_);
                if (!n) return Err{std::move(n).error()};
                eof_ = n.value() == 0;
                input_ = ZSTD_inBuffer{buf_.data(), n.value(), 0};
            }
        }
        ZSTD_outBuffer o{out.data(), out.size(), 0};
        std::size_t before = input_.pos;
        std::size_t r = ZSTD_decompressStream(dctx_, &o, &input_);
        if (ZSTD_isError(r)) return Err{zstd_error(r)};
        // A call that moved nothing only asks for the next frame's header.
        if (input_.pos != before || o.pos > 0) frame_open_ = r != 0;
        // Any output is returned at once; a call that consumed input without output loops again.
        if (o.pos > 0) return o.pos;
        if (input_.pos == input_.size && eof_) {
            // Upstream ended inside a frame: a truncated stream is an error, not an end.
            if (frame_open_) return Err{IoError::invalid_data("zstd: flux compressé incomplet")};
            return std::size_t{0};
        }
    }
}

ReadAhead::ReadAhead(ByteSource& upstream, std::size_t piece, std::size_t depth)
    : upstream_(upstream), queue_(piece, depth) {
    // A failed thread start is swallowed: rest() then reads on the caller's thread.
    try {
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
}

ReadAhead::~ReadAhead() {
    // The queue is cancelled before the join; put answering false is how run learns the reader
    // stopped.
    queue_.cancel();
    if (worker_.joinable()) worker_.join();
}

void ReadAhead::run() {
    try {
        for (;;) {
            auto piece = queue_.empty_piece();
            // The bytes read before a failure go to the reader before it.
            std::optional<IoError> failure;
            bool end = false;
            // A piece is filled completely unless the upstream ends or fails, and a partial piece
            // is still delivered before the queue is closed.
            while (piece.used < piece.bytes.size()) {
                auto n = upstream_.read(std::span(piece.bytes).subspan(piece.used));
                if (!n) {
                    failure = std::move(n).error();
                    break;
                }
                if (n.value() == 0) {
                    end = true;
                    break;
                }
                piece.used += n.value();
            }
            if (piece.used > 0 && !queue_.put(std::move(piece))) return;  // the reader stopped
            if (failure || end) return queue_.close(std::move(failure));
        }
    } catch (...) {
        // Catching everything keeps an exception from leaving the thread, which would call
        // std::terminate; the reader gets an error instead.
        queue_.close(IoError::other("lecture interrompue"));
    }
}

IoResult<std::span<const std::uint8_t>> ReadAhead::rest() {
    // A failure is remembered and answered again on every later call.
    if (failed_) return Err{*failed_};
    while (!current_ || pos_ == current_->used) {
        // A used-up piece goes back to the queue for reuse.
        if (current_) queue_.give_back(*std::exchange(current_, std::nullopt));
        if (ended_) return std::span<const std::uint8_t>();
        if (!worker_.joinable()) {
            // No thread: one piece read here, reused.
            current_ = queue_.empty_piece();
            auto n = upstream_.read(current_->bytes);
            if (!n) {
                failed_ = n.error();
                return Err{std::move(n).error()};
            }
            current_->used = n.value();
            ended_ = n.value() == 0;
        } else {
            auto next = queue_.take();
            if (!next) {
                failed_ = next.error();
                return Err{std::move(next).error()};
            }
            // An empty piece from take means the worker reached the end.
            ended_ = !next.value();
            if (next.value()) current_ = std::move(next.value());
        }
        pos_ = 0;
    }
    // The span points into the current piece and holds until the next call, which may give that
    // piece back.
    return std::span<const std::uint8_t>(current_->bytes.data() + pos_, current_->used - pos_);
}

IoResult<std::size_t> ReadAhead::read(std::span<std::uint8_t> out) {
    if (out.empty()) return std::size_t{0};
    auto r = rest();
    if (!r) return Err{std::move(r).error()};
    const std::size_t n = std::min(out.size(), r.value().size());
    if (n > 0) std::memcpy(out.data(), r.value().data(), n);  // the span at the end may have no data
    pos_ += n;
    return n;
}

IoResult<std::span<const std::uint8_t>> ReadAhead::next_block() {
    auto r = rest();
    // The whole rest is consumed at once, so ZstdSource decompresses from the piece without a
    // copy.
    if (r) pos_ += r.value().size();
    return r;
}

// Reads src through a 64 KiB buffer to its end, discarding the bytes, so that any error of the
// source up to its end is returned.
IoStatus drain(ByteSource& src) {
    crypto::DiscardSink sink;
    std::vector<std::uint8_t> buf(64 * 1024);
    auto r = crypto::copy_stream(src, sink, buf);
    if (!r) return Err{std::move(r).error()};
    return {};
}

}  // namespace qm::ops
