// TaskGroup: the background work of the application object.
//
// Three kinds of work:
//   daemons     long-running work (the sync worker, ...), a thread of their own each; there
//               are only a handful of them;
//   timers      work repeated every interval (the shift auto-close pass, ...), each on a
//               thread of its own that waits out the interval on the group's clock, from
//               the end of one run to the start of the next. With `runTimers` off no timer
//               runs by itself: RunDueTimers is the manual step (a test moves its manual
//               clock and runs what has come due, on its own thread);
//   follow-ups  short fire-and-forget work after an operation (ledger postings, uploads),
//               run by a small fixed set of worker threads from one queue that holds at
//               most `queueLimit` tasks. Work of one kind can be posted under a key: while
//               a task of that key waits in the queue, posting it again adds nothing, and
//               a post while it runs makes it run once more afterwards, so a burst of
//               sales leads to one run, not one per sale. Keyed tasks do not count against
//               the queue limit (there is at most one queued per key).
//
// A task never fails the operation that queued it: posting only queues, a full queue is
// refused with a logged warning (the caller's work is already saved; the reconciliation
// passes pick up what a dropped follow-up would have done), and a task that throws is
// caught and logged. Every task gets a stop token.
//
// Pause drops the queued follow-ups, waits for the running ones and holds new ones back
// until Resume (a database reset, so nothing runs on the database after it is reset).
// Shutdown asks every task to stop, drops the queued follow-ups and joins every thread, so
// no task outlives the database, services or shell it uses. A timer's run that throws is
// caught and logged, and the timer carries on.
//
// Thread-safety: every method may be called from any thread, except that Pause/Resume and
// Shutdown must not be called from a task of the group.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace zentrel {

class TaskGroup {
 public:
  using Task = std::function<void(std::stop_token)>;
  struct Options {
    size_t workers = 3;
    size_t queueLimit = 1024;
    // What timers measure their intervals on.
    ClockPtr clock = SystemClock();
    // Off: timers run only through RunDueTimers (tests).
    bool runTimers = true;
  };

  TaskGroup() : TaskGroup(Options{}) {}
  explicit TaskGroup(Options options);
  ~TaskGroup() { Shutdown(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts a daemon on a thread of its own; refused (false) once Shutdown has begun.
  bool Spawn(std::string name, Task task);
  // Queues a follow-up; false when the queue is full, paused or shut down (logged).
  bool Post(std::string name, Task task);
  // Queues a follow-up of a kind (see above); false only when paused or shut down.
  bool PostKeyed(const std::string& key, Task task);
  // Runs `task` every `interval`, the first time one interval from now; refused (false)
  // once Shutdown has begun.
  bool Every(std::string name, std::chrono::milliseconds interval, Task task);
  // As Every, with each wait lengthened by a random part in [0, spread), drawn afresh each
  // time, so that many terminals started together do not call the cloud in step.
  bool EveryWithSpread(std::string name, std::chrono::milliseconds interval,
                       std::chrono::milliseconds spread, Task task);
  // Runs every timer whose time has come on the group's clock, once each, on the calling
  // thread; returns how many ran. Each one's next run is one interval after this step.
  size_t RunDueTimers();

  // Drops queued follow-ups and waits until none runs; new ones are refused until Resume.
  void Pause();
  void Resume();
  // Requests stop on every task, drops the queue and joins every thread. Idempotent.
  void Shutdown();
  // Waits until no follow-up is queued or running and every daemon has ended; timers are
  // not waited for (tests).
  void WaitIdle();

  // Threads of the group (workers and live daemons), for diagnostics.
  size_t ThreadCount() const;

 private:
  struct Item {
    std::string name;
    std::string key;  // empty: not keyed
    Task task;
  };
  struct KeyState {
    bool queued = false;
    bool running = false;
    bool again = false;  // posted while running
    Task latest;
  };
  struct Daemon {
    std::string name;
    std::jthread thread;
    bool finished = false;
    bool timer = false;  // a timer's thread: runs until stopped
  };
  struct Timer {
    std::string name;
    std::chrono::milliseconds interval;
    Task task;
    Clock::MonotonicTime next;  // GUARDED_BY(mu_)
    std::chrono::milliseconds spread{0};
  };
  // The wait before a timer's next run: its interval and a random part of its spread.
  static std::chrono::milliseconds waitOf(const Timer& timer);

  bool spawn(std::string name, Task task, bool timer);
  void workerLoop(std::stop_token stop);
  void timerLoop(Timer& timer, std::stop_token stop);
  static void runGuarded(const std::string& name, const Task& task, std::stop_token stop);
  void reapFinished();  // REQUIRES(mu_)
  bool idle() const;    // REQUIRES(mu_)

  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable_any wake_;      // work queued or closing
  std::condition_variable_any idle_;      // a task finished
  std::deque<Item> queue_;                // GUARDED_BY(mu_)
  size_t plainQueued_ = 0;                // GUARDED_BY(mu_): unkeyed items in queue_
  std::map<std::string, KeyState> keys_;  // GUARDED_BY(mu_)
  size_t running_ = 0;                    // GUARDED_BY(mu_)
  bool paused_ = false;                   // GUARDED_BY(mu_)
  bool closed_ = false;                   // GUARDED_BY(mu_)
  std::list<Daemon> daemons_;             // GUARDED_BY(mu_)
  std::vector<std::jthread> workers_;     // GUARDED_BY(mu_)
  std::list<std::shared_ptr<Timer>> timers_;  // GUARDED_BY(mu_)
  std::stop_source stopTimers_;           // stops timers run by RunDueTimers
};

}  // namespace zentrel
