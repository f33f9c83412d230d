// MainThread on the GLib default context, driven by this test's thread as the "GTK
// thread" (no display involved).
#include "shell/desktop/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zentrel::desktop {
namespace {

// Dispatches default-context sources until `done` holds; blocks between sources.
template <typename Pred>
void iterateUntil(Pred done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Dispatches whatever is ready without blocking.
void drainReady() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(MainThread, RunsPostsFromOtherThreadsInOrderOnItsOwnThread) {
  MainThread main;
  const std::thread::id self = std::this_thread::get_id();
  std::vector<int> order;  // touched on this thread only
  std::atomic<bool> wrongThread{false};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(main.Post([&, i] {
        if (std::this_thread::get_id() != self) wrongThread = true;
        order.push_back(i);
      }));
    }
  });
  iterateUntil([&] { return order.size() == 100; });
  worker.join();
  EXPECT_FALSE(wrongThread);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
  main.Close();
}

TEST(MainThread, RunWaitsForTheResultFromAnotherThreadAndIsInlineOnItsOwn) {
  MainThread main;
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id ranOn;
  bool inline_ = false;
  EXPECT_TRUE(main.Run([&] { inline_ = true; }));
  EXPECT_TRUE(inline_);  // no loop iteration happened

  std::atomic<bool> returned{false};
  bool ok = false;
  std::thread worker([&] {
    ok = main.Run([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
    g_main_context_wakeup(nullptr);
  });
  iterateUntil([&] { return returned.load(); });
  worker.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(ranOn, self);
  main.Close();
}

TEST(MainThread, CloseReleasesAWaiterWithoutRunningItsWork) {
  drainReady();
  MainThread main;
  std::atomic<bool> ran{false};
  std::atomic<bool> runResult{true};
  std::thread waiter([&] { runResult = main.Run([&] { ran = true; }); });
  // The waiter's closure is queued once the context has something ready; nothing else
  // posts to it here. Checking does not dispatch.
  while (!g_main_context_pending(nullptr)) std::this_thread::yield();
  main.Close();
  waiter.join();
  EXPECT_FALSE(runResult);
  drainReady();
  EXPECT_FALSE(ran);
}

TEST(MainThread, CloseDropsQueuedWorkAndRefusesMore) {
  MainThread main;
  int ran = 0;
  ASSERT_TRUE(main.Post([&] { ++ran; }));
  ASSERT_TRUE(main.Post([&] { ++ran; }));
  main.Close();
  EXPECT_TRUE(main.IsClosed());
  EXPECT_FALSE(main.Post([&] { ++ran; }));
  EXPECT_FALSE(main.Run([&] { ++ran; }));
  std::atomic<bool> fromWorker{true};
  std::thread([&] { fromWorker = main.Run([&] { ++ran; }); }).join();
  EXPECT_FALSE(fromWorker);
  drainReady();
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace zentrel::desktop
