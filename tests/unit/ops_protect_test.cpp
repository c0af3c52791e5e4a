/*
 * Tests the road from a plain file or folder to an encrypted blob in the store and back out again,
 * and every refusal along that road. Each test builds an Env: a temporary folder, a fresh random
 * key and a manual clock. Env::protect runs protection first and wipes the source only after a
 * blob was stored. Extraction tests then read that blob, or one built from raw archive entries,
 * and check the results. They check what was written, which error text or kind came back, and that
 * no temporary, staging folder, partial file or thread is left behind.
 */
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "crypto/protected_file.hpp"
#include "crypto/seal.hpp"
#include "items/blob.hpp"
#include "items/source.hpp"
#include "ops/archive.hpp"
#include "ops/extract.hpp"
#include "ops/names.hpp"
#include "ops/recovery_scan.hpp"
#include "platform/random.hpp"
#include "support/raw_archive.hpp"
#include "support/small_fs.hpp"
#include "support/stream_stages.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"

namespace qm::ops {
namespace {
namespace fs = std::filesystem;
using test::snapshot_tree;
using test::write_test_file;

using crypto::random_key;
using items::blob_temp_path;
using items::kLinkText;
using items::kSpecialFileText;
using items::protect_file;
using items::protect_folder;
using items::ProtectInput;
using items::remove_stale_blob_temps;
using items::SourceWipe;
using items::Stored;
using items::verify_and_place;
using items::wipe_source;
using items::write_and_read_back;
using items::write_protected_temp;

// Per-test fixture; each test or case builds its own so nothing is shared between cases. The clock
// is fixed at 1'750'000'000, which is why a protected item's protected_at can be checked exactly.
struct Env {
    test::TempDir dir;
    Key32 key = random_key();
    platform::ManualClock clock{1'750'000'000};
    fs::path blobs() const { return dir / "blobs"; }
    fs::path blob() const { return dir / "blobs" / "b.bin"; }
    // The blob store folder must exist before store_listing runs, because a directory_iterator on
    // a missing folder throws.
    Env() { fs::create_directories(blobs()); }

    // What a full protection gives back: the stored record and the outcome of wiping the source,
    // which tests check separately.
    struct Done {
        Stored stored;
        SourceWipe wipe;
        const crypto::Metadata& meta() const { return stored.meta; }
    };
    // The whole road: the blob in place, and only then the source wiped.
    Result<Done, crypto::CryptoError> protect(const fs::path& src, ProgressFn progress = nullptr,
                                              std::span<const std::string> digests = {}) {
        ProtectInput in{src, blob(), key, std::move(progress), digests, clock};
        // fs::is_directory follows the path as given, so a trailing "//" on a folder still picks
        // protect_folder, while a trailing "/" on a plain file makes it false and the file path
        // reports ENOTDIR.
        auto stored = fs::is_directory(src) ? protect_folder(in) : protect_file(in);
        if (!stored) return Err{std::move(stored).error()};
        // Protection by itself must never touch the source; only the separate wipe_source step may
        // remove it.
        EXPECT_TRUE(fs::exists(src)) << "wiped before its blob was recorded";
        // Reached only when storing succeeded; on any error the early return above leaves the
        // source exactly as it was.
        auto wipe = wipe_source(stored.value());
        return Done{std::move(stored).value(), std::move(wipe)};
    }
    // A folder item named `name` whose archive holds `entries` as written.
    fs::path folder_item(const std::string& name, const std::vector<test::RawEntry>& entries) {
        // The archive bytes are built from the entries verbatim, with none of the packer's checks,
        // so hostile names and link entries reach extraction.
        auto data = test::raw_archive(entries);
        crypto::Metadata meta{name, crypto::ItemKind::Folder, 1, std::nullopt, 1, 1};
        auto path = dir / "item.bin";
        // The callback gets the plain-byte sink of the encrypted writer; a refused write is turned
        // into a meta error so the call fails.
        auto written = write_protected_temp(path, key, meta, [&](ByteSink& s) -> CryptoStatus {
            if (!s.write(data)) return Err{crypto::CryptoError::meta()};
            return std::monostate{};
        });
        EXPECT_TRUE(written);
        return path;
    }
    // Nothing but blobs in the store: no temporary left behind.
    std::vector<std::string> store_listing() const {
        std::vector<std::string> names;
        // File names only, in directory order, which is unspecified; tests comparing more than one
        // name sort the result first.
        for (auto& e : fs::directory_iterator(blobs())) names.push_back(e.path().filename().string());
        return names;
    }
};

// A byte that differs from what it was, whatever that was.
void flip_byte(const fs::path& p, std::streamoff at, std::ios::seekdir from) {
    // Opening with both in and out does not truncate, so only the one byte changes.
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(at, from);
    const char was = static_cast<char>(f.get());
    // get() moved the position past the byte, so the write position is set back to the same spot;
    // a negative offset with std::ios::end counts from the end.
    f.seekp(at, from);
    // Inverting every bit makes the new byte differ from the old one whatever its value.
    f.put(static_cast<char>(~was));
}

// True when any entry of `dir` carries the staging prefix, that is, when an extraction left its
// working folder behind.
bool has_staging(const fs::path& dir) {
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(kStagingPrefix)) return true;
    return false;
}

TEST(ProtectFile, RoundTripAcrossChunkSizes) {
    // Sizes chosen to cover empty input, exactly one mebibyte, and a length three bytes past a
    // multiple of a mebibyte.
    for (std::size_t size : {std::size_t{0}, std::size_t{1} << 20, (std::size_t{8} << 20) + 3}) {
        SCOPED_TRACE(size);
        Env env;
        std::string content(size, '\0');
        platform::random_bytes(content.data(), content.size());
        auto src = env.dir / "in" / "data.bin";
        write_test_file(src, content);
        // A known mtime, so that meta().modified can be checked against it.
        test::set_mtime(src, 1'234'567'890);
        auto r = env.protect(src);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->wipe.failed, 0u);
        EXPECT_FALSE(fs::exists(src));
        EXPECT_EQ(r->meta().name, "data.bin");
        EXPECT_EQ(r->meta().size, size);
        EXPECT_EQ(r->meta().modified, 1'234'567'890);
        EXPECT_EQ(r->meta().protected_at, 1'750'000'000);
        EXPECT_EQ(env.store_listing(), std::vector<std::string>{"b.bin"});

        // The source was wiped, so its name is free in its old folder and extraction lands on
        // exactly the same path.
        auto out = extract_item(env.blob(), env.key, env.dir / "in", nullptr);
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(out.value(), src);
        // snapshot_tree keys the path it was given under the empty string.
        EXPECT_EQ(snapshot_tree(src).at("").content, content);
    }
}

TEST(ProtectFile, ProgressOfAnEightMebibyteFile) {
    Env env;
    auto src = env.dir / "big";
    write_test_file(src, std::string(8 << 20, 'p'));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    ASSERT_TRUE(env.protect(src, [&](std::uint64_t d, std::uint64_t t) { seen.emplace_back(d, t); }));
    const std::uint64_t M = 1 << 20;
    // Reports give bytes done and total; for 8 MiB they come at 4 and 8 MiB and then once more at
    // the full length, the end-of-input report that the next test relies on.
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{4 * M, 8 * M}, {8 * M, 8 * M}, {8 * M, 8 * M}}));
}

TEST(ProtectFile, SourceChangedWhileReadIsKeptAndBlobRemoved) {
    Env env;
    auto src = env.dir / "doc.txt";
    write_test_file(src, "version 1");
    // The end-of-input report comes after the last read: another program
    // appends just then.
    auto r = env.protect(src, [&](std::uint64_t, std::uint64_t) { std::ofstream(src, std::ios::app) << " + ajout"; });
    ASSERT_FALSE(r);
    // The change is caught at verification, the blob and its temporary are removed, and the
    // changed source is kept as it is.
    EXPECT_EQ(r.error().kind(), crypto::CryptoError::Kind::Verify);
    EXPECT_EQ(snapshot_tree(src).at("").content, "version 1 + ajout");
    EXPECT_TRUE(env.store_listing().empty());
}

TEST(ProtectFile, ExistingBlobIsRefusedBeforeAnythingIsCreated) {
    Env env;
    // The blob path is taken before protection starts: the refusal must leave both the occupant
    // and the source untouched and create no temporary.
    write_test_file(env.blob(), "occupied");
    write_test_file(env.dir / "f", "x");
    auto r = env.protect(env.dir / "f");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "« " + env.blob().string() + " » existe déjà");
    EXPECT_TRUE(fs::exists(env.dir / "f"));
    EXPECT_EQ(env.store_listing(), std::vector<std::string>{"b.bin"});
}

