// qm-bench stream [MiB] [rounds]: throughput of the protected-file writer and
// reader against OpenSSL's ChaCha20-Poly1305 over the same 1 MiB chunks
// (followed by OpenSSL's SHA-256 of each chunk when encrypting), both
// measured in this run. The writer is measured as protection runs it, with
// the plaintext's SHA-256 on a thread beside it (encrypt_ratio), and hashing
// in series itself (encrypt_ratio_serial). The best of several
// interleaved rounds counts, so that other load on the machine hurts both
// sides alike. The older reference, libsodium's XChaCha20-Poly1305, is kept
// on lines marked "old" so that figures compare across versions.
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench.hpp"
#include "crypto/encoding.hpp"
#include "crypto/protected_file.hpp"
#include "crypto/seal.hpp"
#include "ops/digest_beside.hpp"
#include "platform/random.hpp"

namespace qm::bench {
namespace {

using namespace qm::crypto;
using Clock = std::chrono::steady_clock;

// Builds the 24-byte XChaCha20 nonce: the prefix first, then the counter big-endian in bytes 19–22
// and the last-chunk flag in byte 23. For example, counter 258 on the final chunk ends the nonce
// in 00 00 01 02 01.
std::array<std::uint8_t, 24> nonce_for(const NoncePrefix& prefix, std::uint32_t counter, bool last) {
    std::array<std::uint8_t, 24> n{};
    std::copy(prefix.begin(), prefix.end(), n.begin());
    for (int i = 0; i < 4; ++i) n[19 + i] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
    n[23] = last ? 1 : 0;
    return n;
}

// Old reference. Each chunk is sealed under an all-zero prefix and zero associated data into one
// reused buffer, and the plaintext is hashed after each chunk. The clock starts after the buffers
// are allocated, so only the sealing and hashing are timed.
double sodium_encrypt(const std::vector<std::uint8_t>& data, const Key32& key) {
    std::vector<std::uint8_t> out(kChunkCipherSize);
    NoncePrefix prefix{};
    Digest32 ad{};
    const auto t0 = Clock::now();
    Sha256 sha;
    std::uint32_t counter = 0;
    // A chunk is final when it reaches the end of the data. With 1 MiB chunks and 3 MiB of data,
    // only counter 2 carries the flag. Empty data seals nothing.
    for (std::size_t at = 0; at < data.size(); at += kChunkSize, ++counter) {
        const std::size_t n = std::min(kChunkSize, data.size() - at);
        const auto nonce = nonce_for(prefix, counter, at + n == data.size());
        crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), nullptr, data.data() + at, n, ad.data(), ad.size(),
                                                   nullptr, nonce.data(), key.data());
        sha.update(std::span(data).subspan(at, n));
    }
    // Reading the digest through a volatile keeps the compiler from discarding the hashing.
    volatile auto keep = sha.finish()[0];
    (void)keep;
    return seconds_since(t0);
}

// The bare OpenSSL AEAD over the chunks of a protected file. XChaCha20's
// subkey depends on the nonce prefix alone, so it is derived once.
struct OsslAead {
    // HChaCha20 over the prefix's first 16 bytes gives the subkey. The prefix's remaining bytes
    // follow four zero bytes in the 12-byte IV. ChaCha20-Poly1305 under this subkey and IV then
    // matches XChaCha20-Poly1305 under the nonce nonce_for builds.
    OsslAead(const Key32& key, const NoncePrefix& prefix) : ctx(EVP_CIPHER_CTX_new()), md(EVP_MD_CTX_new()) {
        crypto_core_hchacha20(subkey.data(), prefix.data(), key.data(), nullptr);
        std::copy(prefix.begin() + 16, prefix.end(), iv.begin() + 4);
    }
    // Both contexts are owned here and freed once.
    ~OsslAead() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_MD_CTX_free(md);
    }
    // Copying would leave two objects freeing the same contexts.
    OsslAead(const OsslAead&) = delete;
    OsslAead& operator=(const OsslAead&) = delete;
    // Writes the counter and flag at IV bytes 7–11, the same bytes as 19–23 of nonce_for's nonce.
    // The returned pointer refers to the member, so the next call overwrites it.
    const std::uint8_t* iv_for(std::uint32_t counter, bool last) {
        for (int i = 0; i < 4; ++i) iv[7 + i] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
        iv[11] = last ? 1 : 0;
        return iv.data();
    }
    EVP_CIPHER_CTX* ctx;
    EVP_MD_CTX* md;
    Key32 subkey;
    std::array<std::uint8_t, 12> iv{};
};

