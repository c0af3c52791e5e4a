#pragma once
// The one way back to the locked state, and the idle lock.
#include <stop_token>
#include <string_view>

namespace qm::app {
struct Session;
class App;
}

namespace qm::auth {

// Journals the lock (when the vault was open), zeroes every key and pending
// secret, drops the opened configuration (kept for an older "vault.json"
// vault), clears the guard caches, wipes the temporary folder, emits
// "qm-locked" and re-applies the disguise. Never fails.
void lock_session(app::App& app, std::string_view reason);

// Drops a pending set-up, its keys zeroed; the caller holds the main lock.
void clear_pending_setup(app::Session& s);

// One check of the idle thread: locks with "inactivité" when the open vault
// has been idle for its auto-lock minutes. A running operation (op_lock held)
// counts as activity. Returns true when it locked.
bool idle_check(app::App& app);

// Body of the idle-lock thread: a check every 5 seconds until stopped.
void idle_lock_watcher(app::App& app, std::stop_token stop);

}  // namespace qm::auth
