/*
 * Runs submitted closures on a fixed set of threads that share one bounded queue guarded by mu_.
 * Submit appends a task and wakes one thread. Each thread in run() waits on cv_, pops the front
 * task and runs it outside the lock. Stop sets stopping_, takes the queued tasks away and joins
 * every thread.
 */
#include "shell/desktop/worker_pool.h"

#include <exception>
#include <iostream>
#include <utility>

namespace zentrel::desktop {

WorkerPool::WorkerPool(size_t threads, size_t maxQueued) : maxQueued_(maxQueued) {
  threads_.reserve(threads);
  // The threads start in the constructor body, after every member that run() touches has been
  // built.
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ || queue_.size() >= maxQueued_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    // The queued tasks are destroyed when dropped leaves scope, after the lock is released, so
    // their destructors run without mu_ held.
    dropped.swap(queue_);
  }
  cv_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void WorkerPool::run() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping wins over a non-empty queue, so a woken thread never starts a queued task once
      // Stop has begun.
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      // Tasks report their own failures; this only keeps the thread alive.
      std::cerr << "desktop shell: worker task failed: " << e.what() << "\n";
    } catch (...) {
      std::cerr << "desktop shell: worker task failed\n";
    }
  }
}

}  // namespace zentrel::desktop
