#pragma once
// The presence step of an unlock and its settings. Each operation answers
// its JSON result or one French error text.
#include "app/event_sink.hpp"
#include "common/secret.hpp"

namespace qm::lib {
class App;
}

namespace qm::hello {

inline constexpr const char* kUnlockCaption = "Déverrouiller Quillmere";
inline constexpr const char* kEnableCaption = "Activer Windows Hello pour Quillmere";
inline constexpr const char* kReleaseFailedText = "Windows Hello n'a pas pu libérer la clé.";

// The step after the password or PIN: one shared prompt, then the master key
// from the layer. Answers the status report.
lib::CommandResult unlock_hello(lib::App& app);
// Switches the step on (after a prompt) or off; both need the master password.
lib::CommandResult hello_set(lib::App& app, bool enabled, SecretString password);
// {"availability", "enabled"}.
lib::CommandResult hello_status(lib::App& app);

}  // namespace qm::hello
