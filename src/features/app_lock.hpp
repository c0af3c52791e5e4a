#pragma once
// Programs held by the app lock: the one pending request, the last allowance,
// the processes already examined and every process we froze. Process-wide,
// like the processes themselves.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "common/result.hpp"
#include "platform/process.hpp"
#include "vault/features.hpp"

namespace qm::lib {
class App;
}

namespace qm::features {

struct PendingAppLock {
    std::string path;
    std::string name;
    std::uint32_t pid = 0;
    bool operator==(const PendingAppLock&) const = default;
};

struct AppLockAllowance {
    std::uint32_t pid = 0;
    std::chrono::steady_clock::time_point at;
};

inline constexpr std::chrono::seconds kAllowanceLife{120};

// Lock order: `seen` outermost, then one of `allowance`, `pending` or
// `suspended` at a time.
struct AppLockState {
    Guarded<std::optional<PendingAppLock>> pending;
    Guarded<std::optional<AppLockAllowance>> allowance;
    Guarded<std::vector<std::uint32_t>> seen;
    // Every process we froze and not yet thawed, with the program's name: no
    // process stays frozen once the owner has authenticated.
    Guarded<std::map<std::uint32_t, std::string>> suspended;
};

AppLockState& app_lock_state();

// The processes the guards look at; tests hand in a fake table (null puts
// the system's back).
platform::ProcessTable& process_table();
void set_process_table(platform::ProcessTable* table);

// "/" as "\" and ASCII letters in lower case, so that one program written
// two ways compares equal.
std::string normalise_app_path(std::string_view path);

// Both the path and the digest must match: a renamed copy or an updated file
// is another program.
bool locked_app_matches(const vault::LockedApp& app, std::string_view image_path, std::string_view digest);

std::optional<PendingAppLock> peek_pending_app_lock();

// Freezes the process and makes it the pending request.
void hold_locked_app(const PendingAppLock& request);

// Spares the process from a new catch for two minutes, empties the pending
// request and thaws it.
void allow_locked_app(lib::App& app, std::uint32_t pid);

// At every unlock and at app_lock_allow: allows the pending request (journal
// "Application autorisée : <name>") and thaws every other process we froze.
void release_app_locks(lib::App& app);

}  // namespace qm::features
