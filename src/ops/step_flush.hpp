#pragma once
// Makes a long write durable in steps while it is still being written, on a
// thread of its own. A virtual disk may take the writes at once and do the
// real work when asked to flush: one flush at the end then waits for the
// whole file, where flushing as it goes leaves the last step only.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "ops/io_error.hpp"

namespace qm::ops {

inline constexpr std::uint64_t kDurableStep = 128 << 20;

class StepFlusher {
public:
    // `flush` makes the file durable and answers 0 or an errno value.
    explicit StepFlusher(int fd, std::uint64_t step = kDurableStep, std::function<int(int)> flush = {});
    // Waits for a flush under way; drops one only asked for.
    ~StepFlusher();
    StepFlusher(const StepFlusher&) = delete;
    StepFlusher& operator=(const StepFlusher&) = delete;

    // `written` bytes are in the file: a step passed asks for a flush, which
    // runs beside the writer.
    void reached(std::uint64_t written);
    // Runs the flush asked for, if any, and ends the thread. The first error of any flush: an error told to this
    // flush is not told again to a later fsync of the same file.
    IoStatus finish();

private:
    void run();
    void stop(bool flush_asked);

    int fd_;
    std::uint64_t step_;
    std::function<int(int)> flush_;
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t asked_ = 0, next_step_;
    bool stopping_ = false;
    std::optional<IoError> error_;
    std::thread thread_;
};

}  // namespace qm::ops
