#pragma once
// The recovery key: the way back in when the master password is lost (it
// sets a new one), its renewal, and the key held for display after a
// renewal or a conversion.
#include <optional>
#include <string>

#include "auth/status.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"

namespace qm::app {
class App;
}

namespace qm::auth {

inline constexpr const char* kWrongRecoveryKeyText = "Clé de récupération incorrecte.";

// Knowledge step by recovery key; `new_password` becomes the master password
// when the unlock completes. The password rules are checked before the
// lock-out, and a refused new password counts no attempt.
Result<StatusReport, std::string> recover(app::App& app, const SecretString& recovery, SecretString new_password);

// A new recovery key for the open vault after the password is checked again.
// The key is saved before it is held or answered; when the save fails the old
// key stays valid and the answer says so.
Result<SecretString, std::string> regenerate_recovery(app::App& app, SecretString password);

// The key a conversion of an older vault made, while its notice is up.
Result<std::optional<SecretString>, std::string> migration_key(app::App& app);

// Drops the key held for display. Works in every state.
void recovery_dismiss(app::App& app);

inline constexpr const char* kNoRecoveryKeyText =
    "Aucune clé de récupération à exporter (elle n'est affichée qu'à sa création).";

// Saves the recovery document of the key on show (a pending set-up's first,
// else the one held for display) where the user chooses. Answers the path
// written, or nothing when the dialog was cancelled. Its digest is recorded
// with the vault the key belongs to, while that is still at hand.
Result<std::optional<std::string>, std::string> export_recovery_pdf(app::App& app);

// The path the document is written to: its extension made "pdf" unless it
// already is, in any letter case.
std::string with_pdf_extension(const std::string& chosen);

}  // namespace qm::auth
