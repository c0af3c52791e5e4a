/*
 * Writes and reads the protected-file format. write_protected_header draws a fresh file key and
 * nonce prefix, seals the key under the session key and the metadata under the file key, writes
 * the header and returns an EncryptWriter. The writer cuts plaintext into 1 MiB chunks, each
 * sealed with a nonce built from prefix, counter and last flag, with the header's SHA-256 as
 * associated data. read_header walks the same fields with size limits, opens key and metadata, and
 * hands DecryptReader the key, prefix and digest to open the chunks in the same order. Both
 * streams keep their first error and repeat it afterwards. Every stream ends with one chunk
 * flagged last, possibly empty, so a stream cut short does not open.
 */
#include "crypto/protected_file.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "crypto/seal.hpp"
#include "platform/random.hpp"

namespace qm::crypto {

namespace {

constexpr std::uint8_t kMagic[4] = {'Q', 'M', 'R', 'E'};
// The counter stops at this value instead of wrapping, so no chunk nonce repeats under one file
// key.
constexpr std::uint32_t kLastCounter = std::numeric_limits<std::uint32_t>::max();

// The 24-byte nonce is laid out as 19 prefix bytes, then the counter big-endian in bytes 19 to 22
// (counter 258 gives 00 00 01 02), then a last flag in byte 23. A chunk therefore opens only at
// its own position and with its own end-of-stream status.
std::array<std::uint8_t, kNonceBytes> chunk_nonce(const NoncePrefix& prefix, std::uint32_t counter, bool last) {
    std::array<std::uint8_t, kNonceBytes> n{};
    std::memcpy(n.data(), prefix.data(), prefix.size());
    n[19] = static_cast<std::uint8_t>(counter >> 24);
    n[20] = static_cast<std::uint8_t>(counter >> 16);
    n[21] = static_cast<std::uint8_t>(counter >> 8);
    n[22] = static_cast<std::uint8_t>(counter);
    n[23] = last ? 1 : 0;
    return n;
}

// Appends the low `bytes` bytes of v big-endian: v = 0x0148 with 2 gives 01 48, and higher bits
// are dropped.
void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_be(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// Reads exactly n bytes of the header and appends them to the running copy.
// The source ending early means this is no protected file: BadMagic.
Result<const std::uint8_t*, CryptoError> read_header_bytes(ByteSource& src, std::size_t n,
                                                           std::vector<std::uint8_t>& header) {
    // The whole header is kept so its SHA-256 can become the chunks' associated data. The resize
    // can move the buffer, so the returned pointer holds only until the next call.
    const std::size_t at = header.size();
    header.resize(at + n);
    auto got = read_full(src, std::span(header).subspan(at, n));
    if (!got) return Err(CryptoError::io(std::move(got).error()));
    if (*got < n) return Err(CryptoError::bad_magic());
    return header.data() + at;
}

// The metadata's associated data ties it to this header's version, binding and nonce prefix.
std::vector<std::uint8_t> append_nonce_prefix(const HeaderPrefix& prefix, const NoncePrefix& nonce) {
    std::vector<std::uint8_t> ad(prefix.begin(), prefix.end());
    ad.insert(ad.end(), nonce.begin(), nonce.end());
    return ad;
}

IoError cipher_refused() { return IoError::other("échec du chiffrement"); }
IoError too_large() { return IoError::other("fichier trop volumineux"); }

}  // namespace

// 4 bytes of magic, 1 of version and 16 of binding.
HeaderPrefix header_prefix(const Binding& binding) {
    HeaderPrefix p{};
    std::memcpy(p.data(), kMagic, 4);
    p[4] = kFormatVersion;
    std::memcpy(p.data() + 5, binding.data(), binding.size());
    return p;
}

// ---- writer

Result<EncryptWriter, CryptoError> write_protected_header(ByteSink& sink, const Key32& session_key,
                                                          const Metadata& meta, std::unique_ptr<PlainHasher> hasher) {
    // A fresh key for each file; the session key only wraps it.
    Key32 file_key = random_key();
    NoncePrefix nonce{};
    platform::random_bytes(nonce.data(), nonce.size());
    const HeaderPrefix prefix = header_prefix(FILE_BINDING);

    // The wrapped key's associated data is the 21-byte prefix, so a changed magic, version or
    // binding keeps the key from opening.
    const auto wrapped = seal_ad(session_key, file_key.span(), prefix);
    const std::string json = metadata_json(meta);
    const auto sealed_meta = seal_ad(file_key, label_bytes(json), append_nonce_prefix(prefix, nonce));

    std::vector<std::uint8_t> header(prefix.begin(), prefix.end());
    // K is written in 2 bytes and M in 4, the widths read_header reads back.
    put_be(header, wrapped.size(), 2);
    header.insert(header.end(), wrapped.begin(), wrapped.end());
    header.insert(header.end(), nonce.begin(), nonce.end());
    put_be(header, sealed_meta.size(), 4);
    header.insert(header.end(), sealed_meta.begin(), sealed_meta.end());

    if (auto w = sink.write(header); !w) return Err(map_io_error(std::move(w).error()));
    // The digest covers exactly the bytes written, which read_header hashes again so the chunks
    // open.
    return EncryptWriter(sink, std::move(file_key), nonce, sha256(header), std::move(hasher));
}

EncryptWriter::EncryptWriter(ByteSink& sink, Key32 file_key, const NoncePrefix& prefix, const Digest32& header_digest,
                             std::unique_ptr<PlainHasher> hasher)
    : sink_(&sink),
      key_(std::move(file_key)),
      nonce_prefix_(prefix),
      header_digest_(header_digest),
      hasher_(std::move(hasher)),
      plain_(kChunkSize),
      cipher_(kChunkCipherSize) {}

// The moved-from writer keeps no sink and counts as finished, so its destructor does nothing.
EncryptWriter::EncryptWriter(EncryptWriter&& o) noexcept
    : sink_(std::exchange(o.sink_, nullptr)),
      key_(std::move(o.key_)),
      nonce_prefix_(o.nonce_prefix_),
      header_digest_(o.header_digest_),
      sha_(std::move(o.sha_)),
      hasher_(std::move(o.hasher_)),
      cipher_state_(std::move(o.cipher_state_)),
      counter_(o.counter_),
      plain_(std::move(o.plain_)),
      buffered_(std::exchange(o.buffered_, 0)),
      cipher_(std::move(o.cipher_)),
      finished_(std::exchange(o.finished_, true)) {}

EncryptWriter::~EncryptWriter() {
    // Only flushes: no final chunk is sealed here.
    if (sink_ && !finished_) (void)sink_->flush();
}

IoStatus EncryptWriter::seal_chunk(const std::uint8_t* plain, std::size_t len, bool last) {
    const auto nonce = chunk_nonce(nonce_prefix_, counter_, last);
    if (!cipher_state_.seal(cipher_.data(), std::span(plain, len), header_digest_, nonce, key_))
        return Err(cipher_refused());
    // The output is the plaintext length plus the tag.
    if (auto w = sink_->write(std::span(cipher_.data(), len + kTagBytes)); !w) return w;
    // Only the writer's own buffer is zeroed; caller bytes sealed directly are left as they are.
    if (plain == plain_.data()) sodium_memzero(plain_.data(), len);
    // The chunk at the highest counter is still written, but the stream then fails instead of
    // wrapping to counter 0.
    if (counter_ == kLastCounter) return Err(too_large());
    ++counter_;
    return {};
}

namespace {
// Remembers the first error of a stream and repeats it afterwards.
template <class T>
IoResult<T> sticky(std::optional<IoError>& failed, IoResult<T> r) {
    if (!r) failed = r.error();
    return r;
}
}  // namespace

IoResult<std::size_t> EncryptWriter::encrypt_write(std::span<const std::uint8_t> data) {
    // failed_ is checked first, so after a failed finish() the original error is repeated rather
    // than the finished message.
    if (failed_) return Err(*failed_);
    if (finished_) return Err(IoError::other("flux chiffré déjà terminé"));
    return sticky(failed_, write_chunks(data));
}

IoResult<std::size_t> EncryptWriter::write_chunks(std::span<const std::uint8_t> data) {
    const std::size_t given = data.size();
    // All of data is hashed before the loop below shrinks the span.
    if (hasher_)
        hasher_->update(data);
    else
        sha_.update(data);
    // With 0.5 MiB buffered and 1 MiB given, 0.5 MiB fills the buffer, the next pass seals it and
    // the rest is buffered. With nothing buffered and 2.5 MiB given, two chunks are sealed
    // straight from data and 0.5 MiB is buffered.
    while (!data.empty()) {
        // More bytes follow, so a full buffer is not the final chunk.
        if (buffered_ == kChunkSize) {
            if (auto r = seal_chunk(plain_.data(), kChunkSize, false); !r) return Err(std::move(r).error());
            buffered_ = 0;
        }
        // Whole chunks are sealed straight from the caller's bytes: a full
        // chunk is never the last one (finish() seals an empty one after it).
        if (buffered_ == 0 && data.size() >= kChunkSize) {
            if (auto r = seal_chunk(data.data(), kChunkSize, false); !r) return Err(std::move(r).error());
            data = data.subspan(kChunkSize);
            continue;
        }
        const std::size_t n = std::min(kChunkSize - buffered_, data.size());
        std::memcpy(plain_.data() + buffered_, data.data(), n);
        buffered_ += n;
        data = data.subspan(n);
    }
    return given;
}

IoStatus EncryptWriter::write(std::span<const std::uint8_t> data) {
    auto r = encrypt_write(data);
    if (!r) return Err(std::move(r).error());
    return {};
}

IoResult<Digest32> EncryptWriter::finish() {
    if (failed_) return Err(*failed_);
    if (finished_) return Err(IoError::other("flux chiffré déjà terminé"));
    finished_ = true;
    return sticky(failed_, finish_chunks());
}

IoResult<Digest32> EncryptWriter::finish_chunks() {
    // Exactly 1 MiB of plaintext makes two chunks, 1 MiB and an empty last one; an empty stream
    // makes one empty last chunk.
    if (buffered_ == kChunkSize) {
        if (auto r = seal_chunk(plain_.data(), kChunkSize, false); !r) return Err(std::move(r).error());
        buffered_ = 0;
    }
    auto last = seal_chunk(plain_.data(), buffered_, true);
    buffered_ = 0;
    // The key is wiped even when the last seal failed; finished_ already keeps the writer from
    // sealing again.
    key_.wipe();
    if (!last) return Err(std::move(last).error());
    if (auto f = sink_->flush(); !f) return Err(std::move(f).error());
    return hasher_ ? hasher_->finish() : sha_.finish();
}

// ---- header reader

namespace {

// Where the wrapped file key lies in the running copy of a header.
struct WrappedKeyAt {
    Binding binding{};
    std::size_t offset = 0;
    std::size_t size = 0;
};

// The header up to and including the wrapped file key: magic, version,
// binding (compared when a value is expected), K and the key itself.
Result<WrappedKeyAt, CryptoError> read_through_wrapped_key(ByteSource& src, std::vector<std::uint8_t>& header,
                                                           const std::optional<Binding>& expected_binding) {
    // Each field is checked as soon as it is read, so a wrong magic stops before the version byte
    // is read.
    auto magic = read_header_bytes(src, 4, header);
    if (!magic) return Err(std::move(magic).error());
    if (std::memcmp(*magic, kMagic, 4) != 0) return Err(CryptoError::bad_magic());

    auto version = read_header_bytes(src, 1, header);
    if (!version) return Err(std::move(version).error());
    // The error carries the version byte found.
    if (**version != kFormatVersion) return Err(CryptoError::bad_version(**version));

    auto binding_at = read_header_bytes(src, 16, header);
    if (!binding_at) return Err(std::move(binding_at).error());
    WrappedKeyAt at;
    std::memcpy(at.binding.data(), *binding_at, at.binding.size());
    if (expected_binding && at.binding != *expected_binding) return Err(CryptoError::wrong_vault());

    auto k_at = read_header_bytes(src, 2, header);
    if (!k_at) return Err(std::move(k_at).error());
    at.size = get_be(*k_at, 2);
    // A wrapped-key length above 256 is refused before any bytes are read for it.
    if (at.size > kMaxWrappedKeyBytes) return Err(CryptoError::auth());
    auto wrapped_at = read_header_bytes(src, at.size, header);
    if (!wrapped_at) return Err(std::move(wrapped_at).error());
    // Kept as an offset because later reads may move the header buffer.
    at.offset = static_cast<std::size_t>(*wrapped_at - header.data());
    return at;
}

// Built from the binding bytes read, so a changed binding fails here even
// when nobody compared it.
Result<Key32, CryptoError> open_file_key(const Key32& session_key, const std::vector<std::uint8_t>& header,
                                         const WrappedKeyAt& at) {
    return open_wrapped_key_ad(session_key, std::span(header).subspan(at.offset, at.size), header_prefix(at.binding));
}

}  // namespace

Result<bool, CryptoError> file_key_opens(ByteSource& src, const Key32& session_key) {
    std::vector<std::uint8_t> header;
    header.reserve(kHeaderPrefixBytes + 2 + kMaxWrappedKeyBytes);
    auto at = read_through_wrapped_key(src, header, std::nullopt);
    if (!at) {
        // Only I/O errors propagate; a bad magic, version or key length all count as not this
        // key's file.
        if (at.error().kind() == CryptoError::Kind::Io) return Err(std::move(at).error());
        return false;
    }
    // Only the key is opened; metadata and chunks are never read.
    return open_file_key(session_key, header, *at).ok();
}

Result<FileHeader, CryptoError> read_header(ByteSource& src, const Key32& session_key,
                                            const std::optional<Binding>& expected_binding, bool* key_refused) {
    if (key_refused) *key_refused = false;
    std::vector<std::uint8_t> header;
    header.reserve(46 + 72 + 512);

    auto key_at = read_through_wrapped_key(src, header, expected_binding);
    if (!key_at) return Err(std::move(key_at).error());

    auto nonce_at = read_header_bytes(src, kNoncePrefixBytes, header);
    if (!nonce_at) return Err(std::move(nonce_at).error());
    NoncePrefix nonce{};
    std::memcpy(nonce.data(), *nonce_at, nonce.size());

    auto m_at = read_header_bytes(src, 4, header);
    if (!m_at) return Err(std::move(m_at).error());
    const std::uint64_t m = get_be(*m_at, 4);
    // A metadata length above 65536 is refused as Meta before any bytes are read for it.
    if (m > kMaxSealedMetaBytes) return Err(CryptoError::meta());
    auto meta_at = read_header_bytes(src, static_cast<std::size_t>(m), header);
    if (!meta_at) return Err(std::move(meta_at).error());
    const std::size_t meta_off = static_cast<std::size_t>(*meta_at - header.data());

    const HeaderPrefix prefix = header_prefix(key_at->binding);
    // The key is opened only once the whole header has been read, so key_refused is set only for a
    // complete header.
    auto file_key = open_file_key(session_key, header, *key_at);
    if (!file_key) {
        if (key_refused) *key_refused = true;
        return Err(CryptoError::auth());
    }
    auto json = open_sealed_ad(*file_key, std::span(header).subspan(meta_off, static_cast<std::size_t>(m)),
                               append_nonce_prefix(prefix, nonce));
    // The key opened, so a metadata failure is damage and leaves key_refused false.
    if (!json) return Err(CryptoError::auth());
    auto meta = read_metadata(*json);
    if (!meta) return Err(CryptoError::meta());

    FileHeader out;
    out.metadata = std::move(meta).value();
    out.file_key = std::move(file_key).value();
    out.nonce_prefix = nonce;
    // Hashes every header byte read, the same bytes the writer hashed.
    out.header_digest = sha256(header);
    return out;
}

// ---- content reader

DecryptReader::DecryptReader(FileHeader header, ByteSource& src)
    : src_(&src),
      meta_(std::move(header.metadata)),
      key_(std::move(header.file_key)),
      nonce_prefix_(header.nonce_prefix),
      header_digest_(header.header_digest),
      chunk_(kChunkCipherSize) {}

IoResult<std::size_t> DecryptReader::read(std::span<std::uint8_t> out) {
    if (failed_) return Err(*failed_);
    return sticky(failed_, read_chunks(out));
}

IoResult<std::size_t> DecryptReader::read_chunks(std::span<std::uint8_t> out) {
    for (;;) {
        // Plaintext left over from an earlier chunk is handed out before another chunk is read.
        if (pos_ < plain_len_) {
            const std::size_t n = std::min(out.size(), plain_len_ - pos_);
            std::memcpy(out.data(), chunk_.data() + pos_, n);
            pos_ += n;
            if (pos_ == plain_len_) {
                // Wiped once it has all been handed out.
                sodium_memzero(chunk_.data(), plain_len_);
                pos_ = plain_len_ = 0;
            }
            return n;
        }
        // An empty out also gets 0, and no chunk is read for it.
        if (done_ || out.empty()) return std::size_t{0};

        // Fewer bytes than a full chunk means the source ended, so that chunk must be the last
        // one.
        auto got = read_full(*src_, chunk_);
        if (!got) return Err(std::move(got).error());
        // This covers a stream that ends without a last chunk: reading zero bytes here is an
        // authentication failure, not the end.
        if (*got < kTagBytes) return Err(auth_failure_io());
        // The writer never flags a full chunk as last, so 1048592 bytes opens as a middle chunk,
        // while 500 bytes opens as the last with 484 bytes of plaintext.
        const bool last = *got < kChunkCipherSize;
        const std::size_t plain_len = *got - kTagBytes;
        const auto nonce = chunk_nonce(nonce_prefix_, counter_, last);
        // Open straight into the caller's buffer when the whole chunk fits;
        // otherwise in place, handing it out over the next calls.
        std::uint8_t* dst = out.size() >= plain_len ? out.data() : chunk_.data();
        if (!cipher_.open(dst, std::span(chunk_.data(), *got), header_digest_, nonce, key_))
            return Err(auth_failure_io());
        done_ = last;
        // Mirrors the writer's limit on the counter.
        if (counter_ == kLastCounter) return Err(auth_failure_io());
        ++counter_;
        if (dst == out.data()) {
            if (plain_len > 0) return plain_len;
            // done_ is now set, so the next pass returns 0.
            continue;  // an empty final chunk: report the end
        }
        pos_ = 0;
        // A chunk larger than out stays in chunk_, and the next pass hands out its first
        // out.size() bytes.
        plain_len_ = plain_len;
    }
}

}  // namespace qm::crypto
