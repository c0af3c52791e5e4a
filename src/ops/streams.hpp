#pragma once
// Byte streams between the archive code, the compressor and the protected-file
// writer and reader.
#include <zstd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "ops/piece_queue.hpp"
#include "ops/io_error.hpp"

namespace qm::ops {

using crypto::ByteSink;
using crypto::ByteSource;

// One zstd frame at level 3 written to `out` through a 32 KiB buffer,
// compressed on up to eight of zstd's worker threads.
class ZstdSink final : public ByteSink {
public:
    explicit ZstdSink(ByteSink& out);
    ~ZstdSink() override;
    IoStatus write(std::span<const std::uint8_t> bytes) override;
    // Ends the frame and writes out all of its output.
    IoStatus finish();

private:
    IoStatus pump(ZSTD_inBuffer& in, ZSTD_EndDirective mode);
    ByteSink& out_;
    ZSTD_CCtx* cctx_;
    std::vector<std::uint8_t> buf_;
};

// A source that can lend its bytes block by block instead of copying them.
class BlockSource : public ByteSource {
public:
    // The next bytes, valid until the next call of either function; empty
    // at the end.
    virtual IoResult<std::span<const std::uint8_t>> next_block() = 0;
};

// Decompresses the zstd stream read from `in` (from its lent blocks, without
// a copy, when it lends them).
class ZstdSource final : public ByteSource {
public:
    explicit ZstdSource(ByteSource& in);
    ~ZstdSource() override;
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override;

private:
    ByteSource& in_;
    BlockSource* blocks_ = nullptr;
    ZSTD_DCtx* dctx_;
    std::vector<std::uint8_t> buf_;
    ZSTD_inBuffer input_{nullptr, 0, 0};
    bool eof_ = false;
    bool frame_open_ = false;
};

// A source read on a thread of its own, ahead of its reader, so that the
// stage below (decrypting, decompressing) runs beside the stage above
// (decompressing, unpacking). Same bytes, same order; a failure below comes
// after the bytes read before it, and stays. Destroying it stops the thread,
// which may first finish the read under way; `upstream` must outlive it and
// never block for ever. Without a thread to be had, reads go straight down.
class ReadAhead final : public BlockSource {
public:
    explicit ReadAhead(ByteSource& upstream, std::size_t piece = std::size_t{1} << 20, std::size_t depth = 4);
    ~ReadAhead() override;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    IoResult<std::size_t> read(std::span<std::uint8_t> out) override;
    IoResult<std::span<const std::uint8_t>> next_block() override;

private:
    void run();
    // The unread rest of the current piece, the next piece when it is all
    // read; empty at the end.
    IoResult<std::span<const std::uint8_t>> rest();

    ByteSource& upstream_;
    PieceQueue queue_;
    std::optional<PieceQueue::Piece> current_;
    std::size_t pos_ = 0;
    std::optional<IoError> failed_;
    bool ended_ = false;
    std::thread worker_;
};

// Reads `src` to its end: a protected file's last chunk is authenticated only then.
IoStatus drain(ByteSource& src);

using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace qm::ops
