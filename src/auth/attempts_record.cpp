/*
 * Records each unlock attempt in the shared throttle counters, then journals it, may start an
 * intruder photo and may raise a desktop notice. A failure raises the count and pushes the
 * lock-out end forward from now. A success resets the failure count, the lock-out end and the PIN
 * failures.
 */
#include "auth/attempts.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/current_settings.hpp"
#include "app/logging.hpp"
#include "intruder/photo.hpp"
#include "intruder/policy.hpp"
#include "vault/throttle.hpp"

namespace qm::auth {

void record_unlock_attempt(app::App& app, bool ok, std::string_view method) {
    app::AppState& st = app.state();
    // Clamped at zero, so a clock set before the epoch cannot give a negative lock-out end.
    const std::int64_t now = std::max<std::int64_t>(0, app.clock().now_unix());
    // A success with nothing to clear writes nothing: the unlock's answer
    // does not wait for a flush that changes no byte.
    if (ok) {
        const vault::Throttle t = st.throttle.load();
        if (t.failures == 0 && t.locked_until == 0 && t.pin_failures == 0) return;
    }
    std::uint32_t n = 0;
    const auto saved = st.throttle.update([&](vault::Throttle& t) {
        if (ok) {
            t.failures = 0;
            t.locked_until = 0;
            t.pin_failures = 0;
        } else {
            // n keeps the count just stored for the journal text and the notice. For example, the
            // sixth failure at now=1000 sets locked_until to 1060.
            n = ++t.failures;
            t.locked_until = now + lockout_delay(n);
        }
    });
    if (!ok) app::log_event_or_pend(st, "fail", failure_detail(method, n), std::string(method));
    // When the update reports first_unsaved, the journal also records that the count lives only in
    // memory.
    if (saved.first_unsaved) app::log_event_or_pend(st, "fail", kCountNotSavedText, std::string(method));
    if (ok) return;

    // The photo policy is read from the data folder on each failure and judged against the stored
    // failure count.
    if (intruder::photo_due(intruder::load_photo_policy(st.data_dir), st.throttle.load().failures))
        intruder::start_intruder_photo(app);

    // A notice goes out only when failure_notice has text (third failure onward) and the setting
    // allows it. The notify result is discarded, so a notice that fails cannot make the record
    // fail.
    if (auto body = failure_notice(n); body && app::current_settings(st).notify_failures)
        (void)app.seams().notifications->notify(std::string(kFailureNoticeTitle), *body);
}

}  // namespace qm::auth
