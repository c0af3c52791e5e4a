#pragma once
// The protected-file format: a header holding the file key (sealed under the
// vault's session key) and the sealed Metadata, then a stream of 1 MiB
// XChaCha20-Poly1305 chunks bound to their position, to the end of the
// stream and to the exact header.
//
//   "QMRE" | version 1 | binding(16) | K u16 BE | wrapped file key (K)
//   | nonce prefix(19) | M u32 BE | sealed metadata (M) | chunks...
//
// Chunk nonce: prefix ‖ counter u32 BE ‖ last flag; chunk AD: SHA-256 of the header.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/chunk_cipher.hpp"
#include "crypto/encoding.hpp"
#include "crypto/error.hpp"
#include "crypto/metadata.hpp"
#include "crypto/stream.hpp"

namespace qm::crypto {

inline constexpr std::size_t kChunkSize = 1048576;                // plaintext of a full chunk
inline constexpr std::size_t kChunkCipherSize = kChunkSize + 16;  // the same in the file
inline constexpr std::uint8_t kFormatVersion = 1;
inline constexpr std::size_t kNoncePrefixBytes = 19;
inline constexpr std::size_t kHeaderPrefixBytes = 21;
inline constexpr std::size_t kMaxWrappedKeyBytes = 256;
inline constexpr std::uint32_t kMaxSealedMetaBytes = 65536;

using Binding = std::array<std::uint8_t, 16>;
using NoncePrefix = std::array<std::uint8_t, kNoncePrefixBytes>;
using HeaderPrefix = std::array<std::uint8_t, kHeaderPrefixBytes>;

// Written into every protected file and compared by readers that ask for it.
// Part of the format: never change it.
inline constexpr Binding FILE_BINDING = {'q', 'u', 'i', 'l', 'l', 'm', 'e', 'r',
                                         'e', '-', 'f', 'i', 'l', 'e', '-', '1'};

// magic ‖ version ‖ binding (21 bytes).
HeaderPrefix header_prefix(const Binding& binding);

// What a header read yields. The file key zeroes itself.
struct FileHeader {
    Metadata metadata;
    Key32 file_key;
    NoncePrefix nonce_prefix{};
    Digest32 header_digest{};
};

// Takes the SHA-256 of a writer's plaintext in its place, for a caller that
// would rather hash elsewhere than on the thread that encrypts.
class PlainHasher {
public:
    virtual ~PlainHasher() = default;
    // Done with `bytes` when it returns: the writer reuses and zeroes them.
    virtual void update(std::span<const std::uint8_t> bytes) = 0;
    virtual Digest32 finish() = 0;
};

// Streaming writer. Sink of plaintext; writes chunks into the sink it was
// given, which must outlive it. Holds one chunk of plaintext and one of
// ciphertext whatever the size of the stream.
class EncryptWriter final : public ByteSink {
public:
    EncryptWriter(EncryptWriter&& o) noexcept;
    EncryptWriter& operator=(EncryptWriter&&) = delete;
    EncryptWriter(const EncryptWriter&) = delete;
    // Without finish(): writes out what the sink buffers; the stream then
    // lacks its final chunk and never reads back.
    ~EncryptWriter() override;

    // Takes all of `data` (returns its size) or fails with the sink's error.
    IoResult<std::size_t> encrypt_write(std::span<const std::uint8_t> data);
    // Seals the final chunk, flushes the sink and returns the SHA-256 of all
    // plaintext written. The writer is spent afterwards.
    IoResult<Digest32> finish();

    IoStatus write(std::span<const std::uint8_t> data) override;
    // A partial chunk cannot be sealed early: nothing to do until finish().
    IoStatus flush() override { return {}; }


private:
    friend Result<EncryptWriter, CryptoError> write_protected_header(ByteSink&, const Key32&, const Metadata&,
                                                                     std::unique_ptr<PlainHasher>);
    EncryptWriter(ByteSink& sink, Key32 file_key, const NoncePrefix& prefix, const Digest32& header_digest,
                  std::unique_ptr<PlainHasher> hasher);
    IoStatus seal_chunk(const std::uint8_t* plain, std::size_t len, bool last);
    IoResult<std::size_t> write_chunks(std::span<const std::uint8_t> data);
    IoResult<Digest32> finish_chunks();

    ByteSink* sink_;
    Key32 key_;
    NoncePrefix nonce_prefix_;
    Digest32 header_digest_;
    Sha256 sha_;
    std::unique_ptr<PlainHasher> hasher_;  // when the caller hashes in the writer's place
    ChunkCipher cipher_state_;
    std::uint32_t counter_ = 0;
    SecretBytes plain_;                // pending plaintext, up to one chunk
    std::size_t buffered_ = 0;
    std::vector<std::uint8_t> cipher_; // one sealed chunk
    bool finished_ = false;
    // After a failure the stream is broken; every later call repeats the error.
    std::optional<IoError> failed_;
};

// Writes the header for `meta` under `session_key` into `sink` and returns
// the writer for the content, which hashes its plaintext itself unless given
// a `hasher`.
Result<EncryptWriter, CryptoError> write_protected_header(ByteSink& sink, const Key32& session_key,
                                                          const Metadata& meta,
                                                          std::unique_ptr<PlainHasher> hasher = nullptr);

// Reads exactly the header from `src`, leaving it at the first chunk.
// With `expected_binding`, a different binding field is WrongVault.
// `key_refused`, when given, is set when the header is whole but its file
// key does not open under `session_key`: the mark of another vault's file
// (or of damage to those very bytes, which looks the same). Every other
// failure is damage, or no protected file at all.
Result<FileHeader, CryptoError> read_header(ByteSource& src, const Key32& session_key,
                                            const std::optional<Binding>& expected_binding,
                                            bool* key_refused = nullptr);

// Whether the protected file at the start of `src` is one that
// `session_key` sealed: its file key opens under that key. Reads the header
// only as far as the wrapped key and opens nothing else, so a file damaged
// beyond it is still told as that vault's own. No such header (a source
// that ends early, another format, another key) is false; an I/O error is
// the error.
Result<bool, CryptoError> file_key_opens(ByteSource& src, const Key32& session_key);

// Chunk-decrypting reader: a source of plaintext over the ciphertext source
// (which must outlive it). Returns 0 only after the final chunk opened; a
// damaged stream fails with auth_failure_io() (map_io_error makes it Auth).
class DecryptReader final : public ByteSource {
public:
    DecryptReader(FileHeader header, ByteSource& src);
    DecryptReader(DecryptReader&&) noexcept = default;
    DecryptReader& operator=(DecryptReader&&) = delete;
    DecryptReader(const DecryptReader&) = delete;

    IoResult<std::size_t> read(std::span<std::uint8_t> out) override;
    const Metadata& metadata() const noexcept { return meta_; }

private:
    ByteSource* src_;
    Metadata meta_;
    Key32 key_;
    NoncePrefix nonce_prefix_;
    Digest32 header_digest_;
    ChunkCipher cipher_;
    std::uint32_t counter_ = 0;
    bool done_ = false;
    // A stream that failed to authenticate stays failed: no later chunk is
    // handed out, even one that would open on its own.
    std::optional<IoError> failed_;
    IoResult<std::size_t> read_chunks(std::span<std::uint8_t> out);
    SecretBytes chunk_;  // ciphertext, opened in place to plaintext
    std::size_t pos_ = 0, plain_len_ = 0;
};

}  // namespace qm::crypto
