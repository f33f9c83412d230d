/*
 * Queues closures onto the GLib default main context as idle sources at default priority, each
 * carrying a heap Task that owns the closure and, for Run, a Waiter shared with the blocked
 * caller. pending_ lists the sources not yet dispatched and holds one reference to each. dispatch
 * and Close each claim a source by taking it out of pending_ under mu_, so only one of them
 * handles any source. GLib frees the Task through destroyTask once the source goes away, and the
 * Task's destructor releases a caller still waiting in Run with a false result.
 */
#include "shell/desktop/main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace zentrel::desktop {

namespace {

// Wakes a caller of Run when its closure has run or was dropped.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  // done ends the wait in Run; ran tells Run whether the closure actually executed.
  bool done = false;
  bool ran = false;

  void finish(bool didRun) {
    std::lock_guard<std::mutex> lock(mu);
    // Only the first call counts, so a later call cannot change ran.
    if (done) return;
    done = true;
    ran = didRun;
    cv.notify_all();
  }
};

}  // namespace

struct MainThread::Task {
  MainThread* owner;
  GSource* source = nullptr;
  std::function<void()> fn;
  std::shared_ptr<Waiter> waiter;

  ~Task() {
    // Dropped without running (Close): release the caller of Run.
    if (waiter) waiter->finish(false);
  }
};

// The reference keeps the context valid until the destructor; the constructing thread becomes the
// one IsCurrent compares against.
MainThread::MainThread()
    : context_(g_main_context_ref(g_main_context_default())), owner_(std::this_thread::get_id()) {}

MainThread::~MainThread() {
  Close();
  g_main_context_unref(context_);
}

bool MainThread::IsCurrent() const { return std::this_thread::get_id() == owner_; }

bool MainThread::Post(std::function<void()> fn) {
  // The task is built before mu_ is taken, so allocation and the move of the closure happen
  // outside the lock.
  auto task = std::make_unique<Task>();
  task->owner = this;
  task->fn = std::move(fn);
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  task->source = source;
  // From here GLib owns the task: destroyTask frees it when the source is destroyed, either after
  // dispatch or through Close.
  g_source_set_callback(source, &MainThread::dispatch, task.release(), &MainThread::destroyTask);
  pending_.insert(source);  // keeps the reference from g_idle_source_new
  g_source_attach(source, context_);
  return true;
}

bool MainThread::Run(std::function<void()> fn) {
  // On the GTK thread the closure runs directly, ahead of anything already queued, because
  // blocking that thread to wait for its own loop would never return.
  if (IsCurrent()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return false;
    }
    fn();
    return true;
  }
  auto waiter = std::make_shared<Waiter>();
  auto task = std::make_unique<Task>();
  task->owner = this;
  task->fn = std::move(fn);
  task->waiter = waiter;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) {
      // Clearing the waiter keeps the Task destructor from signalling a waiter that this call is
      // about to abandon.
      task->waiter.reset();
      return false;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    task->source = source;
    g_source_set_callback(source, &MainThread::dispatch, task.release(), &MainThread::destroyTask);
    pending_.insert(source);
    g_source_attach(source, context_);
  }
  std::unique_lock<std::mutex> lock(waiter->mu);
  waiter->cv.wait(lock, [&] { return waiter->done; });
  return waiter->ran;
}

void MainThread::Close() {
  // Swapping under the lock empties pending_, so a dispatch racing with Close finds nothing to
  // claim.
  std::set<GSource*> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    dropped.swap(pending_);
  }
  // Destroying a source that has not been dispatched frees its task (destroyTask) without
  // running it; done outside the lock because that wakes waiters.
  for (GSource* source : dropped) {
    g_source_destroy(source);
    g_source_unref(source);
  }
}

bool MainThread::IsClosed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

int MainThread::dispatch(void* data) {
  Task* task = static_cast<Task*>(data);
  MainThread* self = task->owner;
  {
    std::lock_guard<std::mutex> lock(self->mu_);
    // A source Close has already claimed is not run; its task is left for destroyTask, which wakes
    // Run with false.
    auto it = self->pending_.find(task->source);
    if (it == self->pending_.end()) return G_SOURCE_REMOVE;  // dropped by Close meanwhile
    self->pending_.erase(it);
  }
  // Releases the reference pending_ held, now that the source is out of the set.
  g_source_unref(task->source);
  // Moved out so the closure's captures are released when this call ends rather than when GLib
  // later frees the task.
  std::function<void()> fn = std::move(task->fn);
  try {
    fn();
  } catch (const std::exception& e) {
    // An exception must not unwind through GLib's C frames.
    g_warning("main-thread task failed: %s", e.what());
  } catch (...) {
    g_warning("main-thread task failed");
  }
  // Signalled only after fn returns, so Run returns once the closure has finished; the reset keeps
  // the destructor from signalling again.
  if (task->waiter) {
    task->waiter->finish(true);
    task->waiter.reset();
  }
  return G_SOURCE_REMOVE;
}

void MainThread::destroyTask(void* data) { delete static_cast<Task*>(data); }

}  // namespace zentrel::desktop
