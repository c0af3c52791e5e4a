/*
 * Unit tests for the common helpers: key and string secrets that wipe their source, French text
 * for OS errors, the Result and Status value-or-error types, and capped file reads. The file-read
 * test builds a temporary folder of ordinary files, symlinks and hostile entries, then reads each
 * one in a watchdogged child and compares the child's exit code to the expected content or
 * refusal.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <variant>

#include <sys/stat.h>

#include "common/file.hpp"
#include "common/os_error.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "support/temp_dir.hpp"
#include "support/watchdog.hpp"

namespace qm {
namespace {

TEST(SecretArray, MovedFromIsZeroed) {
    Key32 a;
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i + 1);
    // Moving must leave the source all zeros, not just unspecified, so secret bytes survive in
    // only one place.
    Key32 b(std::move(a));
    EXPECT_EQ(b[31], 32);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], 0) << i;  // NOLINT(bugprone-use-after-move)
}

TEST(SecretString, TakeZeroesTheSource) {
    std::string pw = "correct horse";
    // p keeps pointing at pw's old buffer, so the check below sees whether take overwrote the
    // bytes rather than only emptying the string.
    const char* p = pw.data();
    auto s = SecretString::take(pw);
    EXPECT_EQ(s.view(), "correct horse");
    EXPECT_TRUE(pw.empty());
    EXPECT_EQ(p[0], '\0');
}

TEST(OsErrorText, CommonErrorsReadInFrenchOthersKeepTheirNumber) {
    struct Case {
        int err;
        const char* text;
    };
    // Mapped errors read as French text. Unmapped known errors keep their number and symbolic
    // name, as with 26 (ETXTBSY). An unknown value such as 4242 keeps only its number.
    const Case cases[] = {
        {ENOSPC, "espace disque insuffisant"},
        {EDQUOT, "quota d'espace disque dépassé"},
        {ENOENT, "fichier ou dossier introuvable"},
        {EACCES, "permission refusée"},
        {EPERM, "opération non permise"},
        {EROFS, "système de fichiers en lecture seule"},
        {ENAMETOOLONG, "nom de fichier trop long"},
        {ELOOP, "trop de liens symboliques à suivre"},
        {EEXIST, "le fichier existe déjà"},
        {EIO, "erreur de lecture ou d'écriture sur le support"},
        {EMFILE, "trop de fichiers ouverts"},
        {ENFILE, "trop de fichiers ouverts sur le système"},
        {ETXTBSY, "erreur du système n° 26 (ETXTBSY)"},
        {ENOTEMPTY, "erreur du système n° 39 (ENOTEMPTY)"},
        {4242, "erreur du système n° 4242"},
    };
    for (const auto& c : cases) EXPECT_EQ(os_error_text(c.err), c.text) << c.err;
    // The error_code overloads must give the same text for generic and system category codes.
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::no_space_on_device)), "espace disque insuffisant");
    EXPECT_EQ(os_error_text(std::error_code(EROFS, std::system_category())), "système de fichiers en lecture seule");
}

TEST(Result, CarriesValueOrError) {
    Result<int> good = 4;
    // Err builds the failing side; the same Err form also converts into a Status.
    Result<int> bad = Err(std::string("non"));
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 4);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "non");
    // A default-constructed Status counts as success.
    Status fine;
    Status failed = Err(std::string("x"));
    EXPECT_TRUE(fine.ok());
    EXPECT_EQ(failed.error(), "x");
}

// What the data folder may hold in a file's place, read with a cap. Each
// row runs in a child an alarm ends: a read that waits fails instead of
// holding the run.
TEST(ReadFileCapped, OnlyARegularFileWithinItsCapIsRead) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    { std::ofstream(dir / "file", std::ios::binary) << std::string("a\0b", 3); }
    { std::ofstream(dir / "empty", std::ios::binary); }
    fs::create_symlink(dir / "file", dir / "link");
    // A symlink that points to itself cannot be resolved, so reading it is expected to give
    // Unreadable rather than Missing.
    fs::create_symlink(dir / "loop", dir / "loop");
    // Plants one entry of each hostile kind under that kind's name.
    for (test::Hostile kind : test::kHostileKinds) test::plant_hostile(dir / test::hostile_name(kind), kind);

    struct Row {
        fs::path path;
        std::size_t cap;
        std::variant<std::string, FileRefusal> expected;
    };
    // The file row with cap 2 shows that the cap is inclusive: the 3 bytes pass with cap 3 and are
    // refused with cap 2.
    const Row rows[] = {
        {dir / "file", 3, std::string("a\0b", 3)},
        {dir / "file", 2, FileRefusal::TooLarge},
        {dir / "empty", 0, std::string()},
        {dir / "link", 3, std::string("a\0b", 3)},
        {dir / "missing", 3, FileRefusal::Missing},
        {dir / "loop", 3, FileRefusal::Unreadable},
        {dir / test::hostile_name(test::Hostile::Fifo), 3, FileRefusal::NotRegular},
        {dir / test::hostile_name(test::Hostile::Folder), 3, FileRefusal::NotRegular},
        {dir / test::hostile_name(test::Hostile::LinkToDevZero), 3, FileRefusal::NotRegular},
        {dir / test::hostile_name(test::Hostile::HugeSparse), 1 << 20, FileRefusal::TooLarge},
        // A regular file that reports no size and yet has content.
        {"/proc/self/stat", 4, FileRefusal::TooLarge},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.string());
        // 0: read as expected; 10 + the refusal; 9: anything else.
        const auto code = test::exit_code_within(10, [&] {
            auto r = read_file_capped(row.path, row.cap);
            // A success counts only when the row expected content and the bytes match exactly. A
            // success where a refusal was expected gives 9.
            if (r) return std::get_if<std::string>(&row.expected) && *r == std::get<std::string>(row.expected) ? 0 : 9;
            // For example, a refusal whose enum value is 2 exits with 12.
            return 10 + static_cast<int>(r.error().why);
        });
        // An empty optional means the child did not exit before the limit, for instance when it
        // blocked on the fifo.
        ASSERT_TRUE(code.has_value()) << "the read did not end";
        const int expected = std::holds_alternative<std::string>(row.expected)
                                 ? 0
                                 : 10 + static_cast<int>(std::get<FileRefusal>(row.expected));
        EXPECT_EQ(*code, expected);
    }
    // With a 64 KiB cap, the same /proc file reads in full, so the earlier refusal comes from the
    // cap of 4, not from the file type.
    auto proc = read_file_capped("/proc/self/stat", 1 << 16);
    ASSERT_TRUE(proc.ok());
    EXPECT_FALSE(proc->empty());
    // The byte variant must keep the embedded NUL, giving three bytes.
    EXPECT_EQ(read_bytes_capped(dir / "file", 3).value(), (std::vector<std::uint8_t>{'a', 0, 'b'}));
}

}  // namespace
}  // namespace qm
