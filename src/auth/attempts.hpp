#pragma once
// The recorder of unlock attempts: consecutive failures and the lock-out end,
// kept in "throttle.json" outside the vault, the journal note of each
// failure, the intruder photo and the desktop notice.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::app {
class App;
}

namespace qm::auth {

// Seconds of lock-out after the n-th consecutive failure.
std::int64_t lockout_delay(std::uint32_t failures);

// The journal text of the n-th consecutive failure by `method`.
std::string failure_detail(std::string_view method, std::uint32_t failures);

// Journalled when the counters could not be written: until the file can be
// written again the lock-out rests on the running program's copy.
inline constexpr std::string_view kCountNotSavedText =
    "Nombre d'échecs non enregistré (« throttle.json » ne peut pas être écrit) : "
    "il est tenu en mémoire jusqu'à la fermeture de Quillmere.";

inline constexpr std::string_view kFailureNoticeTitle = "Quillmere : tentatives échouées";

// The desktop notice of the n-th consecutive failure: none before the third.
std::optional<std::string> failure_notice(std::uint32_t failures);

// Records one attempt: a success clears the counters, a failure counts, moves
// the lock-out end, is noted (in the open journal, or kept for it), may start
// an intruder photo (without waiting for it) and may notify. Never fails.
void record_unlock_attempt(app::App& app, bool ok, std::string_view method);

}  // namespace qm::auth
