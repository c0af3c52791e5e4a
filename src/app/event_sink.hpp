#pragma once
// Where the core's events go, and the shape of a command's answer: both are
// what actions hand back to whoever called them.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qm::app {

class EventSink {
public:
    virtual ~EventSink() = default;
    // May be called from any thread; the host delivers on its own thread.
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

// Answers keep their members in the order the core wrote them (the page and
// the tests compare records such as the status report as written).
using CommandResult = Result<nlohmann::ordered_json, std::string>;
using Reply = std::function<void(CommandResult)>;

}  // namespace qm::app
