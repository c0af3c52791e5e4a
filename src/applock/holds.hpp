#pragma once
// Programs held by the app lock: the one pending request, the last allowance,
// the processes already examined and every process we froze. Process-wide,
// like the processes themselves.
//
// Every frozen process is also written to "frozen_apps.json" in the data
// folder before it is frozen, so that a run that is killed leaves a list the
// next start takes over: nobody else would ever wake those programs. A
// process that cannot be written there is not frozen.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "applock/locked_program.hpp"
#include "common/result.hpp"
#include "platform/process.hpp"
#include "vault/features.hpp"

namespace qm::app {
class App;
}

namespace qm::applock {

inline constexpr const char* kFrozenAppsFile = "frozen_apps.json";
// More than can ever be frozen at once in practice; the file's size follows.
inline constexpr std::size_t kMaxFrozenRecords = 4096;
inline constexpr std::size_t kMaxFrozenFileBytes = 2 + kMaxFrozenRecords * 64;

struct PendingAppLock {
    std::string path;  // the file that runs: the program, or the script
    std::string name;
    std::uint32_t pid = 0;
    std::uint64_t start = 0;
    platform::ProcessId id() const { return {pid, start}; }
    bool operator==(const PendingAppLock&) const = default;
};

struct AppLockAllowance {
    platform::ProcessId id;
    std::chrono::steady_clock::time_point at;
};

inline constexpr std::chrono::seconds kAllowanceLife{120};

// A process is examined again when it starts another program (exec keeps the pid).
struct SeenProcess {
    std::uint32_t pid = 0;
    std::filesystem::path image;
    bool operator==(const SeenProcess&) const = default;
};

struct FrozenApp {
    platform::ProcessId id;
    std::string name;
};

// Lock order: `seen` outermost, then one of `allowance`, `pending` or
// `suspended` at a time.
struct AppLockState {
    app::Guarded<std::optional<PendingAppLock>> pending;
    app::Guarded<std::optional<AppLockAllowance>> allowance;
    app::Guarded<std::vector<SeenProcess>> seen;
    // Every process we froze and not yet thawed: no process stays frozen once
    // the owner has authenticated. Its lock also orders the file's rewrites.
    app::Guarded<std::vector<FrozenApp>> suspended;
};

AppLockState& app_lock_state();

// The processes the guards look at; tests hand in a fake table (null puts
// the system's back).
platform::ProcessTable& process_table();
void set_process_table(platform::ProcessTable* table);

std::optional<PendingAppLock> peek_pending_app_lock();

struct Examination {
    std::optional<PendingAppLock> request;
    bool again = false;  // nothing can be told yet: look at it on the next pass
};

// The first entry of `targets`, in order, that `proc` runs with the same
// digest: the request that would freeze it. A process allowed less than two
// minutes ago is spared.
Examination examine_process(platform::ProcessTable& table, const platform::ProcessEntry& proc,
                            const std::vector<LockedTarget>& targets);

enum class Hold {
    held,        // frozen, recorded and pending
    spared,      // this process or an ancestor of it, or one that cannot be frozen (gone, another user's)
    unrecorded,  // "frozen_apps.json" cannot be written: left running, since a crash would leave it frozen for good
};

// Freezes the process and makes it the pending request; anything but `held`
// leaves everything as it was.
Hold hold_locked_app(app::App& app, const PendingAppLock& request);

// The journal's word on a locked program left running because it could not be recorded.
std::string unrecorded_hold_text(std::string_view name);

// Spares the process from a new catch for two minutes, empties the pending
// request and thaws it.
void allow_locked_app(app::App& app, const platform::ProcessId& id);

// At every unlock and at app_lock_allow: allows the pending request (journal
// "Application autorisée : <name>") and thaws every other process we froze.
void release_app_locks(app::App& app);

// The owner's answer to a held program: only an open vault releases it.
Status allow_held_apps(app::App& app);

// At exit: thaws every process we froze, with no journal entry (the vault may
// be closed) and no allowance.
void thaw_all_app_locks(app::App& app);

// At start, before the guard runs: holds what a run that was killed left
// frozen as if the guard had just caught it, so the next unlock lets it go
// like any other held program and the guard does not catch it again. Only a
// process still stopped under the pid and start time we wrote is taken; the
// rest of the list is forgotten, untouched.
void resume_after_restart(app::App& app);

// "frozen_apps.json": [{"pid":…,"startTime":…},…]. Anything unreadable, too
// large or malformed reads as an empty list.
std::vector<platform::ProcessId> read_frozen_apps(std::string_view text);
std::vector<platform::ProcessId> load_frozen_apps(const std::filesystem::path& data_dir);
std::string serialize_frozen_apps(const std::vector<platform::ProcessId>& ids);

}  // namespace qm::applock
