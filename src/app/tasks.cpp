/*
 * Runs background work on threads that share one mutex, mu_. A fixed pool of workers drains a
 * single queue of plain and keyed follow-ups. Each daemon gets its own thread, and each timer gets
 * its own thread, recorded as a daemon flagged as a timer. Pause and Shutdown clear the queue and
 * the key states under mu_; Shutdown then stops and joins every thread after releasing it. With
 * runTimers off, timers are only registered, and RunDueTimers runs them on the caller's thread.
 */
#include "app/tasks.h"

#include <exception>
#include <random>

#include "logger/logger.h"

namespace zentrel {

// Zero workers still gets one, so posted follow-ups have a thread to run them.
TaskGroup::TaskGroup(Options options) : options_(options) {
  const size_t n = options_.workers == 0 ? 1 : options_.workers;
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < n; ++i) {
    workers_.emplace_back([this](std::stop_token stop) { workerLoop(stop); });
  }
}

// Catching everything keeps a throwing task from escaping a std::jthread, which would terminate
// the program; worker and timer loops carry on after it.
void TaskGroup::runGuarded(const std::string& name, const Task& task, std::stop_token stop) {
  try {
    task(stop);
  } catch (const std::exception& e) {
    logger::Error("background task failed",
                  {logger::Str("task", name), logger::Str("error", e.what())});
  } catch (...) {
    logger::Error("background task failed", {logger::Str("task", name)});
  }
}

bool TaskGroup::Spawn(std::string name, Task task) {
  return spawn(std::move(name), std::move(task), false);
}

// std::list keeps the Daemon's address stable for the thread's lambda. reapFinished joins and
// drops ended daemons first, so the list does not grow with every spawn.
bool TaskGroup::spawn(std::string name, Task task, bool timer) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  reapFinished();
  daemons_.push_back(Daemon{std::move(name), {}, false, timer});
  Daemon* daemon = &daemons_.back();
  // The thread can mark itself finished only after spawn releases mu_.
  daemon->thread = std::jthread([this, daemon, task = std::move(task)](std::stop_token stop) {
    runGuarded(daemon->name, task, stop);
    std::lock_guard inner(mu_);
    daemon->finished = true;
    idle_.notify_all();
  });
  return true;
}

bool TaskGroup::Post(std::string name, Task task) {
  std::lock_guard lock(mu_);
  if (closed_ || paused_) return false;
  if (plainQueued_ >= options_.queueLimit) {
    logger::Warn("background queue is full, task dropped", {logger::Str("task", name)});
    return false;
  }
  queue_.push_back(Item{std::move(name), "", std::move(task)});
  ++plainQueued_;
  wake_.notify_one();
  return true;
}

bool TaskGroup::PostKeyed(const std::string& key, Task task) {
  std::lock_guard lock(mu_);
  if (closed_ || paused_) return false;
  // The worker reads latest when it dequeues, so the newest task wins. Three posts while queued
  // give one run of the third; a post during that run sets again and gives exactly one more run.
  KeyState& state = keys_[key];
  state.latest = std::move(task);
  if (state.queued) return true;
  if (state.running) {
    state.again = true;
    return true;
  }
  state.queued = true;
  queue_.push_back(Item{key, key, {}});
  wake_.notify_one();
  return true;
}

bool TaskGroup::Every(std::string name, std::chrono::milliseconds interval, Task task) {
  return EveryWithSpread(std::move(name), interval, std::chrono::milliseconds(0), std::move(task));
}

// Example: an interval of 60000 ms and a spread of 1000 ms give a wait of 60000 to 60999 ms.
std::chrono::milliseconds TaskGroup::waitOf(const Timer& timer) {
  if (timer.spread.count() <= 0) return timer.interval;
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<int64_t> part(0, timer.spread.count() - 1);
  return timer.interval + std::chrono::milliseconds(part(random));
}

bool TaskGroup::EveryWithSpread(std::string name, std::chrono::milliseconds interval,
                                std::chrono::milliseconds spread, Task task) {
  // The shared_ptr keeps the Timer alive for its thread after Shutdown clears timers_.
  auto timer = std::make_shared<Timer>(Timer{std::move(name), interval, std::move(task), {}, spread});
  timer->next = options_.clock->Monotonic() + waitOf(*timer);
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    timers_.push_back(timer);
  }
  if (!options_.runTimers) return true;
  const std::string threadName = timer->name;
  return spawn(threadName, [this, timer](std::stop_token stop) { timerLoop(*timer, stop); },
               true);
}

