#pragma once
// The knowledge steps and the completion of an unlock.
#include <cstdint>
#include <optional>
#include <string>

#include "app/event_sink.hpp"
#include "auth/open_store.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"

namespace qm::app {
class App;
}

namespace qm::auth {

inline constexpr const char* kMethodPassword = "mot de passe";
inline constexpr const char* kMethodRecovery = "clé de récupération";
inline constexpr const char* kMethodPin = "PIN";
// Lock reason of an unlock that finds the session already unlocked.
inline constexpr const char* kRelockReason = "nouveau déverrouillage";

// The answer of an unlock that a lock or a panic overtook.
inline constexpr const char* kLockedDuringUnlockText =
    "Verrouillé pendant le déverrouillage : le coffre reste verrouillé.";

// What a successful knowledge step hands over.
struct KnowledgeResult {
    bool recovery = false;
    Key32 key;  // the knowledge key (password, PIN) or the master key (recovery key)
    // The application's count of locks when the unlock began: a lock since
    // then wins, and the unlock ends locked.
    std::optional<std::uint64_t> locks;
};

// A finished unlock: the key to install and the method label.
struct Completion {
    Key32 key;
    std::string label;
    std::optional<std::uint64_t> locks;  // as in KnowledgeResult
};

// The count of locks an unlock beginning now compares with before it installs anything.
std::uint64_t unlock_begins(app::App& app);

// Installs the opened configuration and half; the session stays locked.
// Refused when a lock came since `locks`.
Status load_opened_config(app::App& app, OpenedHalf opened, std::optional<std::uint64_t> locks = {});

// Records the next step (presence, TOTP) or completes the unlock.
Status finish_knowledge_step(app::App& app, KnowledgeResult result, const std::string& label);

// Installs the session key and runs what waits for the first open moment.
Status complete_unlock(app::App& app, std::optional<Completion> completion);

// The password step of an unlock.
app::CommandResult unlock(app::App& app, const SecretString& password);
app::CommandResult cancel_totp(app::App& app);

}  // namespace qm::auth
