// MainThread: hands closures to the thread that runs the GLib default main context (the
// GTK thread), from any thread.
//
// Until Close, posted closures run on that thread in the order they were posted. Close
// (on the GTK thread, once the loop has ended) drops whatever is still queued without
// running it and refuses everything posted later, so that nothing can reach the window's
// state after it is gone, and nobody stays blocked in Run.
//
// Thread-safety: Post, Run and IsCurrent may be called from any thread; the object must
// be created and closed on the GTK thread.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <thread>

// GLib's own type names (reserved-looking, but theirs), declared here to keep <glib.h> out of
// this header.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
using GMainContext = struct _GMainContext;
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
using GSource = struct _GSource;

namespace zentrel::desktop {

class MainThread {
 public:
  // Binds to the calling thread and the default main context.
  MainThread();
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  bool IsCurrent() const;

  // Queues `fn`; returns false, dropping it, once closed.
  bool Post(std::function<void()> fn);

  // Runs `fn` on the GTK thread and waits for it to finish; runs it at once when called
  // there. Returns false, without running it, once closed (also when Close drops it while
  // the caller waits).
  bool Run(std::function<void()> fn);

  // Drops the queued closures and refuses new ones. Idempotent.
  void Close();
  bool IsClosed() const;

 private:
  struct Task;
  static int dispatch(void* data);
  static void destroyTask(void* data);

  GMainContext* context_;
  std::thread::id owner_;
  mutable std::mutex mu_;
  bool closed_ = false;         // GUARDED_BY(mu_)
  std::set<GSource*> pending_;  // GUARDED_BY(mu_); each holds one reference
};

}  // namespace zentrel::desktop
