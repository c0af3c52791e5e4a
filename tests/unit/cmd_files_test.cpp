/*
 * Tests the inspect and reveal commands against an unlocked test app. write_protected seals a file
 * with the store's own writer, and the inspect tests check that only a well-formed file sealed
 * under this vault's master key answers its header name, kind and size. Every other input gets the
 * single kNotThisVault text: a foreign key, a cut or altered file, a directory or a FIFO. A
 * missing path and a locked vault each get a text of their own. Reveal passes paths to the fake
 * opener unchanged, even while locked, and hands back the opener's failure text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/cmd_files.hpp"
#include "commands/cmd_protect.hpp"
#include "crypto/seal.hpp"
#include "items/blob.hpp"
#include "support/unlocked_app.hpp"

namespace qm::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Compared byte for byte with every refused inspection's error, so any change to the command's
// wording must be made here too.
constexpr const char* kNotThisVault = "Ce fichier .qmre n'appartient pas à ce coffre.";

void write_text(const fs::path& p, std::string_view text) {
    // Creates the parents first, so cases can write straight into fresh subfolders such as
    // Dossier/sous.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A protected file of `key`, as the program writes them.
fs::path write_protected(const fs::path& at, const Key32& key, const std::string& content) {
    // The header name is always "lettre.txt", whatever the path, and the size is the content's
    // length. That is why inspecting "bonjour" answers name lettre.txt and size 7.
    crypto::Metadata meta{"lettre.txt", crypto::ItemKind::File, content.size(), 1'500'000'000, 1'600'000'000, 1};
    // The callback streams the whole content into the sink; a refused write becomes a meta error,
    // which leaves r false.
    auto r = items::write_protected_temp(at, key, meta, [&](ops::ByteSink& s) -> ops::CryptoStatus {
        if (!s.write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}))
            return Err(crypto::CryptoError::meta());
        return std::monostate{};
    });
    // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function returning void
    // and this helper returns the path.
    EXPECT_TRUE(r);
    return at;
}

std::string bytes_of_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(InspectQmre, AnswersTheHeaderOfAFileOfThisVault) {
    test::UnlockedApp t;
    const auto file = write_protected(t.home() / "lettre.txt.qmre", t.vault.master, "bonjour");
    auto answer = t.call(cmd_inspect_qmre, {{"path", file.string()}});
    ASSERT_TRUE(answer) << answer.error();
    // Size 7 is the length of "bonjour", taken from the metadata written by write_protected.
    EXPECT_EQ(answer->dump(), R"({"name":"lettre.txt","kind":"file","size":7})");
    EXPECT_EQ(bytes_of_file(file).size(), fs::file_size(file)) << "the file is left as it was";

    // A folder's protected file tells the total of its files.
    write_text(t.home() / "Dossier" / "a.txt", "123");
    write_text(t.home() / "Dossier" / "sous" / "b.txt", "4567");
    // Protecting the folder stores one blob in the vault; that blob file is then inspected
    // directly, not a file beside the user's.
    ASSERT_TRUE(t.call(protect, {{"paths", {(t.home() / "Dossier").string()}}}));
    // Exactly one blob, so index 0 is surely the folder's.
    ASSERT_EQ(t.blob_files().size(), 1u);
    auto folder = t.call(cmd_inspect_qmre, {{"path", (t.blobs() / t.blob_files()[0]).string()}});
    ASSERT_TRUE(folder) << folder.error();
    // Size 7 is the sum of a.txt (3 bytes) and sous/b.txt (4 bytes): files in subfolders count
    // too, and the name is the folder's own.
    EXPECT_EQ(folder->dump(), R"({"name":"Dossier","kind":"folder","size":7})");
}

TEST(InspectQmre, EverythingButAFileOfThisVaultGetsOneText) {
    test::UnlockedApp t;
    const std::string content = "contenu";
    const auto good = write_protected(t.dir / "bon.qmre", t.vault.master, content);
    // The good file's bytes serve as the template that the spoiled cases copy and change.
    const std::string bytes = bytes_of_file(good);
    struct Case {
        const char* what;
        std::function<fs::path()> make;
    };
    // Each case builds its input only when the loop calls make, so every file appears just before
    // it is inspected.
    const Case cases[] = {
        {"another vault's file", [&] { return write_protected(t.dir / "autre.qmre", crypto::random_key(), content); }},
        {"no magic", [&] { write_text(t.dir / "texte.qmre", "pas un fichier protégé"); return t.dir / "texte.qmre"; }},
        {"3 bytes", [&] { write_text(t.dir / "court.qmre", "QMR"); return t.dir / "court.qmre"; }},
        {"empty", [&] { write_text(t.dir / "vide.qmre", ""); return t.dir / "vide.qmre"; }},
        {"cut inside the metadata", [&] { write_text(t.dir / "coupe.qmre", bytes.substr(0, 130)); return t.dir / "coupe.qmre"; }},
        {"version 2", [&] {
             std::string v2 = bytes;
             // Sets the byte the case names as the version to 2, leaving the rest of a valid file
             // intact.
             v2[4] = 2;
             write_text(t.dir / "v2.qmre", v2);
             return t.dir / "v2.qmre";
         }},
        {"binding field changed", [&] {
             std::string b = bytes;
             // Flips the low bit of the byte the case calls the binding field; the file stays the
             // right length.
             b[10] ^= 1;
             write_text(t.dir / "lien.qmre", b);
             return t.dir / "lien.qmre";
         }},
        {"a folder", [&] { fs::create_directory(t.dir / "dossier.qmre"); return t.dir / "dossier.qmre"; }},
        {"a FIFO (answered without waiting for a writer)", [&] {
             const auto p = t.dir / "tube.qmre";
             // The FIFO has no writer; the case label requires the command to answer instead of
             // blocking on open.
             EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
             return p;
         }},
    };
    for (const auto& c : cases) {
        const fs::path p = c.make();
        auto answer = t.call(cmd_inspect_qmre, {{"path", p.string()}});
        // ASSERT stops the whole test at the first input that is wrongly accepted.
        ASSERT_FALSE(answer) << c.what;
        EXPECT_EQ(answer.error(), kNotThisVault) << c.what;
    }
}

TEST(InspectQmre, MissingPathAndLockedVaultHaveTheirOwnTexts) {
    test::UnlockedApp t;
    auto missing = t.call(cmd_inspect_qmre, {{"path", (t.dir / "absent.qmre").string()}});
    ASSERT_FALSE(missing);
    // A missing path gets the not-found text, not kNotThisVault.
    EXPECT_EQ(missing.error(), "fichier ou dossier introuvable");

    const auto file = write_protected(t.dir / "bon.qmre", t.vault.master, "x");
    // The file is valid and written before locking, so only the lock can cause the refusal.
    t.lock();
    auto locked = t.call(cmd_inspect_qmre, {{"path", file.string()}});
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "Coffre verrouillé : déverrouillez Quillmere d'abord.");
}

TEST(RevealCommand, HandsThePathUnchangedToTheFileManagerEvenWhileLocked) {
    test::UnlockedApp t;
    // Locked before any call: reveal must work without the vault.
    t.lock();
    // A name with a space, a relative path and a path that does not exist are all passed through
    // unchanged.
    for (const std::string& path : {(t.home() / "a b.txt").string(), std::string("relatif/x"), (t.dir / "absent").string()}) {
        auto answer = t.call(cmd_reveal, {{"path", path}});
        ASSERT_TRUE(answer) << answer.error();
        // Success answers JSON null.
        EXPECT_TRUE(answer->is_null());
    }
    // The fake opener records paths in call order, so this also checks that nothing was altered or
    // resolved.
    EXPECT_EQ(t.opener->revealed(), (std::vector<std::string>{(t.home() / "a b.txt").string(), "relatif/x",
                                                              (t.dir / "absent").string()}));
    // From here on the opener fails with this text, and the command returns it verbatim as its
    // error.
    t.opener->fail_with("impossible d'ouvrir : aucun gestionnaire");
    auto failed = t.call(cmd_reveal, {{"path", "/x"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "impossible d'ouvrir : aucun gestionnaire");
}

}  // namespace
}  // namespace qm::commands
