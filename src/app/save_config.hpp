#pragma once
// Writing the open configuration back where the running vault keeps it.
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "vault/config.hpp"

namespace qm::app {

struct AppState;

inline constexpr std::string_view kVaultLockedText = "Coffre verrouillé.";

// Persists the open configuration: into its half when a session key and half
// are held, else as "vault.json" when the vault is an older single-file one,
// else "Coffre verrouillé.". Called with the main lock held.
Status save_config(AppState& app, std::optional<int> half, const vault::VaultConfig& config,
                   const std::optional<Key32>& session_key, bool legacy);

}  // namespace qm::app
