#pragma once
// Named instants of long operations at which a crash test stops the process
// (the headless host installs the hook; the program never does). Without a
// hook a point costs one atomic load.
#include <string_view>

namespace qm::test_point {

using Hook = void (*)(std::string_view name);

void set_hook(Hook hook) noexcept;
void reach(std::string_view name) noexcept;

}  // namespace qm::test_point
