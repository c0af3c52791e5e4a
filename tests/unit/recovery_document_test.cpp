// The recovery document: its exact bytes, that PDF readers accept it, and
// the text and name rules around it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "auth/recovery.hpp"
#include "auth/recovery_document.hpp"
#include "store/atomic.hpp"
#include "support/temp_dir.hpp"

namespace qm::auth {
namespace {

// A fixed key in the grouped form, eight groups of four, shared by the tests that build a
// document.
constexpr const char* kKey = "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789";

// Copies the secret bytes into a plain string so they can be compared and searched.
std::string as_text(const SecretBytes& b) { return std::string(b.begin(), b.end()); }

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Binary mode keeps the bytes as they are for an exact comparison.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Output of a command, or "" when it failed to run.
std::string run(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // status is set only once the pipe opened; otherwise the caller's value stays, which is why
    // callers start it at -1.
    if (!pipe) return out;
    char buf[4096];
    // Reads until fread returns 0, at the end of the output or on an error.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    status = ::pclose(pipe);
    return out;
}

TEST(RecoveryDocument, BytesMatchTheReferenceDocument) {
    const std::string doc = as_text(recovery_document(kKey, "07/03/2026"));
    // The whole document must equal the reference file byte for byte, so any change to the layout
    // or the text shows up here.
    EXPECT_EQ(doc, read_file(std::filesystem::path(QM_TEST_DATA_DIR) / "recovery_document.pdf"));
    // rfind at position 0 checks that the document starts with the header and the first object.
    EXPECT_EQ(doc.rfind("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n", 0), 0u);
    EXPECT_NE(doc.find("stream\n% QUILLMERE-RECOVERY-KEY-DOCUMENT\n"), std::string::npos);
    // Escaped parentheses in line 5, apostrophes kept in lines 6 and 8.
    EXPECT_NE(doc.find("\\(papier, coffre, gestionnaire de mots de passe\\)."), std::string::npos);
    EXPECT_NE(doc.find("l'acc\xE8s"), std::string::npos);
    // The literal is split after \xE9 because the hex escape would otherwise take in the following
    // e, which is itself a hex digit.
    EXPECT_NE(doc.find("n'existe aucune porte d\xE9rob\xE9" "e"), std::string::npos);
}

// The cross-reference table must point at each object, and the stream's
// length must be the bytes between "stream\n" and "\nendstream".
TEST(RecoveryDocument, OffsetsAndLengthAgreeWithTheBytes) {
    for (const char* date : {"01/01/1970", "29/02/2028"}) {
        const std::string doc = as_text(recovery_document(kKey, date));
        // The +1 moves past the newline onto "xref". If find failed, npos + 1 wraps to 0, which
        // the next assertion catches.
        const std::size_t xref = doc.find("\nxref\n") + 1;
        ASSERT_NE(xref, 0u);
        std::smatch m;
        // startxref must give that same offset, followed by %%EOF and a final newline.
        ASSERT_TRUE(std::regex_search(doc, m, std::regex("startxref\n(\\d+)\n%%EOF\n$")));
        EXPECT_EQ(std::stoul(m[1]), xref);
        const std::string table = doc.substr(xref);
        // The table holds nine entries, object 0 being the free head. The header "xref\n0 9\n" is
        // 9 bytes and each entry is 20, so object n's entry starts at 9 + 20 + 20 × (n − 1), that
        // is 29 + 20 × (n − 1).
        ASSERT_EQ(table.rfind("xref\n0 9\n0000000000 65535 f \n", 0), 0u);
        for (int n = 1; n <= 8; ++n) {
            const std::string entry = table.substr(29 + 20 * (n - 1), 20);
            ASSERT_TRUE(std::regex_match(entry, std::regex("\\d{10} 00000 n \n"))) << entry;
            // The offset in each entry must land on "n 0 obj\n", which is 8 bytes for the
            // single-digit objects 1 to 8.
            EXPECT_EQ(doc.compare(std::stoul(entry.substr(0, 10)), 8, std::to_string(n) + " 0 obj\n"), 0) << n;
        }
        ASSERT_TRUE(std::regex_search(doc, m, std::regex("/Length (\\d+) >>\nstream\n")));
        // start is the first byte after "stream\n".
        const std::size_t start = static_cast<std::size_t>(m.position(0) + m.length(0));
        const std::size_t length = std::stoul(m[1]);
        // The declared length must end exactly where "\nendstream" begins, and the stream's own
        // last byte is a newline too.
        EXPECT_EQ(doc.compare(start + length, 10, "\nendstream"), 0);
        EXPECT_EQ(doc[start + length - 1], '\n');
    }
}

// What PDF readers make of it: the document checks clean and its text shows
// the key as held.
TEST(RecoveryDocument, ReadersAcceptItAndShowTheKey) {
    test::TempDir dir;
    const auto path = dir / "cle.pdf";
    // The test needs qpdf and pdftotext on the path; the file path is put in single quotes for the
    // shell.
    ASSERT_TRUE(store::write_atomic(path, recovery_document(kKey, "07/03/2026")).ok());
    int status = -1;
    const std::string check = run("qpdf --check '" + path.string() + "' 2>&1", status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
    const std::string text = run("pdftotext -enc UTF-8 '" + path.string() + "' - 2>&1", status);
    EXPECT_EQ(status, 0) << text;
    // pdftotext gives the accented text back as UTF-8, so these lines are written in UTF-8 even
    // though the document holds single-byte text.
    for (const char* line : {kKey, "Quillmere - Clé de récupération", "Générée le 07/03/2026",
                             "Votre clé de récupération :", "Réf. QUILLMERE-RECOVERY-KEY-DOCUMENT",
                             "il n'existe aucune porte dérobée"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(RecoveryDocument, TextBecomesWinAnsiBytes) {
    // Backslash and parentheses are escaped, and Latin-1 letters become their single byte.
    // Non-breaking and narrow spaces become spaces, dashes become hyphens, and the right quote and
    // the euro get their own bytes. Other characters become "?", and malformed UTF-8 gives one "?"
    // per byte, as the last four rows show.
    const std::pair<const char*, const char*> rows[] = {
        {"a(b)c\\d", "a\\(b\\)c\\\\d"},
        {"é à ç Ÿ", "\xE9 \xE0 \xE7 ?"},  // Ÿ is U+0178: not in the Latin-1 block
        {"ÿ", "\xFF"},
        {"x\u00A0y\u202Fz", "x y z"},
        {"a\u2013b\u2014c", "a-b-c"},
        {"l\u2019eau", "l\x92" "eau"},
        {"10\u20AC", "10\x80"},
        {"\u00AB\u00BB", "\xAB\xBB"},
        {"\u2018\u201C", "??"},
        {"\U0001F600", "?"},
        {"a\xFF" "b", "a?b"},        // a byte that starts no character
        {"a\xC3", "a?"},             // a character cut short
        {"\xC0\xAF", "??"},          // an over-long form of "/"
        {"\xED\xA0\x80", "???"},     // a surrogate
    };
    for (auto& [in, out] : rows) EXPECT_EQ(pdf_text(in), out) << in;
}

TEST(RecoveryDocument, DateIsTheDayInUtc) {
    // Times before 1970, even −1 and −10,000,000, give 01/01/1970. The day turns exactly at
    // midnight UTC, a leap day is kept, and the last second of the year 9999 still formats.
    const std::pair<std::int64_t, const char*> rows[] = {
        {0, "01/01/1970"},
        {-1, "01/01/1970"},
        {-10'000'000, "01/01/1970"},
        {1'772'841'599, "06/03/2026"},  // 23:59:59 UTC
        {1'772'841'600, "07/03/2026"},
        {1'835'395'200, "29/02/2028"},
        {253'402'300'799, "31/12/9999"},
    };
    for (auto [t, text] : rows) EXPECT_EQ(document_date(t), text) << t;
}

TEST(RecoveryDocument, ChosenNameGetsThePdfExtension) {
    // Only the last extension is replaced by .pdf, and any casing of pdf is kept. A trailing dot
    // becomes .pdf, a name starting with a dot keeps its dot and gets .pdf added, and a dot in a
    // folder name is ignored.
    const std::pair<const char*, const char*> rows[] = {
        {"/home/a/cle", "/home/a/cle.pdf"},
        {"/home/a/cle.txt", "/home/a/cle.pdf"},
        {"/home/a/cle.PDF", "/home/a/cle.PDF"},
        {"/home/a/cle.Pdf", "/home/a/cle.Pdf"},
        {"/home/a/cle.pdf", "/home/a/cle.pdf"},
        {"/home/a/cle.", "/home/a/cle.pdf"},
        {"/home/a/.cle", "/home/a/.cle.pdf"},
        {"/home/a/cle.tar.gz", "/home/a/cle.tar.pdf"},
        {"/home/a.b/cle", "/home/a.b/cle.pdf"},
    };
    for (auto [in, out] : rows) EXPECT_EQ(with_pdf_extension(in), out) << in;
}

}  // namespace
}  // namespace qm::auth