// Opening a FIFO for reading would wait for a writer, so the type has to be checked before any
// open, or this test would hang.
TEST(ProtectFile, SpecialFilesAreRefusedWithoutBlocking) {
    Env env;
    ASSERT_EQ(::mkfifo((env.dir / "tube").c_str(), 0600), 0);
    write_test_file(env.dir / "cible", "c");
    // A link to a regular file: is_directory follows it, so protect_file is called and has to
    // refuse the link itself.
    fs::create_symlink(env.dir / "cible", env.dir / "lien");
    const std::pair<fs::path, const char*> cases[] = {
        {env.dir / "tube", kSpecialFileText},
        {"/dev/null", kSpecialFileText},
        {env.dir / "lien", kLinkText},
    };
    for (const auto& [path, text] : cases) {
        SCOPED_TRACE(path.string());
        auto r = env.protect(path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), text);
        EXPECT_TRUE(env.store_listing().empty());
    }
}

// A file named with a final "/" or "/." is not there for the system: nothing
// is read, written or wiped.
TEST(ProtectFile, AFileNamedWithAFinalSeparatorIsNotThere) {
    Env env;
    write_test_file(env.dir / "f.txt", "f");
    for (const char* tail : {"/", "/.", "//"}) {
        SCOPED_TRACE(tail);
        auto r = env.protect((env.dir / "f.txt").string() + tail);
        ASSERT_FALSE(r);
        ASSERT_NE(r.error().io_error(), nullptr) << r.error().text();
        EXPECT_EQ(r.error().io_error()->os_code(), ENOTDIR);
        EXPECT_EQ(snapshot_tree(env.dir / "f.txt").at("").content, "f");
        EXPECT_TRUE(env.store_listing().empty());
    }
}

