#pragma once
// The recorder of unlock attempts: consecutive failures and the lock-out end,
// kept in "throttle.json" outside the vault, and the journal note of each
// failure.
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::lib {
class App;
}

namespace qm::features {

// Seconds of lock-out after the n-th consecutive failure.
std::int64_t lockout_delay(std::uint32_t failures);

// The journal text of the n-th consecutive failure by `method`.
std::string failure_detail(std::string_view method, std::uint32_t failures);

// Records one attempt: a success clears the counters, a failure counts, moves
// the lock-out end and is noted (in the open journal, or kept for it).
// Never fails.
void record_unlock_attempt(lib::App& app, bool ok, std::string_view method);

}  // namespace qm::features
