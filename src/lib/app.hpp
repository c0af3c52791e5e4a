#pragma once
// The application handle: what every command, task and background thread
// holds to reach the shared state, the runtime, the host's seams and the
// event sink.
#include <nlohmann/json.hpp>

#include <memory>
#include <string_view>

#include "lib/host.hpp"
#include "lib/host_seams.hpp"
#include "lib/runtime.hpp"
#include "platform/clock.hpp"

namespace qm {
struct AppState;
}

namespace qm::lib {

class App {
public:
    App(AppState& state, Runtime& runtime, std::shared_ptr<EventSink> events, HostSeams seams,
        const platform::Clock& clock)
        : state_(state), runtime_(runtime), events_(std::move(events)), seams_(std::move(seams)), clock_(clock) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    AppState& state() const { return state_; }
    Runtime& runtime() const { return runtime_; }
    const HostSeams& seams() const { return seams_; }
    const platform::Clock& clock() const { return clock_; }

    // Delivers an event to the host; a failure to deliver is ignored.
    void emit(std::string_view event, const nlohmann::ordered_json& payload) const;

private:
    AppState& state_;
    Runtime& runtime_;
    std::shared_ptr<EventSink> events_;
    HostSeams seams_;
    const platform::Clock& clock_;
};

}  // namespace qm::lib
