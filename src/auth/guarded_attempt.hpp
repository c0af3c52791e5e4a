#pragma once
// The frame of every knowledge step that can be guessed at.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "auth/attempts.hpp"
#include "auth/status.hpp"
#include "common/result.hpp"
#include "common/test_point.hpp"

namespace qm::auth {

// One attempt at a time from the lock-out check to the record of its
// outcome, so that parallel guesses cannot slip past the lock-out. `open`
// answers an error (no attempt counted), no match (a failed attempt,
// answered `refused`), or what opened (a successful attempt).
template <class T>
Result<T, std::string> guarded_attempt(app::App& app, const char* method, const char* refused,
                                       const std::function<Result<std::optional<T>, std::string>()>& open) {
    std::unique_lock gate(app.unlock_gate());
    if (auto lo = check_lockout(app); !lo) return Err{lo.error()};
    auto found = open();
    test_point::reach("unlock.keys-derived");
    if (!found) return Err{std::move(found).error()};
    if (!*found) {
        auth::record_unlock_attempt(app, false, method);
        return Err<std::string>{refused};
    }
    auth::record_unlock_attempt(app, true, method);
    return std::move(**found);
}

}  // namespace qm::auth
