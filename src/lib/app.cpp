/*
 * Out-of-line members of the application handle: the clock is the shared state's, and events go to
 * the host's sink when one was given.
 */
#include "lib/app.hpp"

#include "lib/app_state.hpp"

namespace qm::lib {

App::App(AppState& state, store::Paths paths, Runtime& runtime, std::shared_ptr<EventSink> events, HostSeams seams)
    : state_(state), paths_(std::move(paths)), runtime_(runtime), events_(std::move(events)), seams_(std::move(seams)) {}

const platform::Clock& App::clock() const { return state_.clock; }

void App::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
    // Without a sink, emit does nothing.
    if (!events_) return;
    try {
        events_->emit(event, payload);
    } catch (...) {
    }
}

}  // namespace qm::lib
