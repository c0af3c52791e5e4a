#pragma once
// The status report the page routes on, the lock-out check every unlock
// command runs first, and small session helpers.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/clock.hpp"
#include "vault/config.hpp"

namespace qm::app {
struct AppState;
struct Session;
class App;
}

namespace qm::auth {

struct StatusReport {
    bool initialized = false;
    bool unlocked = false;
    std::int64_t locked_until = 0;
    std::uint32_t failures = 0;
    std::int64_t now = 0;
    bool has_pending_paths = false;
    bool presence_enabled = false;
    bool totp_enabled = false;
    bool totp_pending = false;
    bool presence_pending = false;
    std::string step = "knowledge";
    std::vector<std::string> steps;
    std::uint64_t step_index = 0;
    bool pin_enabled = false;
    bool pin_available = false;
    std::int64_t pin_expires_at = 0;
    std::uint32_t autolock_minutes = 0;
    bool legacy = false;
    bool migration_notice = false;

    nlohmann::ordered_json to_json() const;
};

// Whole Unix seconds of the clock; 0 before 1970.
std::int64_t unix_now(const platform::Clock& clock);

// "knowledge", then "hello" (not after a recovery-key unlock), then "totp".
std::vector<std::string> configured_factors(const vault::VaultConfig* config, bool recovery_unlock);

// The name of a pending-step kind: 0 "knowledge", 1 "hello", 2 "totp".
const char* step_name(std::uint8_t kind);

StatusReport status(app::App& app);

// Refuses while a lock-out runs: "Trop de tentatives. Réessayez dans {} s.".
Status check_lockout(app::App& app);

// Saves the open configuration; the caller holds the main lock.
Status save_current_config(app::AppState& state, app::Session& session);

// Saves `changed` as the open configuration and installs it only once saved,
// so memory never runs ahead of the file. The caller holds the main lock.
Status save_and_install(app::AppState& state, app::Session& session, vault::VaultConfig changed);

}  // namespace qm::auth
