// The frame header reader is among zstd's stable-but-experimental functions.
#define ZSTD_STATIC_LINKING_ONLY
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "ops/archive.hpp"
#include "ops/names.hpp"
#include "ops/recovery_scan.hpp"
#include "support/raw_archive.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"

namespace qm::ops {
namespace {
namespace fs = std::filesystem;
using test::snapshot_tree;
using test::raw_archive;
using test::RawEntry;
using test::write_test_file;

using MemSink = crypto::VectorSink;
using MemSource = crypto::MemorySource;

// Packs a folder into memory and returns the bytes written to the sink. EXPECT_TRUE rather than
// ASSERT_TRUE lets it return a value even on failure; on failure the error text is printed and the
// returned bytes are whatever the sink holds.
std::vector<std::uint8_t> pack(const fs::path& folder, std::span<const std::string> digests = {}) {
    MemSink sink;
    auto r = pack_folder(PackInput{folder, digests, nullptr, 0}, sink);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return sink.data;
}

TEST(SafeName, LinuxNamesComeBackUnchanged) {
    const std::pair<std::string, const char*> cases[] = {
        {"plan:été?.txt", "plan:été?.txt"},
        {"C:notes", "C:notes"},
        {"..\\evil.txt", "..\\evil.txt"},
        {"ligne\nsuivante", "ligne\nsuivante"},
        {"fin.", "fin."},
        {" blancs ", " blancs "},
        {"...", "..."},
        {"a/b", "a_b"},
        {std::string("nul\0x", 5), "nul_x"},
        {"", "élément restauré"},
        {".", "élément restauré"},
        {"..", "élément restauré"},
        {"/", "_"},
    };
    // Per these cases, only '/' and NUL become '_'. An empty name, "." and ".." get the fallback
    // name, while "/" alone becomes "_". Colons, backslashes, newlines and trailing dots or spaces
    // are all kept.
    for (const auto& [in, out] : cases) EXPECT_EQ(safe_name(in), out) << in;
}

TEST(EntryRefusal, OnlyWhatLinuxCannotUnpackSafely) {
    using Kind = crypto::CryptoError::Kind;
    // A case is accepted exactly when text is empty. Otherwise the refusal must carry that text.
    struct Case {
        const char* path;
        bool link, directory;
        std::optional<std::string> text;  // nothing: unpacked as named
    };
    // Built through the same error constructors the reader uses for an unreadable path, so the
    // comparison follows their wording rather than a copied string.
    const std::string unreadable = crypto::CryptoError::io(crypto::IoError::invalid_data("chemin d'archive illisible")).text();
    const Case cases[] = {
        {"Docs/C:notes", false, false, std::nullopt},
        {"C:\\x", false, false, std::nullopt},
        {"\\\\serveur\\partage\\x", false, false, std::nullopt},
        {"Docs/..\\evil.txt", false, false, std::nullopt},
        {"Docs/fin.", false, false, std::nullopt},
        {"Docs/a\nb/", false, true, std::nullopt},
        {"Docs/...", false, false, std::nullopt},
        {"", false, true, std::nullopt},  // the staging folder itself
        {"../x", false, false, kArchiveUnsafeText},
        {"Docs/../../x", false, false, kArchiveUnsafeText},
        {"Docs/..", false, true, kArchiveUnsafeText},
        {"./x", false, false, kArchiveUnsafeText},
        {"Docs/./x", false, false, kArchiveUnsafeText},
        {"/etc/x", false, false, kArchiveEscapeText},
        {"/", false, true, kArchiveEscapeText},
        {"", false, false, kArchiveEscapeText},
        {"Docs/l", true, false, kArchiveLinkText},
        {nullptr, false, false, unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        // An empty path is accepted only as a directory, since that is the staging folder itself.
        // As a plain entry it counts as an escape.
        auto refused = entry_refusal(c.path, c.link, c.directory);
        ASSERT_EQ(refused.has_value(), c.text.has_value());
        if (refused) {
            EXPECT_EQ(refused->text(), *c.text);
            // A readable path that is refused gives Kind::Other. A null path, which cannot be
            // read, gives an Io error.
            EXPECT_EQ(refused->kind(), c.path ? Kind::Other : Kind::Io);
        }
    }
}

TEST(ReadBackArchive, RefusalNamesTheEntry) {
    // The first two entries are fine, so the refusal has to come from the third entry. Its quoted
    // name is followed by the unsafe-path text.
    auto data = raw_archive({{"Docs/", AE_IFDIR}, {"Docs/ok", AE_IFREG, "1"}, {"Docs/../x", AE_IFREG, "evil"}});
    MemSource src(data);
    auto r = read_back_archive(src);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::string("Protection refusée : « Docs/../x » ne pourrait pas être restauré. ") +
                                    kArchiveUnsafeText);
}

// The read-back refuses exactly the archives whose extraction would stop at
// a place an earlier entry took, and names the entry that would stop it.
TEST(ReadBackArchive, PathsTakenTwiceAgreeWithExtraction) {
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        const char* refused;  // the entry named, or nothing
    };
    // "Docs//a" names the same file as "Docs/a", while "Docs/A" and "Docs/a." are distinct. A
    // folder entry that repeats an existing folder is accepted, whether the folder came from an
    // earlier folder entry or from a file below it.
    const Case cases[] = {
        {"a file twice", {{"Docs/", AE_IFDIR}, {"Docs/a", AE_IFREG, "1"}, {"Docs/a", AE_IFREG, "2"}}, "Docs/a"},
        {"the same file spelt otherwise", {{"Docs/a", AE_IFREG, "1"}, {"Docs//a", AE_IFREG, "2"}}, "Docs//a"},
        {"a folder where a file is", {{"Docs/a", AE_IFREG, "1"}, {"Docs/a/", AE_IFDIR}}, "Docs/a/"},
        {"a file where a folder is", {{"Docs/a/", AE_IFDIR}, {"Docs/a", AE_IFREG, "1"}}, "Docs/a"},
        {"a file where a parent folder was made", {{"Docs/a/b", AE_IFREG, "1"}, {"Docs/a", AE_IFREG, "2"}}, "Docs/a"},
        {"an entry below a file", {{"Docs/a", AE_IFREG, "1"}, {"Docs/a/b", AE_IFREG, "2"}}, "Docs/a/b"},
        {"a file named like the top folder", {{"Docs/", AE_IFDIR}, {"Docs", AE_IFREG, "1"}}, "Docs"},
        {"a folder twice, and after its content", {{"Docs/", AE_IFDIR}, {"Docs/a", AE_IFREG, "1"}, {"Docs/", AE_IFDIR}}, nullptr},
        {"a folder after a file made it", {{"Docs/s/a", AE_IFREG, "1"}, {"Docs/s/", AE_IFDIR}, {"Docs/s/b", AE_IFREG, "2"}}, nullptr},
        {"names alike but apart", {{"Docs/a", AE_IFREG, "1"}, {"Docs/A", AE_IFREG, "2"}, {"Docs/a.", AE_IFREG, "3"}, {"Docs/ab/a", AE_IFREG, "4"}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto data = raw_archive(c.entries);
        MemSource back(data);
        auto r = read_back_archive(back);
        test::TempDir dir;
        fs::create_directory(dir / "staging");
        MemSource unpacked(data);
        // Each archive is also really extracted, so the read-back verdict is checked against what
        // extraction does on the same bytes.
        EXPECT_EQ(bool(extract_archive(unpacked, dir / "staging")), c.refused == nullptr);
        // ASSERT here stops the case before r.error() is read on a success.
        ASSERT_EQ(!r, c.refused != nullptr);
        if (c.refused) {
            EXPECT_EQ(r.error().text(), std::string("Protection refusée : « ") + c.refused +
                                            " » ne pourrait pas être restauré. " + kArchiveDuplicateText);
        }
    }
}

TEST(UniqueTargetPath, FirstFreeName) {
    test::TempDir dir;
    write_test_file(dir / "photo.jpg", "1");
    write_test_file(dir / "photo (1).jpg", "2");
    write_test_file(dir / "archive.tar.gz", "3");
    write_test_file(dir / ".env", "4");
    write_test_file(dir / "notes", "5");
    // A dangling link occupies "broken", yet the expectation below is that the name counts as
    // free.
    fs::create_symlink(dir / "nowhere", dir / "broken");
    const std::pair<const char*, const char*> cases[] = {
        {"photo.jpg", "photo (2).jpg"}, {"archive.tar.gz", "archive.tar (1).gz"}, {".env", ".env (1)"},
        {"notes", "notes (1)"},         {"broken", "broken"},                     {"new.txt", "new.txt"},
    };
    for (auto [name, want] : cases) EXPECT_EQ(unique_target_path(dir.path(), name), dir / want) << name;

    write_test_file(dir / "src", "x");
    // The move lands on the same first free name that unique_target_path computed. The check after
    // it confirms the existing "photo.jpg" kept its content "1".
    auto moved = move_to_free_name(dir / "src", dir.path(), "photo.jpg");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved.value(), dir / "photo (2).jpg");
    EXPECT_EQ(snapshot_tree(dir / "photo.jpg").at("").content, "1");
}

TEST(PackFolder, RoundTripReproducesTheTree) {
    test::TempDir dir;
    auto root = dir / "Docs";
    std::string long_name;
    for (int i = 0; i < 40; ++i) long_name += "é";  // 80 bytes
    // The name totals 80 + 42 = 122 bytes, longer than tar's 100-byte name field, so the long-name
    // path is exercised.
    long_name += "-un-nom-bien-plus-long-que-cent-octets.txt";
    write_test_file(root / "a" / "b" / "c.txt", "c");
    write_test_file(root / long_name, std::string(3000, 'L'));
    write_test_file(root / "ro.txt", "read only");
    write_test_file(root / "run.sh", "#!/bin/sh\n");
    write_test_file(root / "rodir" / "inside.txt", "in");
    fs::create_directories(root / "empty");
    fs::permissions(root / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::permissions(root / "ro.txt", fs::perms::owner_read);
    // Times are set only after all the files are written, since creating entries inside a folder
    // changes that folder's time.
    test::set_mtime(root / "a" / "b" / "c.txt", 1'000'000'000);
    test::set_mtime(root / "a", 1'100'000'000);
    test::set_mtime(root / "empty", 1'200'000'000);
    test::set_mtime(root / "rodir", 1'300'000'000);
    test::set_mtime(root, 1'400'000'000);
    // The folder is made read-only last, because doing it earlier would block writing inside.txt
    // and setting its time.
    fs::permissions(root / "rodir", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_symlink("a/b/c.txt", root / "link");
    auto before = snapshot_tree(root);
    before.erase("link");  // links are not archived

    auto data = pack(root);
    EXPECT_EQ(ZSTD_findFrameCompressedSize(data.data(), data.size()), data.size());  // one frame

    MemSource count_src(data);
    auto count = read_back_archive(count_src);
    ASSERT_TRUE(count) << count.error().text();
    // Five matches the regular files written: c.txt, the long name, ro.txt, run.sh and inside.txt.
    // Folders and the link are not counted.
    EXPECT_EQ(count.value(), 5u);

    auto staging = dir / "staging";
    fs::create_directory(staging);
    MemSource src(data);
    auto r = extract_archive(src, staging);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(snapshot_tree(staging / "Docs"), before);
}

TEST(PackFolder, GnuHeadersFolderFirstTwoZeroBlocks) {
    test::TempDir dir;
    auto root = dir / "Docs";
    fs::create_directories(root);
    auto data = pack(root);
    // When the frame does not record its content size, a 64 KiB buffer is used, which is ample for
    // an empty folder.
    std::vector<char> tar(ZSTD_getFrameContentSize(data.data(), data.size()) == ZSTD_CONTENTSIZE_UNKNOWN
                              ? 1 << 16
                              : ZSTD_getFrameContentSize(data.data(), data.size()));
    auto n = ZSTD_decompress(tar.data(), tar.size(), data.data(), data.size());
    ASSERT_FALSE(ZSTD_isError(n));
    // An empty folder yields one 512-byte header plus two 512-byte zero blocks, 1536 bytes in all.
    ASSERT_EQ(n, 512u * 3);  // one header, two zero blocks
    EXPECT_EQ(std::string(tar.data(), 5), "Docs/");
    // Offsets 257 and 156 are the tar header's magic and type-flag fields. "ustar  \0" is the GNU
    // magic and '5' marks a directory. The name at offset 0 ends with a slash.
    EXPECT_EQ(std::memcmp(tar.data() + 257, "ustar  \0", 8), 0);
    EXPECT_EQ(tar[156], '5');
}

// Enough text for several of zstd's jobs: the worker threads compress it.
// Their output must stay one frame with a window every decoder accepts, read
// the same by the zstd tool and by our reader (older versions have the same).
TEST(PackFolder, CompressedOnWorkersStillOneFrameEveryDecoderReads) {
    test::TempDir dir;
    const fs::path root = dir / "Docs";
    std::string text;
    // Each line carries a pseudo-random number from a linear step on s, so the text does not
    // collapse to a tiny repeat. The loop runs until the text reaches 13 MiB.
    for (std::uint64_t i = 0, s = 7; text.size() < (13u << 20); ++i) {
        s = s * 6364136223846793005u + 1442695040888963407u;
        text += "ligne " + std::to_string(i) + " valeur " + std::to_string(s >> 40) + (i % 7 ? ";\n" : " {\n");
    }
    // Starting the files at offsets 0, 1000 and 2000 keeps their contents different.
    for (int f = 0; f < 3; ++f) write_test_file(root / ("part" + std::to_string(f) + ".txt"), text.substr(f * 1000));
    const auto data = pack(root);

    EXPECT_EQ(ZSTD_findFrameCompressedSize(data.data(), data.size()), data.size());
    ZSTD_frameHeader header{};
    ASSERT_EQ(ZSTD_getFrameHeader(&header, data.data(), data.size()), 0u);
    EXPECT_LE(header.windowSize, 8u << 20);  // the least window a decoder must support

    std::vector<std::uint8_t> ours;
    {
        MemSource compressed(data);
        // ZstdSource decompresses the wrapped source, so ours is the tar as our own reader sees
        // it.
        ZstdSource tar(compressed);
        crypto::VectorSink sink;
        std::vector<std::uint8_t> buf(1 << 16);
        ASSERT_TRUE(crypto::copy_stream(tar, sink, buf));
        ours = std::move(sink.data);
    }
    const fs::path packed = dir / "docs.tar.zst", unpacked = dir / "docs.tar";
    {
        std::ofstream out(packed, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    // This needs the zstd command-line tool on the PATH. Its exit status must be zero and its
    // output must match ours byte for byte.
    ASSERT_EQ(std::system(("zstd -q -d -c '" + packed.string() + "' > '" + unpacked.string() + "'").c_str()), 0);
    std::ifstream in(unpacked, std::ios::binary);
    const std::vector<std::uint8_t> theirs{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(theirs, ours);
    // The three files hold 3 × size − (0 + 1000 + 2000) bytes. Tar headers and padding add more,
    // so the tar must be strictly larger.
    EXPECT_GT(ours.size(), 3 * text.size() - 3000);

    MemSource back(data);
    auto count = read_back_archive(back);
    ASSERT_TRUE(count) << count.error().text();
    EXPECT_EQ(count.value(), 3u);
}

TEST(PackFolder, RecoveryDocumentInsideIsRefused) {
    const std::string marker = "QUILLMERE-RECOVERY-KEY-DOCUMENT";
    // The marker starts 10 bytes before the 256 KiB mark and ends after it, so a scan reading 256
    // KiB pieces sees it split across two pieces.
    std::string straddling(256 * 1024 - 10, 'x');
    straddling += marker + "tail";
    const std::string listed = "contenu exporte";
    // The digest of listed is passed in, so a file with exactly those bytes is refused whatever
    // its name.
    std::vector<std::string> digests = {crypto::sha256_hex(
        {reinterpret_cast<const std::uint8_t*>(listed.data()), listed.size()})};
    struct Case {
        const char* name;
        std::string file;
        std::string content;
        bool refused;
    };
    const Case cases[] = {
        {"by name", "Quillmere-Cle-De-Recuperation.pdf", "x", true},
        {"marker", "notes.pdf", "avant " + marker + " apres", true},
        {"marker across pieces", "big.bin", straddling, true},
        {"listed digest", "export.pdf", listed, true},
        {"marker in small letters", "notes.pdf", "quillmere-recovery-key-document", false},
        {"over 4 MiB", "huge.bin", std::string(4 * 1024 * 1024 + 1, 'y') + marker, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // The file sits two levels down, so the check must reach nested folders.
        write_test_file(dir / "Docs" / "sub" / c.file, c.content);
        MemSink sink;
        auto r = pack_folder(PackInput{dir / "Docs", digests, nullptr, 0}, sink);
        EXPECT_EQ(!r, c.refused);
        if (!r) {
            EXPECT_EQ(r.error().text(), kRecoveryDocumentText);
        }
    }
}

TEST(ExtractArchive, SpecialEntriesBecomeRegularFiles) {
    test::TempDir dir;
    auto staging = dir / "staging";
    fs::create_directory(staging);
    auto data = raw_archive({{"d/", AE_IFDIR}, {"d/fifo", AE_IFIFO}, {"d/dev", AE_IFCHR}, {"d/f", AE_IFREG, "ok"}});
    MemSource src(data);
    auto r = extract_archive(src, staging);
    ASSERT_TRUE(r) << r.error().text();
    // symlink_status is used so that a link at these paths would not pass as a regular file. The
    // FIFO and the character device must become plain files.
    for (const char* n : {"d/fifo", "d/dev", "d/f"}) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(staging / n))) << n;
}

TEST(ExtractArchive, TruncatedStreamFails) {
    test::TempDir dir;
    write_test_file(dir / "Docs" / "f.txt", std::string(100000, 'z'));
    auto data = pack(dir / "Docs");
    // Dropping the last 5 bytes cuts off the end of the zstd frame, so extraction must report
    // failure rather than succeed on a partial stream.
    data.resize(data.size() - 5);
    fs::create_directory(dir / "staging");
    MemSource src(data);
    EXPECT_FALSE(extract_archive(src, dir / "staging"));
}

}  // namespace
}  // namespace qm::ops
