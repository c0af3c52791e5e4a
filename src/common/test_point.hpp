#pragma once
// Named instants of long operations, at which a crash test stops the process,
// a unit test acts (or throws, to stand for an unexpected failure there) and
// a benchmark reads the clock. Only test tools install a hook, never the
// program; without one a point costs an atomic load.
#include <string_view>

namespace qm::test_point {

using Hook = void (*)(std::string_view name);

void set_hook(Hook hook) noexcept;
void reach(std::string_view name);

}  // namespace qm::test_point
