/*
 * Holds each hook in an atomic so a test tool may install or clear it while other threads reach
 * points; release and acquire order the hook's setup before its first call.
 */
#include "common/test_point.hpp"

#include <atomic>

namespace qm::test_point {
namespace {
std::atomic<Hook> g_hook{nullptr};
std::atomic<FaultHook> g_fault_hook{nullptr};
}  // namespace

void set_hook(Hook hook) noexcept { g_hook.store(hook, std::memory_order_release); }

void reach(std::string_view name) {
    if (Hook h = g_hook.load(std::memory_order_acquire)) h(name);
}

void set_fault_hook(FaultHook hook) noexcept { g_fault_hook.store(hook, std::memory_order_release); }

int fault(std::string_view name, std::string_view subject) {
    if (FaultHook h = g_fault_hook.load(std::memory_order_acquire)) return h(name, subject);
    return 0;
}

}  // namespace qm::test_point
