#pragma once
// The async runtime of the core: a fixed pool of task workers for commands
// and a blocking pool that grows when all its threads are busy, for key
// derivation, file work, dialogs and prompts. Tasks may wait for blocking
// jobs, never the reverse; the blocking pool grows so such waits cannot
// starve each other.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/result.hpp"

namespace qm::app {

template <class T>
using Outcome = Result<T, std::string>;

inline constexpr std::string_view kOutOfMemoryText = "Mémoire insuffisante : l'opération n'a pas pu aboutir.";
inline constexpr std::string_view kInternalFailureText = "Erreur interne : l'opération n'a pas pu aboutir.";

// The text a failed task or job answers with. The user reads it: what an
// exception says is for developers, in English, and is never passed on.
std::string failure_text(std::exception_ptr e);

class Runtime {
public:
    explicit Runtime(std::size_t task_threads = 4, std::size_t max_blocking = 64);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts `task` on a task worker. A task that throws has the exception
    // swallowed here; the dispatcher wraps command tasks so that they answer
    // with its text instead.
    void spawn(std::function<void()> task);

    // Runs `f` on the blocking pool. The future holds f's value, or the text
    // of what it threw.
    template <class F>
    auto spawn_blocking(F&& f) -> std::future<Outcome<std::invoke_result_t<F>>> {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<std::promise<Outcome<R>>>();
        auto future = promise->get_future();
        post_blocking([promise, fn = std::forward<F>(f)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    promise->set_value(Outcome<void>{});
                } else {
                    promise->set_value(Outcome<R>(fn()));
                }
            } catch (...) {
                promise->set_value(Err<std::string>{failure_text(std::current_exception())});
            }
        });
        return future;
    }

    // Runs `f` on the blocking pool and waits for it.
    template <class F>
    auto blocking(F&& f) {
        return spawn_blocking(std::forward<F>(f)).get();
    }

    // Waits for every task and job, then stops the workers. Idempotent.
    void shutdown();

    std::size_t blocking_threads() const;

    // Tests only: runs at the start of every blocking job, on its thread, so
    // a test can act while a command waits on its worker. Null removes it.
    void set_blocking_hook(std::function<void()> hook);

private:
    void post_blocking(std::function<void()> job);

    asio::thread_pool tasks_;
    asio::io_context blocking_ctx_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    mutable std::mutex threads_mutex_;
    std::vector<std::thread> threads_;
    std::size_t max_blocking_;
    std::atomic<std::size_t> outstanding_{0};
    std::atomic<bool> stopped_{false};
    mutable std::mutex hook_mutex_;
    std::shared_ptr<const std::function<void()>> hook_;
};

}  // namespace qm::app
