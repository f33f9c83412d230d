// CloudCalls: where the page's cloud operations run.
//
// A cloud call can wait up to its time limit when the cloud is silent. The threads that
// answer the page are few (the desktop shell has a small pool) and must stay free for the
// till, so page operations that need the cloud hand their work to these threads and wait
// for it; only a few may wait at once. Past that, a call is refused at once with a message
// instead of taking another page thread.
//
// Thread-safety: Run may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/result.h"

namespace zentrel::cloud {

// "the cloud is still answering earlier requests; please try again in a moment"
extern const Error errCloudBusy;

class CloudCalls {
 public:
  // `threads` run calls; at most `threads + queued` calls are waited for at once.
  CloudCalls(size_t threads, size_t queued);
  ~CloudCalls();
  CloudCalls(const CloudCalls&) = delete;
  CloudCalls& operator=(const CloudCalls&) = delete;

  // Runs fn on a cloud thread and waits for its result; errCloudBusy when too many calls
  // are already waiting. R must be constructible from an Error (Result<T>, Status).
  template <typename F>
  auto Run(F fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    std::future<R> done = task->get_future();
    if (!submit([task] { (*task)(); })) return R(errCloudBusy);
    return done.get();
  }

  // Finishes running calls and joins the threads; queued calls are still run.
  void Stop();
  // Calls running or queued now.
  size_t InFlight();

 private:
  bool submit(std::function<void()> job);
  void loop();

  const size_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // GUARDED_BY(mu_)
  size_t running_ = 0;                       // GUARDED_BY(mu_)
  bool stopping_ = false;                    // GUARDED_BY(mu_)
  std::vector<std::thread> threads_;
};

}  // namespace zentrel::cloud
