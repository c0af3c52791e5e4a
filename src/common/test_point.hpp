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

// Named system calls whose failure a test makes the program see, where the
// system cannot be made to fail on demand (a disk that reports an error on
// flush). The hook answers the errno to act as if the call had failed with,
// or 0; `subject` names what the call was for (a file's path). Without a
// hook: 0, for an atomic load.
using FaultHook = int (*)(std::string_view name, std::string_view subject);

void set_fault_hook(FaultHook hook) noexcept;
int fault(std::string_view name, std::string_view subject);

}  // namespace qm::test_point
