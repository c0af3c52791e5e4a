#pragma once
// The presence prompt as the core uses it: availability in three codes, and
// one consent prompt for the whole process that concurrent requests join.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "platform/presence.hpp"

namespace qm::app {
class App;
class WindowSeam;
}

namespace qm::presence {

enum class Availability : std::uint8_t { Available = 0, NotConfigured = 1, Unavailable = 2 };
// "available", "not_configured", "unavailable".
const char* availability_name(Availability a);

// How one prompt ended, when it did not fail: a refusal (every try of the
// account password wrong) is told apart from a cancel, and counts as neither
// a failed attempt nor a confirmation.
enum class Consent { Given, Declined, Refused };
using Verification = Result<Consent, std::string>;

// The answer when the prompt ended with every try refused.
std::string refused_text();

Availability map_availability(int raw);
Verification map_verification(int raw);

// Asks the platform on a blocking worker; any failure on the way is Unavailable.
Availability presence_availability(app::App& app);

// Runs the shared prompt, or joins the one already shown (whose parent and
// caption then stand). Every holder gets the same outcome.
Verification poll_presence_verification(app::App& app, std::optional<platform::WindowHandle> parent,
                                     const std::string& caption);

bool presence_prompt_in_flight();
// How many requests wait on the prompt now shown (0 when none): lets tests
// release a held prompt only once every request has joined.
std::size_t presence_prompt_holders();

// Un-minimises and focuses the main window; its native handle, if any.
std::optional<platform::WindowHandle> main_window_handle(app::App& app);

// After a verified prompt, gives the window manager time to hand the focus
// back: polls every 40 ms for at most 2 s, then pauses 250 ms more.
void wait_for_focus(app::WindowSeam& window,
                    const std::function<std::chrono::steady_clock::time_point()>& now,
                    const std::function<void(std::chrono::milliseconds)>& sleep);

}  // namespace qm::presence
