#pragma once
// A test's own code run at every named instant (common/test_point) that the
// code under test reaches while the hook is alive.
#include <functional>
#include <string_view>
#include <utility>

#include "common/test_point.hpp"

namespace qm::test {

struct PointHook {
    explicit PointHook(std::function<void(std::string_view)> on) {
        current() = std::move(on);
        test_point::set_hook([](std::string_view name) { current()(name); });
    }
    ~PointHook() {
        test_point::set_hook(nullptr);
        current() = nullptr;
    }
    PointHook(const PointHook&) = delete;
    PointHook& operator=(const PointHook&) = delete;
    static std::function<void(std::string_view)>& current() {
        static std::function<void(std::string_view)> f;
        return f;
    }
};

}  // namespace qm::test
