#pragma once
// Tests of work that would hang when the code under test regresses: the test
// fails instead of the whole run waiting for ever.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace qm::test {

// In this process: `release` (e.g. opening the pipe the work waits on) frees
// the worker once the limit has passed.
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

// For work that would hang for good (a deadlock between threads of this
// process): past `limit`, the process ends with a message naming `what`, so
// the test fails instead of the run waiting for ever.
void ends_within(std::chrono::seconds limit, const char* what, const std::function<void()>& work);

// In a child process that an alarm ends, for work nothing could release:
// the child's exit code, or nothing when it did not end within `seconds`
// (or ended by any other signal). `body` runs in the child only: use it
// before the test starts threads of its own.
std::optional<int> exit_code_within(unsigned seconds, const std::function<int()>& body);

// Puts something other than a small regular file under `path`, as someone
// with access to the data folder could.
enum class Hostile { Fifo, Folder, LinkToDevZero, HugeSparse };
inline constexpr Hostile kHostileKinds[] = {Hostile::Fifo, Hostile::Folder, Hostile::LinkToDevZero,
                                            Hostile::HugeSparse};
const char* hostile_name(Hostile kind);
// Replaces whatever `path` holds; the sparse file is 64 GiB long.
void plant_hostile(const std::filesystem::path& path, Hostile kind);

}  // namespace qm::test