// Uses the same zero prefix and zero associated data as sodium_encrypt. The cipher context is
// re-initialised per chunk because each chunk has its own IV.
double ossl_encrypt(const std::vector<std::uint8_t>& data, const Key32& key) {
    OsslAead a(key, NoncePrefix{});
    std::vector<std::uint8_t> out(kChunkCipherSize);
    Digest32 ad{}, digest{};
    const auto t0 = Clock::now();
    bool ok = EVP_DigestInit_ex(a.md, EVP_sha256(), nullptr) == 1;
    std::uint32_t counter = 0;
    // The call chain stops at the first OpenSSL call that does not return 1, and `ok` then ends
    // the loop. The tag goes right after the n ciphertext bytes, which is why `out` holds a whole
    // cipher chunk.
    for (std::size_t at = 0; ok && at < data.size(); at += kChunkSize, ++counter) {
        const std::size_t n = std::min(kChunkSize, data.size() - at);
        int len = 0;
        ok = EVP_EncryptInit_ex(a.ctx, EVP_chacha20_poly1305(), nullptr, a.subkey.data(),
                                a.iv_for(counter, at + n == data.size())) == 1 &&
             EVP_EncryptUpdate(a.ctx, nullptr, &len, ad.data(), static_cast<int>(ad.size())) == 1 &&
             EVP_EncryptUpdate(a.ctx, out.data(), &len, data.data() + at, static_cast<int>(n)) == 1 &&
             EVP_EncryptFinal_ex(a.ctx, out.data() + n, &len) == 1 &&
             EVP_CIPHER_CTX_ctrl(a.ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + n) == 1 &&
             EVP_DigestUpdate(a.md, data.data() + at, n) == 1;
    }
    // The digest is finished inside the timed span, so the full SHA-256 cost counts.
    ok = ok && EVP_DigestFinal_ex(a.md, digest.data(), nullptr) == 1;
    return ok ? seconds_since(t0) : -1;
}

// Opens the chunks of `file` as the reader does, authenticating each.
double ossl_decrypt(const std::vector<std::uint8_t>& file, const FileHeader& h, std::size_t header_len) {
    // Uses the real file key and prefix from the header, because these chunks must authenticate.
    OsslAead a(h.file_key, h.nonce_prefix);
    std::vector<std::uint8_t> out(kChunkSize);
    const auto t0 = Clock::now();
    bool ok = true;
    std::uint32_t counter = 0;
    for (std::size_t at = header_len; ok && at < file.size(); at += kChunkCipherSize, ++counter) {
        // n is the chunk without its 16-byte tag. A 100-byte final chunk gives n = 84, with the
        // tag at bytes 84–99.
        const std::size_t n = std::min(kChunkCipherSize, file.size() - at) - 16;
        std::uint8_t tag[16];
        std::memcpy(tag, file.data() + at + n, 16);
        int len = 0;
        // A chunk shorter than a full cipher chunk is taken as the final one. The expected tag is
        // set before DecryptFinal_ex, which fails on a mismatch, so authentication is part of the
        // timed work.
        ok = EVP_DecryptInit_ex(a.ctx, EVP_chacha20_poly1305(), nullptr, a.subkey.data(),
                                a.iv_for(counter, n + 16 < kChunkCipherSize)) == 1 &&
             EVP_DecryptUpdate(a.ctx, nullptr, &len, h.header_digest.data(),
                               static_cast<int>(h.header_digest.size())) == 1 &&
             EVP_DecryptUpdate(a.ctx, out.data(), &len, file.data() + at, static_cast<int>(n)) == 1 &&
             EVP_CIPHER_CTX_ctrl(a.ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag) == 1 &&
             EVP_DecryptFinal_ex(a.ctx, out.data() + n, &len) == 1;
    }
    return ok ? seconds_since(t0) : -1;
}

// Output goes to a DiscardSink, so no storage cost is timed, while header writing is. With
// `beside` set, DigestBeside hashes alongside the writer. Without it, the writer hashes in series.
double our_encrypt(const std::vector<std::uint8_t>& data, const Key32& session, std::size_t piece, bool beside) {
    DiscardSink sink;
    const auto t0 = Clock::now();
    auto w = write_protected_header(sink, session, Metadata{"bench.bin", crypto::ItemKind::File, data.size(), 0, 0, 1},
                                    beside ? std::make_unique<ops::DigestBeside>() : nullptr);
    if (!w) return -1;
    for (std::size_t at = 0; at < data.size(); at += piece)
        if (!w->encrypt_write(std::span(data).subspan(at, std::min(piece, data.size() - at)))) return -1;
    if (!w->finish()) return -1;
    return seconds_since(t0);
}

// libsodium takes each chunk with its tag appended, so n includes the 16 tag bytes. Any failed
// authentication returns -1.
double sodium_decrypt(const std::vector<std::uint8_t>& file, const FileHeader& h, std::size_t header_len) {
    std::vector<std::uint8_t> out(kChunkSize);
    const auto t0 = Clock::now();
    std::uint32_t counter = 0;
    for (std::size_t at = header_len; at < file.size(); at += kChunkCipherSize, ++counter) {
        const std::size_t n = std::min(kChunkCipherSize, file.size() - at);
        const auto nonce = nonce_for(h.nonce_prefix, counter, n < kChunkCipherSize);
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), nullptr, nullptr, file.data() + at, n,
                                                       h.header_digest.data(), h.header_digest.size(), nonce.data(),
                                                       h.file_key.data()) != 0)
            return -1;
    }
    return seconds_since(t0);
}

