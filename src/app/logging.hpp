#pragma once
// Journal entries written from anywhere in the program. Neither call ever
// fails the operation that logs; neither may be called with the main lock or
// the file lock held.
#include <string_view>

#include "common/secret.hpp"

namespace qm::app {

struct AppState;

// Appends to the journal of the open half; nothing while locked.
void log_event(AppState& app, std::string_view kind, std::string_view detail, std::string_view method);

// As log_event; while locked, a "fail" is kept as a pending note in the
// throttle file (newest 100) for the next unlock to journal.
void log_event_or_pend(AppState& app, std::string_view kind, std::string_view detail, std::string_view method);

// Appends to the journal of `half` with the key the logged work used, so
// that the entry of work a lock overtook still reaches its vault's journal.
void log_event_with(AppState& app, const Key32& key, int half, std::string_view kind, std::string_view detail,
                    std::string_view method);

}  // namespace qm::app