// Three cases: the expected digest is altered, the source changes after its stamp was taken, or
// neither; only the last may produce a blob.
TEST(VerifyAndPlace, OnlyAVerifiedTemporaryOfAnUnchangedSourceBecomesTheBlob) {
    struct Case {
        const char* name;
        bool other_digest;
        bool source_changed;
    };
    for (const Case& c : {Case{"digest differs", true, false}, Case{"source changed", false, true},
                          Case{"both hold", false, false}}) {
        SCOPED_TRACE(c.name);
        Env env;
        auto src = env.dir / "src.txt";
        write_test_file(src, "contenu");
        struct stat st;
        // The stamp is taken before any change, as protection would take it when reading began.
        ASSERT_EQ(::lstat(src.c_str(), &st), 0);
        const auto tmp = blob_temp_path(env.blob());
        // Size 7 is the length of "contenu", the plain text written into the temporary.
        crypto::Metadata meta{"src.txt", crypto::ItemKind::File, 7, std::nullopt, 1, 1};
        auto written = write_protected_temp(tmp, env.key, meta, [&](ByteSink& out) -> CryptoStatus {
            const std::string text = "contenu";
            (void)out.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
            return std::monostate{};
        });
        ASSERT_TRUE(written);
        // The value returned by the write is the digest that verify_and_place compares against;
        // flipping the low bit of its first byte makes it differ.
        auto digest = written.value();
        if (c.other_digest) digest[0] ^= 1;
        // Appending "!" changes the file after its stamp was taken, so FileStamp::of(st) no longer
        // matches the file.
        if (c.source_changed) std::ofstream(src, std::ios::app) << "!";
        auto r = verify_and_place(tmp, env.blob(), env.key, digest, src, FileStamp::of(st));
        const bool holds = !c.other_digest && !c.source_changed;
        ASSERT_EQ(bool(r), holds);
        if (!holds) {
            EXPECT_EQ(r.error().kind(), crypto::CryptoError::Kind::Verify);
        }
        // On refusal the temporary is removed too, so the store stays empty, not merely without
        // b.bin.
        EXPECT_EQ(env.store_listing(), holds ? std::vector<std::string>{"b.bin"} : std::vector<std::string>{});
    }
}

// The read-back runs while the temporary is written, but from the file: a
// byte changed in the file after it was written is caught.
TEST(WriteAndReadBack, ReadsTheFileNotTheWriter) {
    for (bool damage : {false, true}) {
        SCOPED_TRACE(damage ? "damaged in the file" : "as written");
        Env env;
        const auto tmp = blob_temp_path(env.blob());
        const std::string piece(1 << 20, 'p');
        // The metadata size matches the sixteen pieces of 1 MiB written below.
        crypto::Metadata meta{"f", crypto::ItemKind::File, 16u << 20, std::nullopt, 1, 1};
        auto fill = [&](ByteSink& out) -> CryptoStatus {
            for (int i = 0; i < 16; ++i) {
                // Flushed into the file (the encryption may run on its own
                // thread), and not yet announced to the read-back.
                if (i == 4 && damage) {
                    if (!out.flush()) return Err{crypto::CryptoError::meta()};
                    flip_byte(tmp, 1 << 20, std::ios::beg);
                }
                if (!out.write({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}))
                    return Err{crypto::CryptoError::meta()};
            }
            return std::monostate{};
        };
        // Drains all plaintext and answers 7, which must come back as r->checked, showing the
        // check's own result is what the call returns.
        auto whole = [](ByteSource& plain) -> Result<std::uint64_t, crypto::CryptoError> {
            if (auto r = drain(plain); !r) return Err{crypto::map_io_error(std::move(r).error())};
            return std::uint64_t{7};
        };
        auto r = write_and_read_back(tmp, env.key, meta, fill, whole);
        ASSERT_EQ(bool(r), !damage);
        if (damage) {
            // The read-back decrypts what is in the file, so the damaged byte fails
            // authentication, not the check.
            EXPECT_EQ(r.error().kind(), crypto::CryptoError::Kind::Auth);
        } else {
            EXPECT_EQ(r->checked, 7u);
        }
    }
}