// The timing includes reading and unlocking the header. Reads continue until one returns 0 bytes,
// and an error result returns -1.
double our_decrypt(const std::vector<std::uint8_t>& file, const Key32& session) {
    std::vector<std::uint8_t> out(kChunkSize);
    const auto t0 = Clock::now();
    MemorySource src(file);
    auto h = read_header(src, session, FILE_BINDING);
    if (!h) return -1;
    DecryptReader reader(std::move(*h), src);
    for (;;) {
        auto r = reader.read(out);
        if (!r) return -1;
        if (*r == 0) break;
    }
    return seconds_since(t0);
}

int run(const std::vector<std::string>& args) {
    // Defaults are 1024 MiB and 5 rounds. A non-numeric argument makes stoul/stoi throw.
    const std::size_t mib = args.size() > 0 ? std::stoul(args[0]) : 1024;
    const int rounds = args.size() > 1 ? std::stoi(args[1]) : 5;
    const std::size_t piece = kChunkSize;  // the callers' buffer size
    std::vector<std::uint8_t> data(mib << 20);
    platform::random_bytes(data.data(), data.size());
    const Key32 session = random_key();

    VectorSink file;
    // Tags add 16 bytes per chunk, about 16 KiB for 1024 MiB, well under size/1000. This
    // reservation therefore covers the whole file without regrowth.
    file.data.reserve(data.size() + data.size() / 1000 + 4096);
    // The file is sealed once, outside the rounds, and every decrypt measure reads this copy.
    auto w = write_protected_header(file, session, Metadata{"bench.bin", crypto::ItemKind::File, data.size(), 0, 0, 1});
    if (!w || !w->encrypt_write(data) || !w->finish()) return 1;
    MemorySource hsrc(file.data);
    auto header = read_header(hsrc, session, FILE_BINDING);
    if (!header) return 1;
    // The source's position after read_header is where the first chunk begins.
    const std::size_t header_len = hsrc.position();

    // Rounds interleave the seven measures; each keeps its best.
    double best[7] = {1e9, 1e9, 1e9, 1e9, 1e9, 1e9, 1e9};
    for (int r = 0; r < rounds; ++r) {
        // Slots map to measures: 0 OpenSSL seal, 1 writer with hash beside, 2 OpenSSL open, 3
        // reader, 4 and 5 libsodium, 6 writer hashing in series. The printed order below follows
        // the labels, not the slots.
        const double t[7] = {ossl_encrypt(data, session),
                             our_encrypt(data, session, piece, true),
                             ossl_decrypt(file.data, *header, header_len),
                             our_decrypt(file.data, session),
                             sodium_encrypt(data, session),
                             sodium_decrypt(file.data, *header, header_len),
                             our_encrypt(data, session, piece, false)};
        for (int i = 0; i < 7; ++i) {
            // Every measure returns a negative time on failure, which aborts the run.
            if (t[i] < 0) {
                std::fprintf(stderr, "stream: round %d step %d failed\n", r, i);
                return 1;
            }
            best[i] = std::min(best[i], t[i]);
        }
        std::printf("round %d: ref_enc=%.3fs enc=%.3fs enc_serial=%.3fs ref_dec=%.3fs dec=%.3fs old_ref_enc=%.3fs"
                    " old_ref_dec=%.3fs\n",
                    r, t[0], t[1], t[6], t[2], t[3], t[4], t[5]);
    }
    // The data size in GiB. For example, 1024 MiB gives 1.0, so each rate is 1.0 divided by the
    // best seconds.
    const double gib = static_cast<double>(data.size()) / (1 << 30);
    std::printf("reference OpenSSL ChaCha20-Poly1305 then SHA-256: %.2f GiB/s\n", gib / best[0]);
    std::printf("EncryptWriter (%zu-byte writes), SHA-256 beside: %.2f GiB/s; in series: %.2f GiB/s\n", piece,
                gib / best[1], gib / best[6]);
    std::printf("reference OpenSSL ChaCha20-Poly1305 open: %.2f GiB/s\n", gib / best[2]);
    std::printf("DecryptReader (%zu-byte reads): %.2f GiB/s\n", kChunkSize, gib / best[3]);
    std::printf("old reference libsodium XChaCha20-Poly1305 + SHA-256: %.2f GiB/s; open: %.2f GiB/s\n",
                gib / best[4], gib / best[5]);
    // Each ratio divides the reference's best time by ours. Above 1 means ours is faster.
    std::printf("encrypt_ratio=%.3f\n", best[0] / best[1]);
    std::printf("encrypt_ratio_serial=%.3f (the writer hashing in series)\n", best[0] / best[6]);
    std::printf("decrypt_ratio=%.3f\n", best[2] / best[3]);
    std::printf("old_encrypt_ratio=%.3f (old reference: libsodium)\n", best[4] / best[1]);
    std::printf("old_decrypt_ratio=%.3f (old reference: libsodium)\n", best[5] / best[3]);
    return 0;
}

}  // namespace

// Registers `run` under the name "stream" with its usage text.
QM_BENCH("stream", "protected-file writer and reader against OpenSSL's bare cipher [MiB] [rounds]", run);

}  // namespace qm::bench
