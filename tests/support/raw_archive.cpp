/*
 * Writes the given entries as a GNU tar through libarchive into memory, then compresses the whole
 * tar as one zstd frame and returns those bytes.
 */
#include "support/raw_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

#include "crypto/stream.hpp"
#include "ops/streams.hpp"

namespace qm::test {

std::vector<std::uint8_t> raw_archive(const std::vector<RawEntry>& entries) {
    crypto::VectorSink tar;
    archive* a = archive_write_new();
    archive_write_set_format_gnutar(a);
    // With one byte per last block, the tar is not padded out to a full block size.
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open2(
        a, &tar, nullptr,
        [](archive*, void* c, const void* b, size_t n) -> la_ssize_t {
            (void)static_cast<crypto::VectorSink*>(c)->write({static_cast<const std::uint8_t*>(b), n});
            return static_cast<la_ssize_t>(n);
        },
        nullptr, nullptr);
    for (const auto& r : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_copy_pathname(e, r.path.c_str());
        archive_entry_set_filetype(e, r.type);
        archive_entry_set_perm(e, 0644);
        // Every entry gets mode 0644 and the same fixed modification time, so only path, type,
        // links and data vary.
        archive_entry_set_mtime(e, 1'600'000'000, 0);
        if (!r.link.empty()) archive_entry_copy_symlink(e, r.link.c_str());
        if (!r.hardlink.empty()) archive_entry_copy_hardlink(e, r.hardlink.c_str());
        archive_entry_set_size(e, static_cast<la_int64_t>(r.data.size()));
        archive_write_header(a, e);
        if (!r.data.empty()) archive_write_data(a, r.data.data(), r.data.size());
        archive_entry_free(e);
    }
    // Freeing the writer also closes it, which writes the end-of-archive trailer into `tar` before
    // compression.
    archive_write_free(a);
    crypto::VectorSink out;
    ops::ZstdSink z(out);
    if (!z.write(tar.data) || !z.finish()) throw std::runtime_error("zstd");
    return out.data;
}

}  // namespace qm::test