// Packing, encrypting, writing, digests and read-back run on threads of their
// own: a failure in any of them, with pieces still in flight in the others,
// is what the call answers, never a digest that would let the source go.
TEST(WriteAndReadBack, AFailureInAnyStageIsReported) {
    using crypto::CryptoError;
    struct Case {
        const char* what;
        // Writing to /dev/full fails with ENOSPC on every write, so the writer stage fails from
        // its first write.
        bool disk_full;     // the temporary lies on a device that is always full
        // Compared with the loop index, each step being one 1 MiB piece: 6 means six pieces went
        // down before the packing fails.
        int fill_fails_at;  // MiB written before the packing fails (-1: never)
        bool check_fails;
        CryptoError expected;
    };
    const Case cases[] = {
        {"the packing fails", false, 6, false, CryptoError::meta()},
        {"the disk is full", true, -1, false, CryptoError::io(crypto::IoError::from_errno(ENOSPC))},
        {"the read-back's check fails", false, -1, true, CryptoError::verify()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case needs /dev/full as a device; where it is missing the test is skipped.
        if (c.disk_full && !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
        Env env;
        const fs::path tmp = c.disk_full ? fs::path("/dev/full") : blob_temp_path(env.blob());
        std::vector<std::uint8_t> piece(1 << 20);
        platform::random_bytes(piece.data(), piece.size());
        crypto::Metadata meta{"f", crypto::ItemKind::Folder, 12u << 20, std::nullopt, 1, 1};
        auto fill = [&](ByteSink& out) -> CryptoStatus {
            for (int i = 0; i < 12; ++i) {
                if (i == c.fill_fails_at) return Err{CryptoError::meta()};
                // A sink refusal is passed on mapped, so the fill stops as soon as a stage below
                // has failed.
                if (auto r = out.write(piece); !r) return Err{crypto::map_io_error(std::move(r).error())};
            }
            return std::monostate{};
        };
        auto check = [&](ByteSource& plain) -> Result<std::uint64_t, CryptoError> {
            if (auto r = drain(plain); !r) return Err{crypto::map_io_error(std::move(r).error())};
            // The check fails only after draining all plaintext, so its failure comes after every
            // other stage has finished.
            if (c.check_fails) return Err{CryptoError::verify()};
            return std::uint64_t{1};
        };
        auto r = write_and_read_back(tmp, env.key, meta, fill, check);
        ASSERT_FALSE(r);
        // The exact error is compared, not only the failure, so each stage's own error is the one
        // reported.
        EXPECT_EQ(r.error(), c.expected) << r.error().text();
    }
}

// A temporary counts as stale only when it is a regular file named "." + blob name + "." + twelve
// lowercase hex digits + ".tmp".
TEST(RemoveStaleBlobTemps, OnlyTemporariesOfBlobsGo) {
    Env env;
    const std::string id = "0f1e2d3c-4b5a-4697-8877-665544332211";
    const std::string temp = "." + id + ".bin.0123456789ab.tmp";
    write_test_file(env.blobs() / temp, "chiffré, inachevé");
    // Kept: the blob itself, uppercase hex, a foreign name and an extra suffix after ".tmp".
    for (const std::string& keep : std::vector<std::string>{id + ".bin", "." + id + ".bin.0123456789AB.tmp", ".autre.tmp",
                                                            "." + id + ".bin.0123456789ab.tmp.old"})
        write_test_file(env.blobs() / keep, "à garder");
    // A folder with a matching name is kept as well: only regular files go.
    fs::create_directories(env.blobs() / ("." + id + ".bin.aaaaaaaaaaaa.tmp"));
    remove_stale_blob_temps(env.blobs());
    auto left = env.store_listing();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"." + id + ".bin.0123456789AB.tmp", "." + id + ".bin.0123456789ab.tmp.old",
                                              "." + id + ".bin.aaaaaaaaaaaa.tmp", ".autre.tmp", id + ".bin"}));
    // A store that does not exist yet is no error and throws nothing.
    remove_stale_blob_temps(env.dir / "absent");  // no store yet: nothing to do
}

