// The archive reader behind restore and verification. The first byte picks
// the form: even, the rest is a tar stream that the target compresses (so
// that mutations reach the tar reader); odd, the rest is the compressed
// stream itself. Whatever the archive, nothing may land beside the staging
// folder and no link may come out of it.
#include <zstd.h>

#include "fuzz_common.hpp"
#include "ops/archive.hpp"

using namespace qm;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::uint8_t> stream;
    if ((data[0] & 1) == 0) {
        stream.resize(ZSTD_compressBound(size - 1));
        const std::size_t n = ZSTD_compress(stream.data(), stream.size(), data + 1, size - 1, 1);
        if (ZSTD_isError(n)) return 0;
        stream.resize(n);
    } else {
        stream.assign(data + 1, data + size);
    }

    {
        crypto::MemorySource src(stream);
        (void)ops::read_back_archive(src);
    }

    const fs::path around = fuzz::fresh_folder("extract");
    const fs::path staging = around / "staging";
    fs::create_directory(staging);
    crypto::MemorySource src(stream);
    (void)ops::extract_archive(src, staging);

    std::error_code ec;
    for (auto it = fs::directory_iterator(around, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path() != staging) fuzz::broken("an entry was written beside the staging folder");
    for (auto it = fs::recursive_directory_iterator(staging, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_symlink(ec)) fuzz::broken("a link came out of an archive");
    return 0;
}
