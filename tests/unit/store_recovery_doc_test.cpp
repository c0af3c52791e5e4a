/*
 * Tests for is_recovery_document, which recognises a recovery-key document in several ways. It
 * accepts a name in any letter case, even for a folder or a path that does not exist. It also
 * accepts a regular file whose content holds the marker within the size limit, or whose SHA-256 is
 * in the given list. Links, pipes, absent files and unreadable files are never counted.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/encoding.hpp"
#include "store/recovery_doc.hpp"
#include "support/temp_dir.hpp"

namespace qm::store {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

// Builds a file of exactly the given size that ends with the marker; size must be at least the
// marker's length.
std::string sized_with_marker(std::size_t size, const std::string& marker) {
    std::string s(size, 'x');
    s.replace(size - marker.size(), marker.size(), marker);
    return s;
}

TEST(RecoveryDocument, Recognition) {
    test::TempDir tmp;
    const std::string marker = kRecoveryDocMarker;
    const std::string exported = "%PDF-1.7 exported without marker";
    // The digest of the exported bytes. The "00" beside it in the list matches nothing, so only
    // membership counts.
    const std::string digest = crypto::sha256_hex(
        std::span(reinterpret_cast<const std::uint8_t*>(exported.data()), exported.size()));
    write(tmp / "Quillmere-CLE-de-Recuperation.pdf", "plain");
    fs::create_directory(tmp / "QUILLMERE-cle-de-recuperation-dossier");
    // With the marker in the very last bytes, at-limit passes and one byte more fails, so the size
    // is checked before the content is searched.
    write(tmp / "at-limit.bin", sized_with_marker(kRecoveryDocMaxBytes, marker));
    write(tmp / "over-limit.bin", sized_with_marker(kRecoveryDocMaxBytes + 1, marker));
    write(tmp / "marker-only.txt", marker);
    write(tmp / "small-letters.txt", "quillmere-recovery-key-document");
    write(tmp / "exported.pdf", exported);
    write(tmp / "ordinary.txt", "nothing to see");
    fs::create_symlink(tmp / "marker-only.txt", tmp / "link-to-document");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);

    const std::vector<std::string> none;
    const std::vector<std::string> listed{"00", digest};
    const struct {
        const char* name;
        const std::vector<std::string>& digests;
        bool expected;
    } cases[] = {
        {"Quillmere-CLE-de-Recuperation.pdf", none, true},
        {"QUILLMERE-cle-de-recuperation-dossier", none, true},
        {"QUILLMERE-cle-de-recuperation-dossier/", none, true},
        {"quillmere-cle-de-recuperation-absent", none, true},
        {"at-limit.bin", none, true},
        {"over-limit.bin", none, false},
        {"marker-only.txt", none, true},
        {"small-letters.txt", none, false},
        {"exported.pdf", listed, true},
        {"exported.pdf", none, false},
        {"ordinary.txt", listed, false},
        {"link-to-document", none, false},
        {"fifo", none, false},  // never read: reading would block
        {"absent.txt", none, false},
    };
    // Each case names its file so a failure shows which row broke.
    for (const auto& c : cases) EXPECT_EQ(is_recovery_document(tmp / c.name, c.digests), c.expected) << c.name;
}

TEST(RecoveryDocument, UnreadableFileIsNotOne) {
    // Regular by its metadata, but every read fails (and root cannot bypass it).
    EXPECT_FALSE(is_recovery_document("/proc/self/mem", {}));
    // The permission-less case is skipped for root, which would read the file despite its mode.
    if (::geteuid() != 0) {
        test::TempDir tmp;
        const auto p = tmp / "locked.txt";
        write(p, kRecoveryDocMarker);
        fs::permissions(p, fs::perms::none);
        EXPECT_FALSE(is_recovery_document(p, {}));
    }
}

}  // namespace
}  // namespace qm::store
