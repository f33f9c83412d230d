/*
 * Runs submitted jobs on fixed worker threads that share one queue; submit refuses work once
 * queued plus running jobs reach the limit, and Stop wakes the workers, lets them drain the queue,
 * then joins them.
 */
#include "cloud/executor.h"

namespace zentrel::cloud {

const Error errCloudBusy(
    "the cloud is still answering earlier requests; please try again in a moment");

CloudCalls::CloudCalls(size_t threads, size_t queued) : limit_(threads + queued) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

CloudCalls::~CloudCalls() { Stop(); }

bool CloudCalls::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    // Running jobs count against the limit too: with 2 threads and 3 queued the limit is 5, so a
    // sixth call is refused while five wait or run.
    if (stopping_ || queue_.size() + running_ >= limit_) return false;
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void CloudCalls::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Reached only when stopping with an empty queue, so jobs already queued still run before a
      // worker exits.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    job();
    std::lock_guard lock(mu_);
    --running_;
  }
}

size_t CloudCalls::InFlight() {
  std::lock_guard lock(mu_);
  return queue_.size() + running_;
}

void CloudCalls::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace zentrel::cloud
