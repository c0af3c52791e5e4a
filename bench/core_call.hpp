#pragma once
// One command through the core's dispatcher, waited for as the page waits.
#include <future>
#include <string>

#include "commands/host.hpp"

namespace qm::bench {

inline app::CommandResult call(commands::Core& core, const std::string& cmd, const nlohmann::json& args) {
    std::promise<app::CommandResult> p;
    auto f = p.get_future();
    core.invoke(cmd, args, [&p](app::CommandResult r) { p.set_value(std::move(r)); });
    return f.get();
}

}  // namespace qm::bench
