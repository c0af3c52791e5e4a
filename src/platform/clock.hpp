#pragma once
// The one clock of the core. Tests inject a ManualClock so that lock-out,
// TOTP, idle lock and retention never sleep.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace qm::platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now_unix() const = 0;  // wall-clock Unix seconds
    virtual std::chrono::steady_clock::time_point now_mono() const = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t now_unix() const override;
    std::chrono::steady_clock::time_point now_mono() const override;
};

class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t unix_start = 1'700'000'000) : unix_(unix_start) {}
    std::int64_t now_unix() const override { return unix_.load(); }
    std::chrono::steady_clock::time_point now_mono() const override {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(mono_.load()));
    }
    void advance(std::int64_t seconds) {
        unix_ += seconds;
        mono_ += seconds;
    }
    void set_unix(std::int64_t t) { unix_ = t; }

private:
    std::atomic<std::int64_t> unix_;
    std::atomic<std::int64_t> mono_{1000};
};

// Process-wide default; the core reads the clock through this unless a
// component was handed its own.
const Clock& system_clock();

}  // namespace qm::platform
