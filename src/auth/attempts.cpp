/*
 * Turns a count of consecutive failures into a lock-out length and the French texts that report
 * it. failure_notice calls lockout_delay, so the notice names the wait that is actually imposed.
 */
#include "auth/attempts.hpp"

#include <fmt/format.h>

#include <array>

namespace qm::auth {

std::int64_t lockout_delay(std::uint32_t failures) {
    static constexpr std::array<std::uint16_t, 3> kDelays{30, 60, 300};
    // The first four failures carry no lock-out. The fifth gives 30 s, the sixth 60, the seventh
    // 300, and every later one 900.
    if (failures < 5) return 0;
    const std::uint32_t i = failures - 5;
    return i < kDelays.size() ? kDelays[i] : 900;
}

std::optional<std::string> failure_notice(std::uint32_t failures) {
    if (failures < 3) return std::nullopt;
    if (failures < 5) return fmt::format("{} tentatives de déverrouillage échouées.", failures);
    const std::int64_t delay = lockout_delay(failures);
    // Under a minute stays in seconds ("30 s"); otherwise whole minutes, so 300 shows as "5 min"
    // and 900 as "15 min".
    const std::string wait = delay < 60 ? fmt::format("{} s", delay) : fmt::format("{} min", delay / 60);
    return fmt::format("{} tentatives échouées. Prochain essai possible dans {}.", failures, wait);
}

std::string failure_detail(std::string_view method, std::uint32_t failures) {
    return fmt::format("Échec de déverrouillage ({}), tentative n° {}", method, failures);
}

}  // namespace qm::auth
