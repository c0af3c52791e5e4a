// Saving the recovery document through the save dialog: which key, where the
// file goes, and which vault records its digest.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "auth/recovery.hpp"
#include "auth/recovery_document.hpp"
#include "crypto/encoding.hpp"
#include "app/app_state.hpp"
#include "store/recovery_doc.hpp"
#include "support/core_fixture.hpp"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Drives export_recovery_pdf through the core with a scripted save dialog, under a home folder
// made fresh for each test.
class RecoveryExportTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        fs::create_directories(home());
    }
    fs::path home() const { return dir / "home"; }
    json export_to(std::optional<std::string> chosen) {
        // The queued answer is either a chosen path or nullopt for a cancelled dialog.
        dialogs->answer_save(std::move(chosen));
        auto r = call("export_recovery_pdf");
        // A failure is folded into {"error": text}, so each test compares success and failure the
        // same way.
        return r.ok() ? r.value() : json({{"error", r.error()}});
    }
    static std::string bytes_of(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string expected_document(const std::string& key) {
        // Built from the key and the fixture clock's current day, so it matches only if the export
        // used that key and that date.
        const SecretBytes doc = auth::recovery_document(key, auth::document_date(clock.now_unix()));
        return std::string(doc.begin(), doc.end());
    }
    // The digests held by the open session's vault config.
    std::vector<std::string> open_digests() { return core->state().session.lock()->config->recovery_pdf_hashes; }
};

TEST_F(RecoveryExportTest, DuringSetUpTheDigestGoesWithTheNewVault) {
    // setup_begin answers with the new recovery key, which is held until setup_confirm.
    const std::string key = call("setup_begin", {{"password", kVaultPassword}}).value();
    const json path = export_to((home() / "cle").string());
    // The chosen name "cle" comes back with .pdf added.
    ASSERT_EQ(path, (home() / "cle.pdf").string());
    const std::string doc = bytes_of(home() / "cle.pdf");
    EXPECT_EQ(doc, expected_document(key));
    struct stat st;
    ASSERT_EQ(::stat((home() / "cle.pdf").c_str(), &st), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto calls = dialogs->calls();
    // Exactly one dialog is opened, the save dialog, with a French title, a default file name and
    // a single PDF filter.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "save");
    EXPECT_EQ(calls[0].title, "Enregistrer la clé de récupération");
    EXPECT_EQ(calls[0].default_name, "Quillmere-cle-de-recuperation.pdf");
    ASSERT_EQ(calls[0].filters.size(), 1u);
    EXPECT_EQ(calls[0].filters[0].name, "Document PDF");
    EXPECT_EQ(calls[0].filters[0].extensions, std::vector<std::string>{"pdf"});

    ASSERT_TRUE(call("setup_confirm", {{"recovery", key}}).ok());
    // The digest is the SHA-256 hex of the exact bytes written, and it is recorded in the vault
    // that setup_confirm creates.
    const std::string digest = crypto::sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()));
    EXPECT_EQ(open_digests(), std::vector<std::string>{digest});
    // Under any name, the document is refused by the protection.
    fs::rename(home() / "cle.pdf", home() / "notes.pdf");
    // is_recovery_document matches on the digest of the content, not on the file name.
    EXPECT_TRUE(store::is_recovery_document(home() / "notes.pdf", open_digests()));
    // No vault was open to journal the export.
    for (const auto& e : journal()) EXPECT_NE(e.detail, "Clé de récupération exportée en PDF");
}

// A set-up that begins while another key is held for display exports its own.
TEST_F(RecoveryExportTest, PendingSetUpKeyComesFirst) {
    create_vault();
    const std::string held = call("regenerate_recovery", {{"password", kVaultPassword}}).value();
    const std::string second = call("setup_begin", {{"password", kSecondPassword}, {"second", true}}).value();
    // The export uses the pending set-up key, not the one held by the open vault.
    ASSERT_EQ(export_to((home() / "second.pdf").string()), (home() / "second.pdf").string());
    EXPECT_EQ(bytes_of(home() / "second.pdf"), expected_document(second));
    // The digest belongs to the pending vault, so the open vault records nothing.
    EXPECT_TRUE(open_digests().empty());
    ASSERT_TRUE(call("setup_cancel").ok());
    // Once the set-up is cancelled, the key held by the open vault is the one exported.
    ASSERT_EQ(export_to((home() / "held.pdf").string()), (home() / "held.pdf").string());
    EXPECT_EQ(bytes_of(home() / "held.pdf"), expected_document(held));
}

