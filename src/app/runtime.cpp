/*
 * Runs commands on a fixed asio thread pool and blocking jobs on an io_context whose threads are
 * added one at a time while jobs outnumber them, up to max_blocking_. The work guard keeps the
 * io_context's run() from returning while the queue is empty. shutdown joins the task pool first,
 * then drops the guard so the blocking threads finish what is queued and return. An optional hook,
 * shared under its own mutex, runs before each blocking job.
 */
#include "app/runtime.hpp"

#include <asio/post.hpp>

#include <new>

namespace qm::app {

// Rethrows only to tell an allocation failure from anything else; the exception's own message is
// never read.
std::string failure_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return std::string(kOutOfMemoryText);
    } catch (...) {
        return std::string(kInternalFailureText);
    }
}

Runtime::Runtime(std::size_t task_threads, std::size_t max_blocking)
    : tasks_(task_threads),
      guard_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
          blocking_ctx_.get_executor())),
      max_blocking_(max_blocking) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
    asio::post(tasks_, [t = std::move(task)] {
        try {
            t();
        } catch (...) {
        }
    });
}

void Runtime::post_blocking(std::function<void()> job) {
    // Counts this job before posting it, so with one thread and two jobs outstanding a second
    // thread is started; the count drops only once a job returns.
    const std::size_t wanted = ++outstanding_;
    {
        std::lock_guard lk(threads_mutex_);
        if (wanted > threads_.size() && threads_.size() < max_blocking_) {
            threads_.emplace_back([this] { blocking_ctx_.run(); });
        }
    }
    asio::post(blocking_ctx_, [this, j = std::move(job)] {
        std::shared_ptr<const std::function<void()>> hook;
        {
            // The hook is copied out under the lock, so set_blocking_hook may replace it while
            // this job still runs the old one.
            std::lock_guard lk(hook_mutex_);
            hook = hook_;
        }
        if (hook) (*hook)();
        j();
        --outstanding_;
    });
}

void Runtime::set_blocking_hook(std::function<void()> hook) {
    std::lock_guard lk(hook_mutex_);
    hook_ = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
}

std::size_t Runtime::blocking_threads() const {
    std::lock_guard lk(threads_mutex_);
    return threads_.size();
}

void Runtime::shutdown() {
    if (stopped_.exchange(true)) return;
    // Tasks first: they may still be waiting for blocking jobs.
    tasks_.join();
    guard_.reset();
    std::vector<std::thread> threads;
    {
        std::lock_guard lk(threads_mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
}

}  // namespace qm::app
