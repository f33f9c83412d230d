#include "app/tasks.h"

#include <condition_variable>
#include <exception>

#include "logger/logger.h"

namespace zentrel {

bool TaskGroup::Spawn(std::string name, std::function<void(std::stop_token)> task) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  reapFinished();
  tasks_.push_back(Entry{name, {}, false});
  Entry* entry = &tasks_.back();
  entry->thread = std::jthread([this, entry, task = std::move(task)](std::stop_token stop) {
    try {
      task(stop);
    } catch (const std::exception& e) {
      logger::Error("background task failed", {logger::Str("task", entry->name), logger::Str("error", e.what())});
    } catch (...) {
      logger::Error("background task failed", {logger::Str("task", entry->name)});
    }
    std::lock_guard inner(mu_);
    entry->finished = true;
    idle_.notify_all();
  });
  return true;
}

void TaskGroup::reapFinished() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->finished) {
      if (it->thread.joinable()) it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskGroup::Shutdown() {
  std::list<Entry> running;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    running.splice(running.end(), tasks_);
  }
  for (auto& e : running) e.thread.request_stop();
  for (auto& e : running) {
    if (e.thread.joinable()) e.thread.join();
  }
}

void TaskGroup::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] {
    for (const auto& e : tasks_) {
      if (!e.finished) return false;
    }
    return true;
  });
  reapFinished();
}

}  // namespace zentrel
