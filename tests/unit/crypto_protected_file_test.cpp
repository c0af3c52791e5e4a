/*
 * These tests cover protected files from end to end. write_protected_header writes the header and
 * returns a writer: encrypt_write splits plaintext into sealed chunks and finish closes the stream
 * and returns the plaintext's SHA-256. read_header checks and opens the header, then a
 * DecryptReader hands out chunk contents in order. The helpers protect and read_back drive that
 * path with random write sizes and a chosen read size, keeping whatever was delivered before a
 * failure. Further cases check the byte layout directly against libsodium, damage with its exact
 * error, writers and readers that stay failed, metadata parsing, I/O errors kept as I/O errors,
 * and file_key_opens, which reads no further than the wrapped key.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cerrno>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crypto/encoding.hpp"
#include "crypto/protected_file.hpp"
#include "crypto/seal.hpp"
#include "ops/digest_beside.hpp"
#include "support/temp_dir.hpp"

namespace qm::crypto {
namespace {

// Where the writer's plaintext digest is taken: by the writer itself, or by
// the hasher on a thread of its own that the protection hands it.
enum class PlainDigest { OnWriterThread, OnItsOwnThread };
// nullptr leaves the digest to the writer itself. A DigestBeside takes it over on a thread of its
// own.
std::unique_ptr<PlainHasher> hasher_for(PlainDigest place) {
    if (place == PlainDigest::OnWriterThread) return nullptr;
    return std::make_unique<ops::DigestBeside>();
}

using Bytes = std::vector<std::uint8_t>;

// MiB is the plaintext size of one full chunk. A sealed full chunk, kChunkCipherSize, is 16 tag
// bytes longer, as the layout test shows.
constexpr std::size_t MiB = kChunkSize;

// Each fill byte gives a fixed, distinct key, so key_of(1) and key_of(2) act as two different
// session keys.
Key32 key_of(std::uint8_t fill) {
    Key32 k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(fill ^ i);
    return k;
}

Bytes random_data(std::size_t n, unsigned seed) {
    Bytes b(n);
    std::mt19937 rng(seed);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

Metadata sample_meta() {
    return Metadata{"rapport été.pdf", crypto::ItemKind::File, 1234, 1700000000, 1700000100, 1};
}

// Holds the output of one protect run: the file bytes, the digest that finish returned, and the
// header length measured before any content was written.
struct Written {
    Bytes file;
    Digest32 digest{};
    std::size_t header_len = 0;
};

// Encrypts `plain` in random-sized writes.
Written protect(const Bytes& plain, const Key32& session, unsigned seed, const Metadata& meta = sample_meta(),
                PlainDigest digest = PlainDigest::OnWriterThread) {
    VectorSink sink;
    auto w = write_protected_header(sink, session, meta, hasher_for(digest));
    EXPECT_TRUE(w.ok());
    Written out;
    // The sink size is taken as the header length here, before any content is written.
    out.header_len = sink.data.size();
    std::mt19937 rng(seed);
    std::size_t at = 0;
    while (at < plain.size()) {
        // Mix tiny, odd and larger-than-a-chunk writes.
        const std::size_t pick[] = {1, 7, 4096, 65536 + 3, MiB - 1, MiB, MiB + 1, 2 * MiB + 9};
        // Each write is clamped to what remains, so the last one ends exactly at the end of the
        // plaintext.
        const std::size_t n = std::min(pick[rng() % std::size(pick)], plain.size() - at);
        auto r = w->encrypt_write(std::span(plain).subspan(at, n));
        EXPECT_TRUE(r.ok());
        // encrypt_write must report every byte taken, even for writes larger than a chunk.
        EXPECT_EQ(*r, n);
        at += n;
    }
    // finish seals the final chunk and returns the digest. A writer dropped without it never reads
    // back, as a later test checks.
    auto d = w->finish();
    EXPECT_TRUE(d.ok());
    out.digest = *d;
    out.file = std::move(sink.data);
    return out;
}

struct ReadBack {
    Bytes plain;                        // what was delivered, even before a failure
    std::optional<CryptoError> error;   // header or content failure
};

// Reads the header, then the content in dest-sized reads until a zero-length read. A header error
// stops at once. A content error is passed through map_io_error, so authentication failures come
// back as CryptoError::auth().
ReadBack read_back(const Bytes& file, const Key32& session, std::optional<Binding> binding = FILE_BINDING,
                   std::size_t dest = 65536) {
    ReadBack out;
    MemorySource src(file);
    auto h = read_header(src, session, binding);
    if (!h) {
        out.error = h.error();
        return out;
    }
    DecryptReader reader(std::move(*h), src);
    Bytes buf(dest);
    for (;;) {
        auto r = reader.read(buf);
        if (!r) {
            out.error = map_io_error(std::move(r).error());
            return out;
        }
        if (*r == 0) return out;
        out.plain.insert(out.plain.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*r));
    }
}

// Size is header + plaintext + 16 per chunk. There are len / MiB full chunks plus one final chunk,
// which may be empty: len = MiB gives 2 chunks and 32 tag bytes, MiB - 1 gives 1 chunk and 16, and
// 0 gives one empty final chunk of 16 bytes.
std::size_t expected_file_size(std::size_t header, std::size_t len) { return header + len + 16 * (len / MiB + 1); }

constexpr PlainDigest kDigestPlaces[] = {PlainDigest::OnWriterThread, PlainDigest::OnItsOwnThread};

TEST(ProtectedFile, RoundTripsInRandomSplits) {
    const Key32 session = key_of(1);
    for (PlainDigest place : kDigestPlaces)
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, MiB - 1, MiB, MiB + 1, 3 * MiB + 5}) {
        SCOPED_TRACE(testing::Message() << len << (place == PlainDigest::OnItsOwnThread ? ", digest beside" : ""));
        const Bytes plain = random_data(len, static_cast<unsigned>(len));
        const Written w = protect(plain, session, static_cast<unsigned>(len) + 1, sample_meta(), place);
        // The digest must match whether it was taken on the writer's thread or beside it.
        EXPECT_EQ(w.digest, sha256(plain));
        EXPECT_EQ(w.file.size(), expected_file_size(w.header_len, len));
        // Small reads take the buffered path, chunk-sized ones the direct one.
        for (std::size_t dest : {std::size_t{1000}, MiB, 2 * MiB}) {
            auto back = read_back(w.file, session, FILE_BINDING, dest);
            ASSERT_FALSE(back.error) << back.error->text();
            EXPECT_TRUE(back.plain == plain) << "dest " << dest;
        }
    }
}

// Writes of whole chunks, sealed straight from the caller's bytes, give the
// stream that buffered writes give: full chunks, then an empty final one.
TEST(ProtectedFile, WholeChunkWritesEndWithAnEmptyFinalChunk) {
    const Key32 session = key_of(1);
    const Bytes plain = random_data(2 * MiB, 8);
    struct Case {
        const char* what;
        std::vector<std::size_t> writes;
    } cases[] = {{"two whole chunks", {MiB, MiB}}, {"one write of both", {2 * MiB}}, {"unaligned", {1, MiB, MiB - 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VectorSink sink;
        auto w = write_protected_header(sink, session, sample_meta());
        ASSERT_TRUE(w.ok());
        const std::size_t header = sink.data.size();
        std::size_t at = 0;
        for (std::size_t n : c.writes) {
            ASSERT_TRUE(w->encrypt_write(std::span(plain).subspan(at, n)).ok());
            at += n;
        }
        ASSERT_TRUE(w->finish().ok());
        // Every split gives two full chunks of MiB + 16 bytes and then an empty 16-byte final
        // chunk, the same stream the buffered path makes.
        EXPECT_EQ(sink.data.size(), header + 2 * kChunkCipherSize + 16);
        auto back = read_back(sink.data, session);
        ASSERT_FALSE(back.error) << back.error->text();
        EXPECT_TRUE(back.plain == plain);
    }
}

// Checks the bytes on disk against the format itself, not against our reader.
TEST(ProtectedFile, LayoutFollowsTheFormat) {
    const Key32 session = key_of(1);
    const Bytes plain = random_data(MiB, 3);
    const Metadata meta = sample_meta();
    const Written w = protect(plain, session, 3, meta);
    const Bytes& f = w.file;
    const std::string json = metadata_json(meta);

    // The fixed fields take 118 bytes: magic 0-3, version 4, binding 5-20, K at 21-22, wrapped key
    // 23-94, nonce prefix 95-113, M at 114-117. The sealed metadata follows, and it is 40 bytes
    // longer than the JSON, so the header is 118 + 40 + JSON size.
    ASSERT_EQ(w.header_len, 158 + json.size());
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "QMRE");
    EXPECT_EQ(f[4], 1);
    EXPECT_TRUE(std::equal(FILE_BINDING.begin(), FILE_BINDING.end(), f.begin() + 5));
    // K and M are stored big-endian. K is the wrapped key's length, 72.
    EXPECT_EQ(f[21] << 8 | f[22], 72);
    const std::size_t m = std::size_t{f[114]} << 24 | std::size_t{f[115]} << 16 | std::size_t{f[116]} << 8 | f[117];
    EXPECT_EQ(m, json.size() + 40);

    const HeaderPrefix prefix = header_prefix(FILE_BINDING);
    // The file key opens under the session key, with the header prefix (bytes 0-20: magic,
    // version, binding) as associated data.
    auto file_key = open_wrapped_key_ad(session, std::span(f).subspan(23, 72), prefix);
    ASSERT_TRUE(file_key.ok());
    Bytes meta_ad(prefix.begin(), prefix.end());
    // The metadata's associated data is the header prefix followed by the 19-byte nonce prefix.
    meta_ad.insert(meta_ad.end(), f.begin() + 95, f.begin() + 114);
    auto meta_plain = open_sealed_ad(*file_key, std::span(f).subspan(118, m), meta_ad);
    ASSERT_TRUE(meta_plain.ok());
    EXPECT_EQ(std::string(meta_plain->begin(), meta_plain->end()), json);

    // A 1 MiB plaintext: one full chunk (counter 0, flag 0) and an empty final one (counter 1, flag 1).
    const Digest32 ad = sha256(std::span(f).first(w.header_len));
    // The 24-byte chunk nonce is the 19-byte prefix, then the chunk counter as 4 big-endian bytes,
    // then a flag byte set to 1 only on the final chunk.
    auto open_chunk = [&](std::size_t off, std::size_t len, std::uint32_t counter, std::uint8_t last) {
        std::uint8_t nonce[24];
        std::copy(f.begin() + 95, f.begin() + 114, nonce);
        nonce[19] = static_cast<std::uint8_t>(counter >> 24);
        nonce[20] = static_cast<std::uint8_t>(counter >> 16);
        nonce[21] = static_cast<std::uint8_t>(counter >> 8);
        nonce[22] = static_cast<std::uint8_t>(counter);
        nonce[23] = last;
        Bytes out(len - 16);
        const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), nullptr, nullptr, f.data() + off, len,
                                                                  ad.data(), ad.size(), nonce, file_key->data());
        return rc == 0 ? std::optional<Bytes>(out) : std::nullopt;
    };
    ASSERT_EQ(f.size(), w.header_len + kChunkCipherSize + 16);
    auto c0 = open_chunk(w.header_len, kChunkCipherSize, 0, 0);
    ASSERT_TRUE(c0.has_value());
    EXPECT_TRUE(*c0 == plain);
    auto c1 = open_chunk(w.header_len + kChunkCipherSize, 16, 1, 1);
    ASSERT_TRUE(c1.has_value());
    EXPECT_TRUE(c1->empty());
}

TEST(ProtectedFile, HeaderReadReturnsMetadataAndStopsAtFirstChunk) {
    const Key32 session = key_of(1);
    Metadata meta{"Dossier", crypto::ItemKind::Folder, 99, std::nullopt, 5, 17};
    const Written w = protect(random_data(10, 1), session, 1, meta);
    MemorySource src(w.file);
    auto h = read_header(src, session, std::nullopt);
    ASSERT_TRUE(h.ok()) << h.error().text();
    EXPECT_EQ(h->metadata, meta);
    // read_header leaves the source exactly at chunk 0, and its header_digest is the hash used
    // above as chunk associated data.
    EXPECT_EQ(src.position(), w.header_len);
    EXPECT_EQ(h->header_digest, sha256(std::span(w.file).first(w.header_len)));
}

// Every damage, with the exact error a reader reports.
TEST(ProtectedFile, TamperTable) {
    const Key32 session = key_of(1);
    const Bytes plain = random_data(3 * MiB + 5, 11);
    const Written base = protect(plain, session, 11);
    // Same key and plaintext, different write splits. The header lengths match, so chunk offsets
    // line up for the splice case below.
    const Written other = protect(plain, session, 12);
    const std::size_t h = base.header_len;
    ASSERT_EQ(other.header_len, h);
    auto chunk_at = [&](std::size_t i) { return h + i * kChunkCipherSize; };

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        CryptoError expected;
        std::optional<Binding> binding = FILE_BINDING;
        const Key32* key = nullptr;
        std::size_t delivered = 0;  // plaintext bytes handed out before the failure
    };
    Binding other_binding = FILE_BINDING;
    other_binding[7] ^= 0x01;
    const Key32 other_key = key_of(2);
    // Damage to the end (cut by one, byte appended, final chunk dropped) still delivers the three
    // intact full chunks before failing. A stream cut after chunk 0 delivers only that chunk.
    // Swapped chunks fail at once. A binding mismatch is reported as wrong_vault only when a
    // binding is given; otherwise it fails authentication, since the binding is authenticated
    // data. A header that is too short reports bad_magic.
    const std::vector<Case> cases = {
        {"cut by one byte", [](Bytes& f) { f.pop_back(); }, CryptoError::auth(), FILE_BINDING, nullptr, 3 * MiB},
        {"one byte appended", [](Bytes& f) { f.push_back(0); }, CryptoError::auth(), FILE_BINDING, nullptr, 3 * MiB},
        {"final chunk dropped", [&](Bytes& f) { f.resize(chunk_at(3)); }, CryptoError::auth(), FILE_BINDING,
         nullptr, 3 * MiB},
        {"cut right after the first chunk", [&](Bytes& f) { f.resize(chunk_at(1)); }, CryptoError::auth(),
         FILE_BINDING, nullptr, MiB},
        {"two chunks swapped",
         [&](Bytes& f) {
             std::swap_ranges(f.begin() + static_cast<std::ptrdiff_t>(chunk_at(0)),
                              f.begin() + static_cast<std::ptrdiff_t>(chunk_at(1)),
                              f.begin() + static_cast<std::ptrdiff_t>(chunk_at(1)));
         },
         CryptoError::auth()},
        {"chunk from another file",
         [&](Bytes& f) {
             std::copy(other.file.begin() + static_cast<std::ptrdiff_t>(chunk_at(1)),
                       other.file.begin() + static_cast<std::ptrdiff_t>(chunk_at(2)),
                       f.begin() + static_cast<std::ptrdiff_t>(chunk_at(1)));
         },
         CryptoError::auth(), FILE_BINDING, nullptr, MiB},
        {"bit flipped in the wrapped key", [](Bytes& f) { f[40] ^= 0x04; }, CryptoError::auth()},
        {"bit flipped in the nonce prefix", [](Bytes& f) { f[100] ^= 0x80; }, CryptoError::auth()},
        {"bit flipped in the sealed metadata", [](Bytes& f) { f[130] ^= 0x01; }, CryptoError::auth()},
        {"K = 72 changed to 73", [](Bytes& f) { f[22] = 73; }, CryptoError::auth()},
        {"K = 257", [](Bytes& f) { f[21] = 0x01, f[22] = 0x01; }, CryptoError::auth()},
        {"M = 65,537", [](Bytes& f) { f[114] = 0, f[115] = 1, f[116] = 0, f[117] = 1; }, CryptoError::meta()},
        {"version 2", [](Bytes& f) { f[4] = 2; }, CryptoError::bad_version(2)},
        {"magic changed", [](Bytes& f) { f[0] = 'q'; }, CryptoError::bad_magic()},
        {"binding changed, checked", [](Bytes& f) { f[9] ^= 0x20; }, CryptoError::wrong_vault()},
        {"binding changed, unchecked", [](Bytes& f) { f[9] ^= 0x20; }, CryptoError::auth(), std::nullopt},
        {"read with a binding of another value", [](Bytes&) {}, CryptoError::wrong_vault(), other_binding},
        {"another session key", [](Bytes&) {}, CryptoError::auth(), FILE_BINDING, &other_key},
        {"3-byte file", [](Bytes& f) { f.resize(3); }, CryptoError::bad_magic()},
        {"empty file", [](Bytes& f) { f.clear(); }, CryptoError::bad_magic()},
        {"cut inside the metadata", [](Bytes& f) { f.resize(130); }, CryptoError::bad_magic()},
        {"cut right after the header", [&](Bytes& f) { f.resize(h); }, CryptoError::auth()},
    };
    for (const auto& c : cases) {
        Bytes f = base.file;
        c.damage(f);
        auto back = read_back(f, c.key ? *c.key : session, c.binding, MiB);
        ASSERT_TRUE(back.error.has_value()) << c.name;
        EXPECT_EQ(*back.error, c.expected) << c.name << ": " << back.error->text();
        EXPECT_EQ(back.plain.size(), c.delivered) << c.name;
        // Whatever was delivered before the failure must be the genuine start of the plaintext.
        EXPECT_TRUE(std::equal(back.plain.begin(), back.plain.end(), plain.begin())) << c.name;
    }
}

// With chunks 0 and 1 swapped, the chunk after the failing one would open on
// its own (it is the real chunk 0): a reader that failed must stay failed.
TEST(ProtectedFile, ReaderStaysFailedAfterAnAuthenticationFailure) {
    const Key32 session = key_of(1);
    const Written w = protect(random_data(3 * MiB, 5), session, 5);
    Bytes f = w.file;
    const auto c0 = f.begin() + static_cast<std::ptrdiff_t>(w.header_len);
    std::swap_ranges(c0, c0 + kChunkCipherSize, c0 + kChunkCipherSize);
    MemorySource src(f);
    auto h = read_header(src, session, FILE_BINDING);
    ASSERT_TRUE(h.ok());
    DecryptReader reader(std::move(*h), src);
    Bytes buf(MiB);
    // Each retry must fail too. If the reader moved on after the failure, the next chunk (the real
    // chunk 0) would open.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto r = reader.read(buf);
        ASSERT_FALSE(r.ok()) << attempt;
        EXPECT_EQ(map_io_error(r.error()), CryptoError::auth()) << attempt;
    }
}

TEST(EncryptWriter, StaysFailedAfterASinkError) {
    for (PlainDigest place : kDigestPlaces) {
        SCOPED_TRACE(place == PlainDigest::OnItsOwnThread ? "digest beside" : "digest on the writer's thread");
        struct FlakySink : ByteSink {
            int calls = 0;
            // write_protected_header is asserted ok, so the header took exactly one write. The
            // failing second call therefore lands inside the first encrypt_write.
            IoStatus write(std::span<const std::uint8_t>) override {
                if (++calls == 2) return Err(IoError::from_errno(EIO));
                return {};
            }
        } sink;
        auto w = write_protected_header(sink, key_of(1), sample_meta(), hasher_for(place));
        ASSERT_TRUE(w.ok());
        auto first = w->encrypt_write(random_data(2 * MiB + 1, 1));
        ASSERT_FALSE(first.ok());
        EXPECT_FALSE(w->encrypt_write(random_data(10, 2)).ok());
        auto end = w->finish();
        ASSERT_FALSE(end.ok());
        // Later writes are refused, and finish reports the original EIO rather than a later error.
        EXPECT_EQ(end.error(), IoError::from_errno(EIO));
    }
}

TEST(ProtectedFile, OversizedLengthsAreRefusedBeforeReadingFurther) {
    const Key32 session = key_of(1);
    Bytes f = protect(random_data(5, 1), session, 1).file;
    f[21] = 0x01, f[22] = 0x01;  // K = 257
    MemorySource src(f);
    auto r = read_header(src, session, FILE_BINDING);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), CryptoError::auth());
    // K = 257 is refused before the wrapped key is read. Position 23 is just past the K field.
    EXPECT_EQ(src.position(), 23u);
}

// Builds a header by hand around `json`, to reach the metadata reader through the header.
Bytes header_with_json(const Key32& session, std::string_view json) {
    const HeaderPrefix prefix = header_prefix(FILE_BINDING);
    const Key32 file_key = key_of(77);
    const Bytes nonce(19, 0x33);
    Bytes ad(prefix.begin(), prefix.end());
    ad.insert(ad.end(), nonce.begin(), nonce.end());
    // The file key is wrapped under the session key, with the prefix as associated data, as the
    // writer does.
    const auto wrapped = seal_ad(session, file_key.span(), prefix);
    const auto sealed = seal_ad(file_key, label_bytes(json), ad);
    Bytes f(prefix.begin(), prefix.end());
    // K = 72, big-endian.
    f.push_back(0), f.push_back(72);
    f.insert(f.end(), wrapped.begin(), wrapped.end());
    f.insert(f.end(), nonce.begin(), nonce.end());
    const auto m = static_cast<std::uint32_t>(sealed.size());
    // M is written as four big-endian bytes.
    for (int s : {24, 16, 8, 0}) f.push_back(static_cast<std::uint8_t>(m >> s));
    f.insert(f.end(), sealed.begin(), sealed.end());
    return f;
}

TEST(Metadata, ReadingRule) {
    const Key32 session = key_of(1);
    struct Case {
        std::string json;
        std::optional<Metadata> expected;  // nullopt: Meta
    };
    const Metadata full{"a", crypto::ItemKind::Folder, 3, 4, 5, 6};
    Metadata no_mod = full;
    no_mod.modified.reset();
    // Accepted: object fields in any order, unknown fields, surrounding whitespace, modified
    // absent or null, or a six-element array in field order. Refused with meta(): a missing field,
    // a duplicated name, trailing text, a trailing or embedded NUL, a leading byte-order mark, an
    // unknown kind, a negative or fractional size, a null protectedAt, a short array, a bare
    // string, or empty input.
    const Case cases[] = {
        {R"({"name":"a","kind":"folder","size":3,"modified":4,"protectedAt":5,"fileCount":6})", full},
        {R"({"fileCount":6,"protectedAt":5,"modified":4,"size":3,"kind":"folder","name":"a"})", full},
        {R"( {"name":"a","kind":"folder","size":3,"modified":4,"protectedAt":5,"fileCount":6,"x":[1]} )", full},
        {R"({"name":"a","kind":"folder","size":3,"protectedAt":5,"fileCount":6})", no_mod},
        {R"({"name":"a","kind":"folder","size":3,"modified":null,"protectedAt":5,"fileCount":6})", no_mod},
        {R"(["a","folder",3,4,5,6])", full},
        {R"(["a","folder",3,null,5,6])", no_mod},
        {R"({"name":"a","kind":"folder","size":3,"modified":4,"protectedAt":5})", std::nullopt},
        {R"({"name":"a","name":"b","kind":"folder","size":3,"modified":4,"protectedAt":5,"fileCount":6})",
         std::nullopt},
        {R"({"name":"a","kind":"folder","size":3,"modified":4,"protectedAt":5,"fileCount":6} x)", std::nullopt},
        {R"({"name":"a","kind":"folder","size":3,"modified":4,"protectedAt":5,"fileCount":6})" + std::string("\0junk", 5),
         std::nullopt},
        {R"({"name":"a","kind":"folder","size":3,"modified":4,"protectedAt":5,"fileCount":6})" + std::string(1, '\0'),
         std::nullopt},
        {"\xEF\xBB\xBF" R"({"name":"a","kind":"folder","size":3,"modified":4,"protectedAt":5,"fileCount":6})",
         std::nullopt},
        {R"({"name":"a","kind":"link","size":3,"modified":4,"protectedAt":5,"fileCount":6})", std::nullopt},
        {R"({"name":"a","kind":"file","size":-3,"modified":4,"protectedAt":5,"fileCount":6})", std::nullopt},
        {R"({"name":"a","kind":"file","size":3.5,"modified":4,"protectedAt":5,"fileCount":6})", std::nullopt},
        {R"({"name":"a","kind":"file","size":3,"modified":4,"protectedAt":null,"fileCount":6})", std::nullopt},
        {R"(["a","folder",3,4,5])", std::nullopt},
        {R"("a")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const Bytes file = header_with_json(session, c.json);
        MemorySource src(file);
        auto r = read_header(src, session, FILE_BINDING);
        if (c.expected) {
            ASSERT_TRUE(r.ok()) << c.json << ": " << r.error().text();
            EXPECT_EQ(r->metadata, *c.expected) << c.json;
        } else {
            ASSERT_FALSE(r.ok()) << c.json;
            EXPECT_EQ(r.error(), CryptoError::meta()) << c.json;
        }
    }
    // Negative timestamps are written as plain negative integers and read back equal. An unknown
    // modified is written as null.
    Metadata neg{"n", crypto::ItemKind::File, 0, -5, -1, 1};
    EXPECT_EQ(metadata_json(neg),
              R"({"name":"n","kind":"file","size":0,"modified":-5,"protectedAt":-1,"fileCount":1})");
    EXPECT_EQ(*read_metadata(metadata_json(neg)), neg);
    neg.modified.reset();
    EXPECT_EQ(metadata_json(neg),
              R"({"name":"n","kind":"file","size":0,"modified":null,"protectedAt":-1,"fileCount":1})");
}

// Linux names need not be UTF-8; the header must still be writable and readable.
TEST(Metadata, NameThatIsNotUtf8IsWrittenWithReplacement) {
    const Key32 session = key_of(1);
    Metadata odd = sample_meta();
    odd.name = "a\xff.txt";
    const Written w = protect(random_data(3, 1), session, 1, odd);
    MemorySource src(w.file);
    auto h = read_header(src, session, FILE_BINDING);
    ASSERT_TRUE(h.ok()) << h.error().text();
    // The invalid byte 0xFF comes back as the UTF-8 encoding of U+FFFD.
    EXPECT_EQ(h->metadata.name, "a\xef\xbf\xbd.txt");
}

TEST(EncryptWriter, DroppedWithoutFinishNeverReadsBack) {
    const Key32 session = key_of(1);
    for (PlainDigest place : kDigestPlaces) {
        SCOPED_TRACE(place == PlainDigest::OnItsOwnThread ? "digest beside" : "digest on the writer's thread");
        VectorSink sink;
        {
            // Dropped with pieces still waiting for the digest's thread.
            auto w = write_protected_header(sink, session, sample_meta(), hasher_for(place));
            ASSERT_TRUE(w.ok());
            // 6 MiB + 10 bytes is six full chunks and a partial one, still in the writer when it
            // is destroyed at the closing brace.
            ASSERT_TRUE(w->encrypt_write(random_data(6 * MiB + 10, 2)).ok());
        }
        auto back = read_back(sink.data, session);
        ASSERT_TRUE(back.error.has_value());
        // With no flagged final chunk, the content reads as an authentication failure.
        EXPECT_EQ(*back.error, CryptoError::auth());
    }
}

// A source or sink that fails with an OS error after `limit` bytes.
struct FailingSource : ByteSource {
    MemorySource inner;
    // left is the number of bytes still to be served before reads start failing.
    std::size_t left;
    FailingSource(std::span<const std::uint8_t> d, std::size_t limit) : inner(d), left(limit) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        if (left == 0) return Err(IoError::from_errno(EIO));
        // Each read is capped at left, so the failure begins exactly at limit bytes.
        auto r = inner.read(out.first(std::min(out.size(), left)));
        if (r) left -= *r;
        return r;
    }
};
struct FailingSink : ByteSink {
    IoStatus write(std::span<const std::uint8_t>) override { return Err(IoError::from_errno(ENOSPC)); }
};

TEST(ProtectedFile, IoErrorsStayIoErrors) {
    const Key32 session = key_of(1);
    const Written w = protect(random_data(2 * MiB, 4), session, 4);

    // The failure comes 50 bytes in, inside the header. It must surface as io(EIO) and not be
    // taken for a short or altered header.
    FailingSource in_header(w.file, 50);
    auto h = read_header(in_header, session, FILE_BINDING);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error(), CryptoError::io(IoError::from_errno(EIO)));

    // The header reads whole, and the failure comes 100 bytes into chunk 0.
    FailingSource in_content(w.file, w.header_len + 100);
    auto h2 = read_header(in_content, session, FILE_BINDING);
    ASSERT_TRUE(h2.ok());
    DecryptReader reader(std::move(*h2), in_content);
    Bytes buf(MiB);
    auto r = reader.read(buf);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(map_io_error(r.error()).text(), "Erreur d'entrée/sortie : erreur de lecture ou d'écriture sur le support");

    FailingSink full;
    // The sink refuses the header write, so ENOSPC surfaces from write_protected_header itself.
    auto wr = write_protected_header(full, session, sample_meta());
    ASSERT_FALSE(wr.ok());
    EXPECT_EQ(wr.error().text(), "Erreur d'entrée/sortie : espace disque insuffisant");
}

// Telling a vault's own file by its key alone: whatever lies beyond the
// wrapped key does not count, and nothing beyond it is read.
TEST(ProtectedFile, FileKeyOpensTellsTheVaultsOwnFileByItsKeyAlone) {
    const Key32 session = key_of(1);
    const Key32 other_key = key_of(2);
    const Written base = protect(random_data(MiB + 3, 21), session, 21);
    // 95 bytes: the fixed fields up to and including the wrapped key.
    constexpr std::size_t kThroughKey = 23 + 72;
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        bool own;
        const Key32* key = nullptr;
    };
    // Damage past byte 95 leaves the answer true. Damage at or before it gives false, and a bad
    // magic, a bad version, a short file or an empty file also give false rather than an error.
    const std::vector<Case> cases = {
        {"whole file", [](Bytes&) {}, true},
        {"another session key", [](Bytes&) {}, false, &other_key},
        {"bit flipped in the sealed metadata", [](Bytes& f) { f[130] ^= 0x01; }, true},
        {"bit flipped in the nonce prefix", [](Bytes& f) { f[100] ^= 0x80; }, true},
        {"M = 65,537", [](Bytes& f) { f[114] = 0, f[115] = 1, f[116] = 0, f[117] = 1; }, true},
        {"cut right after the wrapped key", [&](Bytes& f) { f.resize(kThroughKey); }, true},
        {"bit flipped in the wrapped key", [](Bytes& f) { f[40] ^= 0x04; }, false},
        {"binding changed", [](Bytes& f) { f[9] ^= 0x20; }, false},
        {"K = 72 changed to 71", [](Bytes& f) { f[22] = 71; }, false},
        {"K = 257", [](Bytes& f) { f[21] = 0x01, f[22] = 0x01; }, false},
        {"cut inside the wrapped key", [](Bytes& f) { f.resize(60); }, false},
        {"version 2", [](Bytes& f) { f[4] = 2; }, false},
        {"magic changed", [](Bytes& f) { f[0] = 'q'; }, false},
        {"empty file", [](Bytes& f) { f.clear(); }, false},
    };
    for (const auto& c : cases) {
        Bytes f = base.file;
        c.damage(f);
        MemorySource src(f);
        auto own = file_key_opens(src, c.key ? *c.key : session);
        ASSERT_TRUE(own.ok()) << c.name << ": " << own.error().text();
        EXPECT_EQ(*own, c.own) << c.name;
        // No case reads past the wrapped key.
        EXPECT_LE(src.position(), kThroughKey) << c.name;
    }

    // A read that fails is no answer: the caller cannot tell whose it is.
    FailingSource broken(base.file, 50);
    // The failure comes 50 bytes in, inside the wrapped key, so no answer can be given.
    auto own = file_key_opens(broken, session);
    ASSERT_FALSE(own.ok());
    EXPECT_EQ(own.error(), CryptoError::io(IoError::from_errno(EIO)));
}

TEST(CryptoError, Texts) {
    struct Case {
        CryptoError e;
        const char* text;
    };
    const Case cases[] = {
        {CryptoError::io(IoError::from_errno(ENOENT)),
         "Erreur d'entrée/sortie : fichier ou dossier introuvable"},
        {CryptoError::io(IoError::other("fichier trop volumineux")),
         "Erreur d'entrée/sortie : fichier trop volumineux"},
        {CryptoError::bad_magic(), "Fichier non reconnu (signature QMRE absente)"},
        {CryptoError::bad_version(2), "Version de format non prise en charge : 2"},
        {CryptoError::auth(), "Échec d'authentification : clé incorrecte ou fichier altéré"},
        {CryptoError::wrong_vault(), "Ce fichier a été sécurisé par un autre coffre Quillmere"},
        {CryptoError::meta(), "Métadonnées invalides"},
        {CryptoError::verify(), "La vérification après chiffrement a échoué ; l'original est conservé"},
        {CryptoError::other("Capacité atteinte."), "Capacité atteinte."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.e.text(), c.text);
}

TEST(CryptoError, MapIoError) {
    EXPECT_EQ(map_io_error(auth_failure_io()), CryptoError::auth());
    // Only the invalid-data kind carries the reader's authentication failure.
    EXPECT_EQ(map_io_error(IoError::other(kAuthFailureText)).kind(), CryptoError::Kind::Io);
    EXPECT_EQ(map_io_error(IoError::invalid_data("bad tar header")).kind(), CryptoError::Kind::Io);
    EXPECT_EQ(map_io_error(IoError::from_errno(EACCES)).text(),
              "Erreur d'entrée/sortie : permission refusée");
}

TEST(FileStreams, ProtectThroughRealFiles) {
    test::TempDir dir;
    const Key32 session = key_of(1);
    const Bytes plain = random_data(2 * MiB + 77, 5);
    {
        // Exclusive creation refuses a path that already exists, as checked below.
        auto sink = FileSink::create(dir / "a.bin", FileSink::Create::Exclusive);
        ASSERT_TRUE(sink.ok());
        auto w = write_protected_header(*sink, session, sample_meta());
        ASSERT_TRUE(w.ok());
        ASSERT_TRUE(w->encrypt_write(plain).ok());
        auto d = w->finish();
        ASSERT_TRUE(d.ok());
        EXPECT_EQ(*d, sha256(plain));
        // sync and close are each checked, so write errors reported only at flush time are not
        // missed.
        ASSERT_TRUE(sink->sync().ok());
        ASSERT_TRUE(sink->close().ok());
    }
    EXPECT_FALSE(FileSink::create(dir / "a.bin", FileSink::Create::Exclusive).ok());

    auto src = FileSource::open(dir / "a.bin", 8192);
    ASSERT_TRUE(src.ok());
    auto h = read_header(*src, session, FILE_BINDING);
    ASSERT_TRUE(h.ok()) << h.error().text();
    DecryptReader reader(std::move(*h), *src);
    VectorSink out;
    Bytes buf(32768);
    // copy_stream pulls from the reader into the sink through buf until the end, and returns the
    // byte count.
    auto n = copy_stream(reader, out, buf);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, plain.size());
    EXPECT_TRUE(out.data == plain);

    auto missing = FileSource::open(dir / "none");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), IoKind::NotFound);
    // The I/O error's own text has no "Erreur d'entrée/sortie" prefix; CryptoError::io adds it, as
    // in the error-text test.
    EXPECT_EQ(missing.error().text(), "fichier ou dossier introuvable");
}

}  // namespace
}  // namespace qm::crypto
