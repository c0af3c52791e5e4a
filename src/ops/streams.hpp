#pragma once
// Byte streams between the archive code, the compressor and the protected-file
// writer and reader.
#include <zstd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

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

// Decompresses the zstd stream read from `in`.
class ZstdSource final : public ByteSource {
public:
    explicit ZstdSource(ByteSource& in);
    ~ZstdSource() override;
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override;

private:
    ByteSource& in_;
    ZSTD_DCtx* dctx_;
    std::vector<std::uint8_t> buf_;
    ZSTD_inBuffer input_{nullptr, 0, 0};
    bool eof_ = false;
    bool frame_open_ = false;
};

// Reads `src` to its end: a protected file's last chunk is authenticated only then.
IoStatus drain(ByteSource& src);

using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace qm::ops
