/*
 * Writes journal entries for events and never throws to its callers. An entry goes to the open
 * vault's journal; while locked it is dropped. The exception is a "fail" passed to
 * log_event_or_pend, which becomes a pending note in the throttle record. log_event_with uses a
 * key and half the caller already holds.
 */
#include "app/logging.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "store/journal.hpp"
#include "vault/throttle.hpp"

namespace qm::app {
namespace {

// True when the entry went to (or was meant for) an open journal.
bool append_if_unlocked(AppState& app, const store::Entry& entry) {
    // The key and half are copied under the main lock, which is released before the append's file
    // work.
    std::optional<UnlockedVault> open;
    {
        auto s = app.session.lock();
        // Only the key and half are needed here; unlike require_unlocked, the configuration is not
        // checked.
        if (s->session_key && s->store_half) open = UnlockedVault{*s->session_key, *s->store_half};
    }
    if (!open) return false;
    // Logging never fails its caller; a failed append is dropped.
    (void)store::journal_append(app.store, open->half, open->key, std::span(&entry, 1), app.clock);
    return true;
}

store::Entry make_entry(AppState& app, std::string_view kind, std::string_view detail, std::string_view method) {
    return store::Entry{app.clock.now_unix(), std::string(kind), std::string(detail),
                        std::string(method)};
}

}  // namespace

void log_event(AppState& app, std::string_view kind, std::string_view detail, std::string_view method) {
    try {
        (void)append_if_unlocked(app, make_entry(app, kind, detail, method));
    } catch (...) {
    }
}

void log_event_with(AppState& app, const Key32& key, int half, std::string_view kind, std::string_view detail,
                    std::string_view method) {
    try {
        const store::Entry entry = make_entry(app, kind, detail, method);
        (void)store::journal_append(app.store, half, key, std::span(&entry, 1), app.clock);
    } catch (...) {
    }
}

void log_event_or_pend(AppState& app, std::string_view kind, std::string_view detail, std::string_view method) {
    try {
        const store::Entry entry = make_entry(app, kind, detail, method);
        // Returns when the open journal took the entry, or when a non-failure arrives while locked
        // and is dropped; only "fail" goes on to the throttle.
        if (append_if_unlocked(app, entry) || kind != "fail") return;
        (void)app.throttle.update([&](vault::Throttle& t) { vault::add_pending_note(t, entry.ts, entry.detail); });
    } catch (...) {
    }
}

}  // namespace qm::app
