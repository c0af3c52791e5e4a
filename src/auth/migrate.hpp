#pragma once
// Moving an older single-file vault into the vault file, at its first
// unlock that completes. The new vault file is built beside the data folder's
// files and put in place in one step, so a failure or a crash at any instant
// leaves either the older vault untouched or the new vault complete; the
// older files are wiped only once the new vault is in place.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "vault/config.hpp"

namespace qm::app {
struct Session;
class App;
}

namespace qm::auth {

inline constexpr const char* kMigrationNeedsPasswordText = "Mise à jour 0.4.0 : saisissez votre mot de passe maître.";

// Called before each write of the migration with its name ("staging",
// "half", "index", "journal", "set-aside", "place"); an error stops the
// migration there as a failed write would. For tests.
using MigrationWriteHook = std::function<Status(std::string_view step)>;

// A "vault.json" whose key-derivation cost is above the ceiling: a vault's
// record all the same, which a new vault must not be set up over. No unlock
// can ever finish with it, so the answer says the one way on: the record
// moved out of `data_dir` (it is read only at start) leaves room for a new
// vault, and the older vault's items are still in their own files.
inline constexpr const char* kLegacyCostRefusedText =
    "Fichier du coffre endommagé (vault.json : coût de dérivation de clé hors limites).";
std::string legacy_cost_refused_text(const std::filesystem::path& data_dir);

// The older vault's record ("vault.json") at start, read only when there is
// no vault file: the record, or the damaged text of one refused for its
// cost; a missing or malformed file means there is no older vault.
struct LegacyRecord {
    std::optional<vault::VaultConfig> config;
    std::optional<std::string> refusal;
};
LegacyRecord read_legacy_vault(const std::filesystem::path& data_dir);

// Takes the password the knowledge step kept; on success the session holds
// the vault of the vault file (still locked), its new recovery key waits for
// display, and the migration notice is up. The key is also sealed into the
// new vault before the older files go, so that a crash or a lock before the
// user has seen it loses nothing.
Status migrate_to_store(app::App& app, const Key32& master, const MigrationWriteHook& before_write = {});

// At every completed unlock: the move's recovery key, while its notice has
// not been dismissed, is held for display again. Main lock held.
void restore_migration_notice(app::Session& s, const Key32& session_key);

// A move cut short after the new vault was put in place leaves the older
// files behind, and their record still opens with the older recovery key.
// Once the vault they belong to (same vault id) is open, they are wiped.
void finish_interrupted_move(app::App& app);

}  // namespace qm::auth
