#pragma once
// Runs work on the GTK thread for a caller on a worker thread and waits for
// its answer. Only for callers that hold no core lock (the seams' contract).
#include <glib.h>

#include <functional>
#include <future>
#include <memory>

#include "shell/shell.hpp"

namespace qm::shell {

// `fn` gets a function to call, once, with the answer. A call made from the
// GTK thread itself gets `on_gtk_thread` at once: waiting there on the GTK
// thread would never end.
template <class T>
T run_on_gtk_and_wait(std::function<void(std::function<void(T)>)> fn, T on_gtk_thread = T{}) {
    if (g_main_context_is_owner(g_main_context_default())) return on_gtk_thread;
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    post_to_gtk([fn = std::move(fn), done] { fn([done](T value) { done->set_value(std::move(value)); }); });
    return result.get();
}

}  // namespace qm::shell
