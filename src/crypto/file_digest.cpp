#include "crypto/file_digest.hpp"

#include <array>

#include "crypto/encoding.hpp"

namespace qm::crypto {

namespace {
constexpr std::size_t kBlock = 8192;
}

IoResult<std::string> sha256_file_hex(const std::filesystem::path& path) {
    auto src = FileSource::open(path, kBlock);
    if (!src) return Err{std::move(src).error()};
    Sha256 digest;
    std::array<std::uint8_t, kBlock> block{};
    for (;;) {
        auto n = src->read(block);
        if (!n) return Err{std::move(n).error()};
        if (*n == 0) break;
        digest.update(std::span(block.data(), *n));
    }
    const Digest32 d = digest.finish();
    return hex_lower(d);
}

}  // namespace qm::crypto
