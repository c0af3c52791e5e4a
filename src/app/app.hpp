#pragma once
// The application handle: what every command, task and background thread
// holds to reach the shared state, the runtime, the host's seams and the
// event sink.
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/event_sink.hpp"
#include "app/host_seams.hpp"
#include "app/runtime.hpp"
#include "platform/clock.hpp"
#include "store/paths.hpp"

namespace qm::app {

struct AppState;

// What the host's built-in configuration tells the core.
struct BuiltIn {
    std::string version = QM_VERSION;                    // the running program's version
    nlohmann::json updater = nlohmann::json::object();  // the update facility's entry ("endpoints", "pubkey")
};

class App {
public:
    // `paths` locates the temporary work folder that locking wipes; empty
    // (tests of single commands) means there is none to wipe.
    App(AppState& state, Runtime& runtime, std::shared_ptr<EventSink> events, HostSeams seams,
        const platform::Clock& clock, store::Paths paths = {}, BuiltIn built_in = {});
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    AppState& state() const { return state_; }
    const store::Paths& paths() const { return paths_; }
    Runtime& runtime() const { return runtime_; }
    const HostSeams& seams() const { return seams_; }
    const platform::Clock& clock() const { return clock_; }
    const BuiltIn& built_in() const { return built_in_; }

    // Held by a knowledge step from its lock-out check to the record of its
    // outcome: one attempt at a time, so parallel guesses cannot get past
    // the lock-out. Never held across a consent prompt.
    std::mutex& unlock_gate() const { return unlock_gate_; }

    // Delivers an event to the host; a failure to deliver is ignored.
    void emit(std::string_view event, const nlohmann::ordered_json& payload) const;

private:
    AppState& state_;
    store::Paths paths_;
    Runtime& runtime_;
    std::shared_ptr<EventSink> events_;
    HostSeams seams_;
    const platform::Clock& clock_;
    BuiltIn built_in_;
    mutable std::mutex unlock_gate_;
};

}  // namespace qm::app
