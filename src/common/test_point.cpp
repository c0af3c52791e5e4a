#include "common/test_point.hpp"

#include <atomic>

namespace qm::test_point {
namespace {
std::atomic<Hook> g_hook{nullptr};
}  // namespace

void set_hook(Hook hook) noexcept { g_hook.store(hook, std::memory_order_release); }

void reach(std::string_view name) {
    if (Hook h = g_hook.load(std::memory_order_acquire)) h(name);
}

}  // namespace qm::test_point
