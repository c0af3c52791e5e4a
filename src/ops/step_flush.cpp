/*
 * Flushes a descriptor in the background each time the writer passes a multiple of the step.
 * reached() runs on the writing thread, starts the worker at the first step and counts a request
 * under the mutex. The worker flushes outside the lock and keeps the first error. finish() lets a
 * pending request run, joins and reports that error. The destructor drops pending requests.
 */
#include "ops/step_flush.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qm::ops {

StepFlusher::StepFlusher(int fd, std::uint64_t step, std::function<int(int)> flush)
    : fd_(fd), step_(step == 0 ? 1 : step), flush_(std::move(flush)), next_step_(step_) {
    if (!flush_) flush_ = [](int f) { return ::fdatasync(f) == 0 ? 0 : errno; };
}

StepFlusher::~StepFlusher() { stop(false); }

void StepFlusher::reached(std::uint64_t written) {
    if (written < next_step_) return;
    // Rounds up to the next multiple: step 128, written 300 gives 300 - 44 + 128 = 384. Only the
    // writer thread touches next_step_, hence no lock.
    next_step_ = written - written % step_ + step_;
    std::lock_guard l(m_);
    if (!thread_.joinable() && !stopping_) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return;  // no thread to be had: the final flush does it all
        }
    }
    ++asked_;
    cv_.notify_all();
}

void StepFlusher::run() {
    std::unique_lock l(m_);
    for (;;) {
        cv_.wait(l, [this] { return stopping_ || asked_ > 0; });
        // On stop, a request still counted gets one last flush; only with none left does the
        // worker return.
        if (asked_ == 0) return;
        asked_ = 0;  // one flush covers every step asked so far
        l.unlock();
        const int err = flush_(fd_);
        l.lock();
        if (err != 0 && !error_) error_ = IoError::from_errno(err);
    }
}

void StepFlusher::stop(bool flush_asked) {
    {
        std::lock_guard l(m_);
        stopping_ = true;
        // The destructor path clears the count, so the worker exits without flushing again.
        if (!flush_asked) asked_ = 0;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

IoStatus StepFlusher::finish() {
    stop(true);
    if (error_) return Err{*error_};
    return {};
}

}  // namespace qm::ops
