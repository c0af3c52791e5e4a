// The shipped program: no automation of any kind.
#include "shell/automation.hpp"

namespace qm::shell {

std::unique_ptr<Automation> start_automation(Shell&) { return nullptr; }

}  // namespace qm::shell