fs::path make_tree(const fs::path& root) {
    std::string long_name;
    // Thirty "ü" are sixty bytes in UTF-8; with the suffix the name is 114 bytes, past 100 bytes.
    for (int i = 0; i < 30; ++i) long_name += "ü";
    long_name += "-nom-de-fichier-qui-dépasse-largement-cent-octets.txt";
    write_test_file(root / "a" / "b" / "c.txt", "profond");
    write_test_file(root / long_name, std::string(70000, 'n'));
    write_test_file(root / "lecture seule.txt", "ne pas modifier");
    write_test_file(root / "ro" / "x.txt", "dans un dossier protégé");
    fs::create_directories(root / "vide");
    // A read-only file and a read-only folder: protection must still read them, and extraction
    // must restore their permissions.
    fs::permissions(root / "lecture seule.txt", fs::perms::owner_read);
    test::set_mtime(root / "a" / "b" / "c.txt", 1'000'000'000);
    // Folder mtimes are set after their contents are written, since adding an entry changes a
    // folder's mtime; the root comes last for the same reason.
    test::set_mtime(root / "a" / "b", 1'000'000'100);
    test::set_mtime(root / "vide", 1'100'000'000);
    test::set_mtime(root / "ro", 1'200'000'000);
    // Permissions of "ro" are narrowed only after x.txt was written inside it, since nothing can
    // be created there afterwards.
    fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    test::set_mtime(root, 1'300'000'000);
    return root;
}

TEST(ProtectFolder, RoundTripReproducesTheTree) {
    Env env;
    auto root = make_tree(env.dir / "in" / "Dossier");
    auto before = snapshot_tree(root);
    std::vector<std::uint64_t> dones;
    auto r = env.protect(root, [&](std::uint64_t d, std::uint64_t) { dones.push_back(d); });
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->wipe.failed, 0u);
    EXPECT_FALSE(r->wipe.source_left);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(r->meta().kind, crypto::ItemKind::Folder);
    // Four regular files: c.txt, the long name, the read-only file and ro/x.txt; the empty folder
    // is not counted.
    EXPECT_EQ(r->meta().file_count, 4u);
    EXPECT_EQ(dones.size(), 4u);  // one report per file
    EXPECT_EQ(env.store_listing(), std::vector<std::string>{"b.bin"});

    auto out = extract_item(env.blob(), env.key, env.dir / "in", nullptr);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out.value(), root);
    // The whole snapshot must match, including the read-only folder, the empty folder and mtimes
    // as snapshot_tree records them.
    EXPECT_EQ(snapshot_tree(root), before);
    EXPECT_FALSE(has_staging(env.dir / "in"));
}

TEST(ProtectFolder, LinksAndSpecialFilesAreNeitherArchivedNorWiped) {
    Env env;
    auto root = env.dir / "Docs";
    write_test_file(root / "f.txt", "f");
    write_test_file(env.dir / "cible.txt", "cible");
    fs::create_symlink(env.dir / "cible.txt", root / "lien");
    ASSERT_EQ(::mkfifo((root / "tube").c_str(), 0600), 0);
    auto r = env.protect(root);
    ASSERT_TRUE(r) << r.error().text();
    // Only f.txt counts; the link and the FIFO make up left_out 2, and the root stays because they
    // remain in it.
    EXPECT_EQ(r->meta().file_count, 1u);
    EXPECT_TRUE(r->wipe.source_left);
    EXPECT_EQ(r->wipe.left_out, 2u);
    EXPECT_FALSE(fs::exists(root / "f.txt"));
    EXPECT_TRUE(fs::is_symlink(root / "lien"));
    EXPECT_TRUE(fs::is_fifo(root / "tube"));
    // The link's target outside the folder is neither read into the archive nor wiped.
    EXPECT_EQ(snapshot_tree(env.dir / "cible.txt").at("").content, "cible");
    auto out = extract_item(env.blob(), env.key, env.dir / "restored", nullptr);
    ASSERT_TRUE(out);
    EXPECT_EQ(snapshot_tree(out.value()).size(), 2u);  // the folder and f.txt
}

TEST(ProtectFolder, TrailingSeparatorStillNamesTheFolder) {
    Env env;
    write_test_file(env.dir / "Docs" / "f.txt", "f");
    auto r = env.protect((env.dir / "Docs").string() + "//");
    ASSERT_TRUE(r) << r.error().text();
    // Trailing separators are ignored in the stored name.
    EXPECT_EQ(r->meta().name, "Docs");
    EXPECT_FALSE(fs::exists(env.dir / "Docs"));
}

TEST(ProtectFolder, ChangesDuringProtection) {
    struct Case {
        const char* name;
        // Runs at the first progress report only, that is after the first file was packed.
        void (*during)(const fs::path& root);  // after the first file was packed
        bool protects;
        bool source_left;
    };
    const Case cases[] = {
        // "a" and "z" are listed before any file is packed: a file added at the
        // top is neither archived nor counted, and survives the wipe.
        {"file added to a listed folder", [](const fs::path& r) { write_test_file(r / "nouveau.txt", "n"); }, true,
         true},
        {"file changed after it was packed",
         [](const fs::path& r) {
             for (auto& e : fs::recursive_directory_iterator(r))
                 if (e.is_regular_file()) std::ofstream(e.path(), std::ios::app) << "!";
         },
         true, true},
        // Archived but not counted: the count check refuses the blob.
        {"file added to a folder not yet listed",
         [](const fs::path& r) {
             for (const char* d : {"a", "z"}) write_test_file(r / d / "sub" / "nouveau.txt", "n");
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        auto root = env.dir / "Docs";
        write_test_file(root / "a" / "one.txt", "1");
        write_test_file(root / "z" / "two.txt", "2");
        // `once` limits the change to the first report, so later reports leave the tree alone.
        bool once = false;
        auto r = env.protect(root, [&](std::uint64_t, std::uint64_t) {
            if (!once) c.during(root);
            once = true;
        });
        ASSERT_EQ(bool(r), c.protects) << (r ? "" : r.error().text());
        EXPECT_EQ(fs::exists(root), c.source_left);
        if (r) {
            EXPECT_TRUE(r->wipe.source_left);
            EXPECT_EQ(env.store_listing(), std::vector<std::string>{"b.bin"});
        } else {
            // A refused folder leaves no blob and wipes nothing, so every original file is still
            // there.
            EXPECT_EQ(r.error().kind(), crypto::CryptoError::Kind::Verify);
            EXPECT_TRUE(env.store_listing().empty());
            EXPECT_TRUE(fs::exists(root / "a" / "one.txt"));
        }
    }
}

TEST(ProtectFolder, RecoveryDocumentInsideRefusedBeforeAnyWipe) {
    Env env;
    auto root = env.dir / "Docs";
    write_test_file(root / "a.txt", "a");
    // A file carrying the recovery-document marker anywhere in the tree refuses the whole folder
    // before any wipe.
    write_test_file(root / "sous" / "clé.pdf", "%PDF QUILLMERE-RECOVERY-KEY-DOCUMENT");
    auto r = env.protect(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kRecoveryDocumentText);
    EXPECT_TRUE(fs::exists(root / "a.txt"));
    EXPECT_TRUE(env.store_listing().empty());
}

TEST(ExtractItem, DamagedOrForeignBlobsLeaveNoStaging) {
    struct Case {
        const char* name;
        void (*damage)(const fs::path& blob);
        bool other_key;
        crypto::CryptoError::Kind kind;
    };
    const Case cases[] = {
        {"last chunk altered",
         [](const fs::path& b) { flip_byte(b, -3, std::ios::end); },
         false, crypto::CryptoError::Kind::Auth},
        {"cut short", [](const fs::path& b) { fs::resize_file(b, fs::file_size(b) - 1); }, false,
         crypto::CryptoError::Kind::Auth},
        {"other vault", [](const fs::path&) {}, true, crypto::CryptoError::Kind::Auth},
        {"missing", [](const fs::path& b) { fs::remove(b); }, false, crypto::CryptoError::Kind::Io},
    };
    for (bool folder : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (folder ? " (folder)" : " (file)"));
            Env env;
            auto src = env.dir / "src";
            if (folder)
                write_test_file(src / "f.bin", std::string(3 << 20, 'f'));
            else
                write_test_file(src, std::string(3 << 20, 'f'));
            ASSERT_TRUE(env.protect(src));
            c.damage(env.blob());
            auto dest = env.dir / "dest";
            fs::create_directories(dest);
            auto out = extract_item(env.blob(), c.other_key ? random_key() : env.key, dest, nullptr);
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().kind(), c.kind) << out.error().text();
            // Whatever the failure, the destination holds nothing: no partial file and no staging
            // folder.
            EXPECT_TRUE(fs::is_empty(dest));
        }
    }
}

TEST(ExtractItem, HostileArchivesRefusedWithNoStagingLeft) {
    using test::RawEntry;
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        std::string text;
    };
    // RawEntry takes name, type, content, then a link target and a hard-link target, as the link
    // cases show.
    const Case cases[] = {
        {"dot dot", {{"Docs/", AE_IFDIR}, {"Docs/ok", AE_IFREG, "1"}, {"../x", AE_IFREG, "evil"}}, kArchiveUnsafeText},
        {"absolute", {{"Docs/", AE_IFDIR}, {"/x", AE_IFREG, "evil"}}, kArchiveEscapeText},
        {"dot dot deeper", {{"Docs/", AE_IFDIR}, {"Docs/a/../../x", AE_IFREG, "evil"}}, kArchiveUnsafeText},
        {"dot", {{"./", AE_IFDIR}, {"./x", AE_IFREG, "evil"}}, kArchiveUnsafeText},
        {"symlink", {{"Docs/", AE_IFDIR}, {"Docs/l", AE_IFLNK, "", "/etc"}}, kArchiveLinkText},
        {"hard link", {{"Docs/f", AE_IFREG, "x"}, {"Docs/h", AE_IFREG, "", "", "Docs/f"}}, kArchiveLinkText},
        {"duplicate",
         {{"Docs/f", AE_IFREG, "1"}, {"Docs/f", AE_IFREG, "2"}},
         "Erreur d'entrée/sortie : Docs/f : le fichier existe déjà"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        auto tmp = env.folder_item("Docs", c.entries);
        auto dest = env.dir / "dest";
        fs::create_directories(dest);
        auto out = extract_item(tmp, env.key, dest, nullptr);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().text(), c.text);
        EXPECT_TRUE(fs::is_empty(dest));
        // Nothing was written one level above the destination either.
        EXPECT_FALSE(fs::exists(env.dir / "x"));
    }
}

std::string random_text(std::size_t n) {
    std::string s(n, '\0');
    platform::random_bytes(s.data(), s.size());
    return s;
}

// Decrypting, decompressing and unpacking run side by side: whichever stage
// fails, the others stop, the answer is the one a single thread gave, no
// partial file or staging folder is left and no thread outlives the call.
TEST(ExtractItem, AStageThatFailsStopsTheOthersAndLeavesNothing) {
    using test::RawEntry;
    using Mounts = std::vector<std::unique_ptr<test::SmallFs>>;
    // Each case prepares the item to extract; an empty path means the small file system could not
    // be mounted.
    struct Case {
        const char* name;
        // Answers the protected file; `dest` may be replaced by a small file system.
        std::function<fs::path(Env&, const fs::path& dest, Mounts&)> prepare;
        std::string text;
        // When set, only the end of the text is compared, since the entry the disk refused first
        // comes before it.
        bool ends = false;  // the text ends the answer (which entry the disk refused depends on their order)
    };
    const Case cases[] = {
        {"name refused after megabytes",
         [](Env& env, const fs::path&, Mounts&) {
             // Nine megabytes of random content come before the unsafe name, so unpacking is well
             // under way when the refusal comes.
             return env.folder_item("Docs", {{"Docs/", AE_IFDIR},
                                             {"Docs/gros.bin", AE_IFREG, random_text(9 << 20)},
                                             {"Docs/../x", AE_IFREG, "evil"}});
         },
         kArchiveUnsafeText},
        {"chunk damaged half-way",
         [](Env& env, const fs::path&, Mounts&) {
             write_test_file(env.dir / "src" / "gros.bin", random_text(9 << 20));
             EXPECT_TRUE(env.protect(env.dir / "src"));
             // Damage 5 MiB into the blob, so earlier chunks were already decrypted and unpacked
             // when authentication fails.
             flip_byte(env.blob(), 5 << 20, std::ios::beg);
             return env.blob();
         },
         crypto::CryptoError::auth().text()},
        {"disk full while unpacking a folder",
         [](Env& env, const fs::path& dest, Mounts& m) {
             // A 1 MiB file system at dest: the 3 MiB files of the folder, or the single 6 MiB
             // file, overflow it part way.
             m.push_back(std::make_unique<test::SmallFs>(dest, 1 << 20));
             if (!m.back()->mounted()) return fs::path();
             write_test_file(env.dir / "src" / "a.bin", random_text(3 << 20));
             write_test_file(env.dir / "src" / "b.bin", random_text(3 << 20));
             EXPECT_TRUE(env.protect(env.dir / "src"));
             return env.blob();
         },
         " : espace disque insuffisant", true},
        {"disk full while writing a file",
         [](Env& env, const fs::path& dest, Mounts& m) {
             m.push_back(std::make_unique<test::SmallFs>(dest, 1 << 20));
             if (!m.back()->mounted()) return fs::path();
             write_test_file(env.dir / "gros.bin", random_text(6 << 20));
             EXPECT_TRUE(env.protect(env.dir / "gros.bin"));
             return env.blob();
         },
         "Erreur d'entrée/sortie : espace disque insuffisant"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        Mounts mounts;
        const fs::path dest = env.dir / "dest";
        fs::create_directories(dest);
        const fs::path item = c.prepare(env, dest, mounts);
        // Skipped by printing and moving on rather than GTEST_SKIP, so the cases that follow still
        // run.
        if (item.empty()) {
            std::printf("[  SKIPPED ] %s: %s\n", c.name, test::kNeedsMountText);
            continue;
        }
        // Threads are counted before the call so that no_thread_since can show every stage thread
        // ended with it.
        const auto threads = test::threads_before();
        auto out = extract_item(item, env.key, dest, nullptr);
        ASSERT_FALSE(out);
        if (c.ends)
            EXPECT_TRUE(out.error().text().ends_with(c.text)) << out.error().text();
        else
            EXPECT_EQ(out.error().text(), c.text);
        EXPECT_TRUE(fs::is_empty(dest));
        EXPECT_TRUE(test::no_thread_since(threads));
    }
}

// A FIFO or a device in the store's place of a protected file would block
// the reading thread for ever or never end: refused before anything is read.
TEST(ExtractItem, OnlyARegularFileIsRead) {
    Env env;
    // A FIFO in the blob's place and /dev/zero, which never ends; both must be refused before any
    // read.
    ASSERT_EQ(::mkfifo(env.blob().c_str(), 0600), 0);
    const fs::path dest = env.dir / "dest";
    for (const fs::path& item : {env.blob(), fs::path("/dev/zero")}) {
        SCOPED_TRACE(item);
        auto out = extract_item(item, env.key, dest, nullptr);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().text(), "Erreur d'entrée/sortie : pas un fichier ordinaire");
    }
}

// The reports are counted where the protected file is read, and told in
// order on the thread that called, the last one at the whole length.
TEST(ExtractItem, ProgressIsToldOnTheCallingThread) {
    Env env;
    write_test_file(env.dir / "src" / "a.bin", random_text(7 << 20));
    write_test_file(env.dir / "src" / "b.bin", random_text(6 << 20));
    ASSERT_TRUE(env.protect(env.dir / "src"));
    std::vector<std::uint64_t> done;
    bool elsewhere = false;
    const auto caller = std::this_thread::get_id();
    auto out = extract_item(env.blob(), env.key, env.dir / "dest", [&](std::uint64_t d, std::uint64_t t) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        // Progress is counted in bytes of the protected file, so the total is the blob's size on
        // disk.
        EXPECT_EQ(t, fs::file_size(env.blob()));
        done.push_back(d);
    });
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_FALSE(elsewhere);
    // At least three reports for about 13 MiB of content, rising and ending at the whole length.
    ASSERT_GE(done.size(), 3u);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(done.back(), fs::file_size(env.blob()));
}