// The local mutex and condition variable only sleep: the predicate never holds, so the wait ends
// on timeout or stop, and next is re-read under mu_ because RunDueTimers may move it.
void TaskGroup::timerLoop(Timer& timer, std::stop_token stop) {
  std::mutex waitMu;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    Clock::MonotonicTime next;
    {
      std::lock_guard lock(mu_);
      next = timer.next;
    }
    const auto left = next - options_.clock->Monotonic();
    if (left > Clock::MonotonicTime::duration::zero()) {
      std::unique_lock lock(waitMu);
      (void)wake.wait_for(lock, stop, left, [] { return false; });
      continue;
    }
    runGuarded(timer.name, timer.task, stop);
    std::lock_guard lock(mu_);
    timer.next = options_.clock->Monotonic() + waitOf(timer);
  }
}

// Due timers are rescheduled under mu_ but run after it is released, so their tasks may post work.
// Example: now 10 s, next 9 s, interval 5 s: next becomes 15 s and the task runs once.
size_t TaskGroup::RunDueTimers() {
  std::vector<std::shared_ptr<Timer>> due;
  {
    std::lock_guard lock(mu_);
    if (closed_) return 0;
    const Clock::MonotonicTime now = options_.clock->Monotonic();
    for (const auto& timer : timers_) {
      if (timer->next > now) continue;
      timer->next = now + waitOf(*timer);
      due.push_back(timer);
    }
  }
  for (const auto& timer : due) runGuarded(timer->name, timer->task, stopTimers_.get_token());
  return due.size();
}

void TaskGroup::workerLoop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, stop, [this] { return !queue_.empty() && !paused_; });
    if (stop.stop_requested()) return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    KeyState* state = nullptr;
    if (item.key.empty()) {
      --plainQueued_;
    } else {
      // Nothing here erases keys_ entries, and std::map nodes do not move, so the pointer stays
      // valid while mu_ is released.
      state = &keys_[item.key];
      state->queued = false;
      state->running = true;
      item.task = state->latest;
    }
    ++running_;
    lock.unlock();
    runGuarded(item.name, item.task, stop);
    lock.lock();
    --running_;
    if (state != nullptr) {
      state->running = false;
      if (state->again && !paused_ && !closed_) {
        state->again = false;
        state->queued = true;
        queue_.push_back(Item{item.key, item.key, {}});
        wake_.notify_one();
      }
    }
    idle_.notify_all();
  }
}

void TaskGroup::Pause() {
  std::unique_lock lock(mu_);
  paused_ = true;
  queue_.clear();
  plainQueued_ = 0;
  for (auto& [key, state] : keys_) {
    state.queued = false;
    state.again = false;
  }
  idle_.wait(lock, [this] { return running_ == 0; });
}

void TaskGroup::Resume() {
  std::lock_guard lock(mu_);
  paused_ = false;
  wake_.notify_all();
}

// Needs mu_. A finished daemon has already released mu_ at the end of its lambda, so the join only
// waits for the thread to exit.
void TaskGroup::reapFinished() {
  for (auto it = daemons_.begin(); it != daemons_.end();) {
    if (it->finished) {
      if (it->thread.joinable()) it->thread.join();
      it = daemons_.erase(it);
    } else {
      ++it;
    }
  }
}

// Threads are moved out under mu_ but joined outside it, because each daemon takes mu_ to mark
// itself finished. A second call finds the lists empty.
void TaskGroup::Shutdown() {
  std::list<Daemon> daemons;
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
    plainQueued_ = 0;
    for (auto& [key, state] : keys_) {
      state.queued = false;
      state.again = false;
    }
    daemons.splice(daemons.end(), daemons_);
    workers.swap(workers_);
    timers_.clear();
  }
  stopTimers_.request_stop();
  for (auto& d : daemons) d.thread.request_stop();
  for (auto& w : workers) w.request_stop();
  {
    std::lock_guard lock(mu_);
    wake_.notify_all();
  }
  for (auto& d : daemons) {
    if (d.thread.joinable()) d.thread.join();
  }
  for (auto& w : workers) {
    if (w.joinable()) w.join();
  }
}

// Needs mu_. Queued items count only while the group runs; timer threads are ignored because they
// end only when stopped.
bool TaskGroup::idle() const {
  if (!queue_.empty() && !paused_ && !closed_) return false;
  if (running_ != 0) return false;
  for (const auto& d : daemons_) {
    if (!d.finished && !d.timer) return false;
  }
  return true;
}

void TaskGroup::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return idle(); });
  reapFinished();
}

size_t TaskGroup::ThreadCount() const {
  std::lock_guard lock(mu_);
  size_t n = workers_.size();
  for (const auto& d : daemons_) {
    if (!d.finished) ++n;
  }
  return n;
}

}  // namespace zentrel
