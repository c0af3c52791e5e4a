/*
 * Joins concurrent presence requests onto one platform prompt and maps the platform's raw codes to
 * the core's availability and consent results. poll_presence_verification publishes a deferred
 * shared future in a process-wide slot; the first waiter runs the prompt on a blocking worker, and
 * every joiner receives the same outcome. The remaining helpers check availability, bring the main
 * window forward and wait for focus to return.
 */
#include "presence/prompt.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <mutex>

#include "app/app.hpp"

namespace qm::presence {
namespace {

struct Prompt {
    std::shared_future<Verification> outcome;
    std::size_t holders = 0;  // guarded by the slot's lock
};

// The process-wide slot. Its lock is a leaf: never held with the main lock,
// never across the prompt.
struct Slot {
    std::mutex m;
    std::shared_ptr<Prompt> current;
};

Slot& slot() {
    static Slot s;
    return s;
}

Verification request_presence_consent(app::App& app, std::optional<platform::WindowHandle> parent,
                                   const std::string& caption) {
    auto consent = app.seams().consent;
    // The platform call runs on the runtime's blocking worker with copies of parent and caption;
    // the result is nested, the outer one failing when the worker fails and the inner one carrying
    // the platform's error.
    auto raw = app.runtime().blocking([consent, parent, caption] { return consent->request_verification(parent, caption); });
    if (!raw) return Err{std::move(raw).error()};  // the worker itself failed
    if (!raw->ok()) return Err{std::move(*raw).error()};
    return map_verification(raw->value());
}

}  // namespace

const char* availability_name(Availability a) {
    switch (a) {
        case Availability::Available: return "available";
        case Availability::NotConfigured: return "not_configured";
        // Any other value, out-of-range ones included, reads as unavailable.
        default: return "unavailable";
    }
}

Availability map_availability(int raw) {
    switch (static_cast<platform::PresenceAvailability>(raw)) {
        case platform::PresenceAvailability::Available: return Availability::Available;
        case platform::PresenceAvailability::NotConfiguredForUser: return Availability::NotConfigured;
        default: return Availability::Unavailable;
    }
}

Verification map_verification(int raw) {
    switch (static_cast<platform::PresenceResult>(raw)) {
        case platform::PresenceResult::Verified: return Consent::Given;
        case platform::PresenceResult::RetriesExhausted: return Consent::Refused;
        case platform::PresenceResult::Canceled: return Consent::Declined;
        // Codes other than the three known ones become an error carrying the raw number.
        default: return Err{fmt::format("Vérification du compte impossible (code {}).", raw)};
    }
}

std::string refused_text() {
    return fmt::format("Mot de passe du compte refusé {} fois : la vérification du compte n'a pas abouti.",
                       platform::kPresenceTries);
}

Availability presence_availability(app::App& app) {
    auto consent = app.seams().consent;
    auto raw = app.runtime().blocking([consent] { return consent->check_availability(); });
    if (!raw || !raw->ok()) return Availability::Unavailable;
    return map_availability(raw->value());
}

Verification poll_presence_verification(app::App& app, std::optional<platform::WindowHandle> parent,
                                     const std::string& caption) {
    Slot& s = slot();
    std::shared_ptr<Prompt> mine;
    {
        std::lock_guard lk(s.m);
        if (!s.current) {
            auto prompt = std::make_shared<Prompt>();
            // Deferred, so nothing runs here under the lock; the prompt runs in whichever thread
            // first calls get, outside it. The lambda holds app by reference, so app must outlive
            // the prompt.
            prompt->outcome = std::async(std::launch::deferred, [&app, parent, caption] {
                                  return request_presence_consent(app, parent, caption);
                              }).share();
            s.current = prompt;
        }
        mine = s.current;
        // Counted under the lock, so presence_prompt_holders sees each joiner before it blocks.
        ++mine->holders;
    }
    // The first holder to wait runs the deferred prompt; the others block on
    // the same shared state until it is done.
    Verification outcome = mine->outcome.get();
    {
        std::lock_guard lk(s.m);
        // The first holder to return clears the slot, so a request arriving afterwards starts a
        // fresh prompt even while others still hold this outcome.
        --mine->holders;
        // Only this very prompt is cleared: a newer one started meanwhile stays.
        if (s.current == mine) s.current.reset();
    }
    return outcome;
}

bool presence_prompt_in_flight() {
    std::lock_guard lk(slot().m);
    return slot().current != nullptr;
}

std::size_t presence_prompt_holders() {
    std::lock_guard lk(slot().m);
    return slot().current ? slot().current->holders : 0;
}

std::optional<platform::WindowHandle> main_window_handle(app::App& app) {
    return app.seams().window->present_main_window();
}

void wait_for_focus(app::WindowSeam& window, const std::function<std::chrono::steady_clock::time_point()>& now,
                    const std::function<void(std::chrono::milliseconds)>& sleep) {
    using namespace std::chrono_literals;
    // The deadline is taken once from the injected clock, so tests drive time through `now` and
    // `sleep`.
    const auto deadline = now() + 2s;
    while (!window.main_window_has_focus() && now() < deadline) sleep(40ms);
    // The final pause runs whether or not focus came back.
    sleep(250ms);
}

}  // namespace qm::presence
