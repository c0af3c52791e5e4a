// qm-bench stream [MiB] [rounds]: throughput of the protected-file writer and
// reader against the bare cipher (plus SHA-256 when encrypting) over the same
// 1 MiB chunks, both measured in this run; the best of several interleaved
// rounds counts, so that other load on the machine hurts both sides alike.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench.hpp"
#include "crypto/encoding.hpp"
#include "crypto/protected_file.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"

namespace qm::bench {
namespace {

using namespace qm::crypto;
using Clock = std::chrono::steady_clock;

std::array<std::uint8_t, 24> nonce_for(const NoncePrefix& prefix, std::uint32_t counter, bool last) {
    std::array<std::uint8_t, 24> n{};
    std::copy(prefix.begin(), prefix.end(), n.begin());
    for (int i = 0; i < 4; ++i) n[19 + i] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
    n[23] = last ? 1 : 0;
    return n;
}

double ref_encrypt(const std::vector<std::uint8_t>& data, const Key32& key) {
    std::vector<std::uint8_t> out(kChunkCipherSize);
    NoncePrefix prefix{};
    Digest32 ad{};
    const auto t0 = Clock::now();
    Sha256 sha;
    std::uint32_t counter = 0;
    for (std::size_t at = 0; at < data.size(); at += kChunkSize, ++counter) {
        const std::size_t n = std::min(kChunkSize, data.size() - at);
        const auto nonce = nonce_for(prefix, counter, at + n == data.size());
        crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), nullptr, data.data() + at, n, ad.data(), ad.size(),
                                                   nullptr, nonce.data(), key.data());
        sha.update(std::span(data).subspan(at, n));
    }
    volatile auto keep = sha.finish()[0];
    (void)keep;
    return seconds_since(t0);
}

double our_encrypt(const std::vector<std::uint8_t>& data, const Key32& session, std::size_t piece) {
    DiscardSink sink;
    const auto t0 = Clock::now();
    auto w = write_protected_header(sink, session, Metadata{"bench.bin", crypto::ItemKind::File, data.size(), 0, 0, 1});
    if (!w) return -1;
    for (std::size_t at = 0; at < data.size(); at += piece)
        if (!w->encrypt_write(std::span(data).subspan(at, std::min(piece, data.size() - at)))) return -1;
    if (!w->finish()) return -1;
    return seconds_since(t0);
}

double ref_decrypt(const std::vector<std::uint8_t>& file, const FileHeader& h, std::size_t header_len) {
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
    const std::size_t mib = args.size() > 0 ? std::stoul(args[0]) : 1024;
    const int rounds = args.size() > 1 ? std::stoi(args[1]) : 5;
    const std::size_t piece = kChunkSize;  // the callers' buffer size
    std::vector<std::uint8_t> data(mib << 20);
    platform::random_bytes(data.data(), data.size());
    const Key32 session = random_key();

    VectorSink file;
    file.data.reserve(data.size() + data.size() / 1000 + 4096);
    auto w = write_protected_header(file, session, Metadata{"bench.bin", crypto::ItemKind::File, data.size(), 0, 0, 1});
    if (!w || !w->encrypt_write(data) || !w->finish()) return 1;
    MemorySource hsrc(file.data);
    auto header = read_header(hsrc, session, FILE_BINDING);
    if (!header) return 1;
    const std::size_t header_len = hsrc.position();

    double best[4] = {1e9, 1e9, 1e9, 1e9};
    for (int r = 0; r < rounds; ++r) {
        const double t[4] = {ref_encrypt(data, session), our_encrypt(data, session, piece),
                             ref_decrypt(file.data, *header, header_len), our_decrypt(file.data, session)};
        for (int i = 0; i < 4; ++i) {
            if (t[i] < 0) {
                std::fprintf(stderr, "stream: round %d step %d failed\n", r, i);
                return 1;
            }
            best[i] = std::min(best[i], t[i]);
        }
        std::printf("round %d: ref_enc=%.3fs enc=%.3fs ref_dec=%.3fs dec=%.3fs\n", r, t[0], t[1], t[2], t[3]);
    }
    const double gib = static_cast<double>(data.size()) / (1 << 30);
    std::printf("reference encrypt+sha256: %.2f GiB/s\n", gib / best[0]);
    std::printf("EncryptWriter (%zu-byte writes): %.2f GiB/s\n", piece, gib / best[1]);
    std::printf("reference decrypt: %.2f GiB/s\n", gib / best[2]);
    std::printf("DecryptReader (%zu-byte reads): %.2f GiB/s\n", kChunkSize, gib / best[3]);
    std::printf("encrypt_ratio=%.3f\n", best[0] / best[1]);
    std::printf("decrypt_ratio=%.3f\n", best[2] / best[3]);
    return 0;
}

}  // namespace

QM_BENCH("stream", "protected-file writer and reader against the bare cipher [MiB] [rounds]", run);

}  // namespace qm::bench
