#pragma once
// For work that would hang when the code under test regresses: the test
// fails, and `release` (e.g. opening the pipe the work waits on) frees the
// worker, instead of the whole run waiting for ever.
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace qm::test {

inline bool finishes_within(std::chrono::seconds limit, const std::function<void()>& work,
                            const std::function<void()>& release) {
    std::packaged_task<void()> task(work);
    auto done = task.get_future();
    std::thread worker(std::move(task));
    const bool in_time = done.wait_for(limit) == std::future_status::ready;
    while (!in_time && done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) release();
    worker.join();
    return in_time;
}

}  // namespace qm::test
