/*
 * Reads the real clocks: wall time truncated to whole Unix seconds, and the steady clock.
 */
#include "platform/clock.hpp"

namespace qm::platform {

std::int64_t SystemClock::now_unix() const {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::chrono::steady_clock::time_point SystemClock::now_mono() const { return std::chrono::steady_clock::now(); }

const Clock& system_clock() {
    // Built on the first call and shared by every later caller.
    static const SystemClock c;
    return c;
}

}  // namespace qm::platform
