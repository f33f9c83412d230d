// TaskGroup: the background work of the application object (daemons and fire-and-forget
// follow-ups such as postings and uploads).
//
// Every task gets a stop token. Shutdown asks every task to stop and waits for all of them,
// so no task outlives the database, services or shell it uses. Tasks must not throw; a task
// that does is caught and logged.
//
// Thread-safety: Spawn and Shutdown may be called from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace zentrel {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { Shutdown(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts a task; refused (returns false) once Shutdown has begun.
  bool Spawn(std::string name, std::function<void(std::stop_token)> task);
  // Requests stop on every task and joins them. Idempotent.
  void Shutdown();
  // Waits for every task started so far to finish on its own (tests).
  void WaitIdle();

 private:
  void reapFinished();  // REQUIRES(mu_)

  struct Entry {
    std::string name;
    std::jthread thread;
    bool finished = false;
  };
  std::mutex mu_;
  std::condition_variable_any idle_;
  std::list<Entry> tasks_;  // GUARDED_BY(mu_)
  bool closed_ = false;     // GUARDED_BY(mu_)
};

}  // namespace zentrel