TEST(ExtractItem, NamesAndDestinations) {
    Env env;
    auto dest = env.dir / "dest";
    write_test_file(dest / "photo.jpg", "ancienne");
    write_test_file(dest / "photo (1).jpg", "ancienne 1");
    auto src = env.dir / "photo.jpg";
    write_test_file(src, "nouvelle");
    ASSERT_TRUE(env.protect(src));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    auto out = extract_item(env.blob(), env.key, dest, [&](std::uint64_t d, std::uint64_t t) { seen.emplace_back(d, t); });
    ASSERT_TRUE(out);
    // photo.jpg and photo (1).jpg are taken, so the first free name is photo (2).jpg; the existing
    // files stay as they were.
    EXPECT_EQ(out.value(), dest / "photo (2).jpg");
    EXPECT_EQ(snapshot_tree(dest / "photo.jpg").at("").content, "ancienne");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().first, fs::file_size(env.blob()));
    EXPECT_EQ(seen.back().second, fs::file_size(env.blob()));

    // A missing destination folder is created with its parents.
    auto deep = env.dir / "nouveau" / "dossier";
    // In the new folder the plain name is free, so no number is added.
    auto again = extract_item(env.blob(), env.key, deep, nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value(), deep / "photo.jpg");
}

TEST(ExtractItem, FolderContentLandsDirectlyInTheTarget) {
    using test::RawEntry;
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        std::string item_name;
        std::string target;
        std::vector<std::string> files;  // relative to the target
    };
    // The target takes the item's name, except where the archive holds the exact bytes of a name
    // the index shows lossily; several tops or a file at the top are wrapped in the item's name.
    const Case cases[] = {
        // Names that only Windows refuses, inside and at the top.
        {"windows-only names",
         {{"C:\\x/", AE_IFDIR}, {"C:\\x/a\\..\\b", AE_IFREG, "1"}, {"C:\\x/\\\\serveur\\p", AE_IFREG, "2"}},
         "C:\\x",
         "C:\\x",
         {"\\\\serveur\\p", "a\\..\\b"}},
        {"top folder named otherwise", {{"autre/", AE_IFDIR}, {"autre/f.txt", AE_IFREG, "f"}}, "plan:été?", "plan:été?",
         {"f.txt"}},
        // The index shows such a name lossily; the archive keeps its bytes.
        {"name that is not UTF-8", {{"caf\xE9/", AE_IFDIR}, {"caf\xE9/f", AE_IFREG, "f"}}, "caf\uFFFD", "caf\xE9",
         {"f"}},
        {"several tops are wrapped",
         {{"a/", AE_IFDIR}, {"a/f", AE_IFREG, "1"}, {"g", AE_IFREG, "2"}},
         "Docs",
         "Docs",
         {"a/f", "g"}},
        {"a single file at the top is wrapped", {{"g", AE_IFREG, "2"}}, "Docs", "Docs", {"g"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        auto tmp = env.folder_item(c.item_name, c.entries);
        auto dest = env.dir / "dest";
        auto out = extract_item(tmp, env.key, dest, nullptr);
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(out.value(), dest / c.target);
        std::vector<std::string> files;
        for (auto& [rel, node] : snapshot_tree(out.value()))
            if (node.kind == 'f') files.push_back(rel);
        EXPECT_EQ(files, c.files);
        // The destination holds only the target: no staging and nothing placed beside it.
        EXPECT_EQ(test::dir_listing(dest), std::vector<fs::path>{dest / c.target});
    }
}

TEST(ExtractItem, StaleStagingIsSweptWhileALiveOneIsKept) {
    Env env;
    auto dest = env.dir / "dest";
    // Stale staging is the prefix plus exactly twelve lowercase hex digits, swept whether a
    // folder, even one holding a read-only subfolder, or a file.
    const std::string stale = std::string(kStagingPrefix) + "0123456789ab";
    write_test_file(dest / stale / "ro" / "copie.txt", "copie");
    fs::permissions(dest / stale / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    write_test_file(dest / (std::string(kStagingPrefix) + "ba9876543210"), "copie");
    // Not ours by name or kind: left alone.
    const std::vector<std::string> kept = {
        std::string(kStagingPrefix) + "0123456789AB", std::string(kStagingPrefix) + "0123456789abc",
        std::string(kStagingPrefix) + "notes", "0123456789ab", "a.txt"};
    for (const auto& k : kept) write_test_file(dest / k, "à garder");
    // A link with a stale-looking name is kept: only folders and regular files are swept.
    fs::create_symlink(env.dir / "ailleurs", dest / (std::string(kStagingPrefix) + "aaaaaaaaaaaa"));

    auto src = env.dir / "gros.bin";
    write_test_file(src, std::string(5 << 20, 'g'));
    ASSERT_TRUE(env.protect(src));
    auto other_src = env.dir / "petit.txt";
    write_test_file(other_src, "p");
    // Protected straight to c.bin without a wipe, so a second item is ready for the nested
    // extraction.
    ProtectInput other{other_src, env.blobs() / "c.bin", env.key, nullptr, {}, env.clock};
    ASSERT_TRUE(protect_file(other));

    // A second extraction into the same folder while the first one writes.
    bool once = false;
    auto out = extract_item(env.blob(), env.key, dest, [&](std::uint64_t done, std::uint64_t total) {
        // The report at the full length is skipped so the inner extraction runs while the outer
        // one is still writing its staging.
        if (once || done == total) return;
        once = true;
        auto inner = extract_item(env.blobs() / "c.bin", env.key, dest, nullptr);
        EXPECT_TRUE(inner) << inner.error().text();
    });
    ASSERT_TRUE(once);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(fs::file_size(out.value()), 5u << 20);
    // Both outputs, the link and every kept name; the two stale entries are gone, and the live
    // staging was never swept.
    std::vector<fs::path> want = {dest / "gros.bin", dest / "petit.txt",
                                  dest / (std::string(kStagingPrefix) + "aaaaaaaaaaaa")};
    for (const auto& k : kept) want.push_back(dest / k);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(test::dir_listing(dest), want);
}

}  // namespace
}  // namespace qm::ops
