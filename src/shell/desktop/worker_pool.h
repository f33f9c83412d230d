// WorkerPool: a fixed set of threads that run the page's operation calls, so that slow
// operations (database, network) never hold up the GTK thread.
//
// Calls queue up to a bound; past it Submit refuses, and the page gets an error instead of
// an ever-growing backlog. Stop lets running calls finish, drops queued ones and joins.
//
// Thread-safety: Submit may be called from any thread; Stop from one thread, once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zentrel::desktop {

class WorkerPool {
 public:
  WorkerPool(size_t threads, size_t maxQueued);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; false when the queue is full or the pool stopped.
  bool Submit(std::function<void()> task);

  // Finishes running tasks, drops queued ones and joins the threads. Idempotent.
  void Stop();

 private:
  void run();

  const size_t maxQueued_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // GUARDED_BY(mu_)
  bool stopping_ = false;                    // GUARDED_BY(mu_)
  std::vector<std::thread> threads_;
};

}  // namespace zentrel::desktop
