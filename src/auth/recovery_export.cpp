/*
 * Exports the key on show as the recovery PDF. The key, where it came from and the session epoch
 * are copied under the session lock, which is released while the save dialog is open. The document
 * is written atomically to the chosen path and hashed. Under a new lock its digest is recorded
 * only if that same source is still there: the same pending set-up key, or the same open vault by
 * epoch.
 */
#include <filesystem>
#include <optional>

#include "auth/recovery.hpp"
#include "auth/recovery_document.hpp"
#include "auth/status.hpp"
#include "crypto/encoding.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "ops/names.hpp"
#include "store/atomic.hpp"

namespace qm::auth {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDialogTitle = "Enregistrer la clé de récupération";
constexpr const char* kNotAFileText = "L'emplacement choisi n'est pas un fichier local.";
// Under the wizard's key field the system's text alone would not say what failed.
constexpr const char* kNotSavedPrefix = "PDF non enregistré : ";

// Where the exported key came from, so its digest goes to that vault only.
enum class KeySource { PendingSetup, OpenVault };

// Folds only ASCII letters, so ".PDF" and ".Pdf" match and no locale takes part.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string with_pdf_extension(const std::string& chosen) {
    fs::path p(chosen);
    // replace_extension adds the dot: "cle.txt" and "cle" both become "cle.pdf", while "cle.PDF"
    // stays as it is.
    if (!ascii_iequals(p.extension().string(), ".pdf")) p.replace_extension("pdf");
    return p.string();
}

Result<std::optional<std::string>, std::string> export_recovery_pdf(app::App& app) {
    app::AppState& st = app.state();
    SecretString key;
    KeySource source = KeySource::OpenVault;
    // Read with the key so that, after the dialog, it tells whether the vault open then is the one
    // whose key was read.
    std::uint64_t epoch = 0;
    {
        auto s = st.session.lock();
        if (s->pending_setup) {
            key = s->pending_setup->recovery_key;
            source = KeySource::PendingSetup;
        } else if (s->pending_recovery) {
            key = *s->pending_recovery;
        } else {
            return Err<std::string>{kNoRecoveryKeyText};
        }
        epoch = s->epoch;
    }

    auto chosen = app.runtime().blocking([&app] {
        return app.seams().dialogs->save_file(kDialogTitle, kRecoveryDocumentName, {{"Document PDF", {"pdf"}}});
    });
    if (!chosen) return Err{std::move(chosen).error()};
    // A cancelled dialog is an empty answer, not an error.
    if (!*chosen) return std::optional<std::string>{};
    // Only absolute paths are accepted; an empty or relative answer is refused before anything is
    // written.
    if (chosen->value().empty() || chosen->value().front() != '/') return Err<std::string>{kNotAFileText};
    const std::string path = with_pdf_extension(chosen->value());

    // Dated by the app clock, so the same key on the same day gives the same bytes and so the same
    // digest.
    const SecretBytes document = recovery_document(key.view(), document_date(app.clock().now_unix()));
    if (auto written = store::write_atomic(path, document); !written)
        return Err(kNotSavedPrefix + written.error().text());
    const std::string digest = crypto::sha256_hex(document);

    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        if (source == KeySource::PendingSetup) {
            // A set-up restarted meanwhile holds another key, and this digest is not given to it.
            if (s.pending_setup && s.pending_setup->recovery_key == key)
                s.pending_setup->config.recovery_pdf_hashes.push_back(digest);
        } else if (s.config && s.session_key && s.epoch == epoch) {
            vault::VaultConfig changed = *s.config;
            changed.recovery_pdf_hashes.push_back(digest);
            // A failed save loses only this digest; the file is written.
            (void)save_and_install(st, s, std::move(changed));
        }
    }
    app::log_event(st, "security", "Clé de récupération exportée en PDF", "");
    // The answer is JSON text: a name that is not UTF-8 is shown, not refused.
    return std::optional<std::string>(ops::lossy_utf8(path));
}

}  // namespace qm::auth
