#pragma once
// One command through the core's dispatcher, waited for as the page waits.
#include <future>
#include <string>

#include "commands/host.hpp"

namespace qm::bench {

inline lib::CommandResult call(lib::Core& core, const std::string& cmd, const nlohmann::json& args) {
    std::promise<lib::CommandResult> p;
    auto f = p.get_future();
    core.invoke(cmd, args, [&p](lib::CommandResult r) { p.set_value(std::move(r)); });
    return f.get();
}

}  // namespace qm::bench
