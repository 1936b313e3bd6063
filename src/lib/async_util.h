// Small bridges between callback-style work and C++20 coroutines on asio:
// awaiting a callback, and running a function on the blocking pool, awaited
// or with a completion callback. A job that throws gives nothing, never a crash.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace bz {

// Suspends the calling coroutine until `start` calls the resolver it is given
// (exactly once, from any thread); the coroutine resumes on its own executor.
// Plain functions, not coroutines: no lambda lives in a coroutine frame here.
template <class T, class Start>
asio::awaitable<T> await_callback(Start start) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      [](auto handler, Start start) {
        auto ex = asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        start([h, ex](T value) {
          asio::post(ex, [h, v = std::move(value)]() mutable { std::move (*h)(std::move(v)); });
        });
      },
      asio::use_awaitable, std::move(start));
}

// Runs `fn` on the blocking pool and gives its result to the awaiting coroutine.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(asio::thread_pool& pool, F fn) {
  using R = std::invoke_result_t<F>;
  auto shared = std::make_shared<F>(std::move(fn));
  return await_callback<R>(
      [&pool, shared](auto resolve) { asio::post(pool, [shared, resolve] { resolve((*shared)()); }); });
}

// Runs `job` on `where` (an executor or execution context) and hands `done`
// its result, or nothing when it threw. `done` runs on the job's thread.
template <class Where, class Job, class Done>
void post_job(Where&& where, Job job, Done done) {
  asio::post(std::forward<Where>(where), [job = std::move(job), done = std::move(done)]() mutable {
    std::optional<std::invoke_result_t<Job&>> value;
    try {
      value.emplace(job());
    } catch (...) {
    }
    done(std::move(value));
  });
}

}  // namespace bz
