#pragma once
// A test's own code run at every named instant (common/test_point) that the
// code under test reaches while the hook is alive; and, apart, the failure a
// test makes a named system call answer.
#include <functional>
#include <string>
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

// While alive, the named call answers `error` (an errno) for each subject
// that ends with `subject_end` (a file's name); other calls run as they are.
struct FaultHook {
    FaultHook(std::string name, std::string subject_end, int error) {
        current() = Fault{std::move(name), std::move(subject_end), error};
        test_point::set_fault_hook([](std::string_view n, std::string_view subject) {
            const Fault& f = current();
            return n == f.name && subject.ends_with(f.subject_end) ? f.error : 0;
        });
    }
    ~FaultHook() { test_point::set_fault_hook(nullptr); }
    FaultHook(const FaultHook&) = delete;
    FaultHook& operator=(const FaultHook&) = delete;

private:
    struct Fault {
        std::string name, subject_end;
        int error = 0;
    };
    static Fault& current() {
        static Fault f;
        return f;
    }
};

}  // namespace qm::test
