/*
 * Builds the application handle from what the host passes in, and delivers events to its sink.
 */
#include "app/app.hpp"


namespace qm::app {

App::App(AppState& state, Runtime& runtime, std::shared_ptr<EventSink> events, HostSeams seams,
         const platform::Clock& clock, store::Paths paths, BuiltIn built_in)
    : state_(state),
      paths_(std::move(paths)),
      runtime_(runtime),
      events_(std::move(events)),
      seams_(std::move(seams)),
      clock_(clock),
      built_in_(std::move(built_in)) {}

void App::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
    if (!events_) return;
    // Anything the sink throws is dropped, so emitting never fails the command that emitted.
    try {
        events_->emit(event, payload);
    } catch (...) {
    }
}

}  // namespace qm::app