TEST_F(RecoveryExportTest, AfterRenewalTheDigestIsSavedWithTheOpenVault) {
    create_vault();
    const std::string key = call("regenerate_recovery", {{"password", kVaultPassword}}).value();
    // "a.txt" has its extension replaced, while "b.PDF" keeps its upper-case extension.
    ASSERT_EQ(export_to((home() / "a.txt").string()), (home() / "a.pdf").string());
    ASSERT_EQ(export_to((home() / "b.PDF").string()), (home() / "b.PDF").string());
    // Both files hold the same bytes, since the key and the day are the same.
    EXPECT_EQ(bytes_of(home() / "a.pdf"), bytes_of(home() / "b.PDF"));
    const std::string doc = expected_document(key);
    const std::string digest = crypto::sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()));
    // Each export adds its digest, duplicates included, so two exports give two equal entries.
    EXPECT_EQ(open_digests(), (std::vector<std::string>{digest, digest}));
    int exports = 0;
    for (const auto& e : journal())
        if (e.kind == "security" && e.detail == "Clé de récupération exportée en PDF" && e.method.empty()) ++exports;
    EXPECT_EQ(exports, 2);

    lock_and_unlock(kVaultPassword);
    // After locking and unlocking, the digests come back from the saved vault.
    EXPECT_EQ(open_digests(), (std::vector<std::string>{digest, digest}));  // saved, not only held
    // A renewal keeps the digests of documents exported before.
    ASSERT_TRUE(call("regenerate_recovery", {{"password", kVaultPassword}}).ok());
    EXPECT_EQ(open_digests().size(), 2u);
}

TEST_F(RecoveryExportTest, CancelledOrRefusedPlaces) {
    create_vault();
    // Before any renewal there is no key held to export, and the dialog is not opened at all.
    EXPECT_EQ(error_of("export_recovery_pdf"),
              "Aucune clé de récupération à exporter (elle n'est affichée qu'à sa création).");
    EXPECT_TRUE(dialogs->calls().empty());
    ASSERT_TRUE(call("regenerate_recovery", {{"password", kVaultPassword}}).ok());
    dialogs->answer_save(std::nullopt);
    // A cancelled dialog answers null rather than an error.
    EXPECT_TRUE(call("export_recovery_pdf").value().is_null());
    // A relative path is refused, and a path into a missing folder fails with a "PDF non
    // enregistré" error.
    EXPECT_EQ(export_to("relatif/cle.pdf"), json({{"error", "L'emplacement choisi n'est pas un fichier local."}}));
    EXPECT_EQ(export_to((home() / "absent" / "cle.pdf").string())["error"],
              "PDF non enregistré : fichier ou dossier introuvable");
    EXPECT_TRUE(open_digests().empty());
    // Nothing was recorded, and no file was left in home.
    EXPECT_TRUE(fs::is_empty(home()));
}

// The dialog may stay open while the vault locks: the file is written, but
// no vault records its digest.
TEST_F(RecoveryExportTest, LockWhileTheDialogIsOpen) {
    create_vault();
    ASSERT_TRUE(call("regenerate_recovery", {{"password", kVaultPassword}}).ok());
    // The hook locks the session from within the export's blocking step, as if the vault locked
    // while the dialog was open.
    core->app().runtime().set_blocking_hook([this] { core->lock_session("manuel"); });
    ASSERT_EQ(export_to((home() / "cle.pdf").string()), (home() / "cle.pdf").string());
    // Cleared at once so the later lock and unlock run undisturbed.
    core->app().runtime().set_blocking_hook(nullptr);
    EXPECT_TRUE(fs::exists(home() / "cle.pdf"));
    lock_and_unlock(kVaultPassword);
    EXPECT_TRUE(open_digests().empty());
}

}  // namespace
}  // namespace qm::test
