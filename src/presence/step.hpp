#pragma once
// The presence step of an unlock and its settings. Each operation answers
// its JSON result or one French error text.
#include "app/event_sink.hpp"
#include "common/secret.hpp"

namespace qm::app {
class App;
}

namespace qm::presence {

inline constexpr const char* kUnlockCaption = "Déverrouiller Quillmere";
inline constexpr const char* kEnableCaption = "Activer la vérification du compte pour Quillmere";
inline constexpr const char* kReleaseFailedText = "La vérification du compte n'a pas pu libérer la clé.";
inline constexpr const char* kHiddenText = "Quillmere est masqué : la vérification du compte sera proposée à son retour.";
inline constexpr const char* kDeclinedText = "Vérification du compte annulée.";
inline constexpr const char* kNotConfiguredText =
    "Vérification du compte non configurée : le service d'authentification PAM « login » manque sur ce système.";
inline constexpr const char* kUnavailableText =
    "Vérification du compte indisponible : la fenêtre qui demande le mot de passe du compte ne peut pas s'ouvrir ici.";

// The step after the password or PIN: one shared prompt, then the master key
// from the layer. Answers the status report.
app::CommandResult unlock_presence(app::App& app);
// Switches the step on (after a prompt) or off; both need the master password.
app::CommandResult presence_set(app::App& app, bool enabled, SecretString password);
// {"availability", "enabled"}.
app::CommandResult presence_status(app::App& app);

}  // namespace qm::presence
