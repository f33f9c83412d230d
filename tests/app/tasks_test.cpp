#include "app/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>

namespace zentrel {
namespace {

TEST(TaskGroupTest, ShutdownStopsAndJoinsEveryTask) {
  std::atomic<int> stopped{0};
  auto group = std::make_unique<TaskGroup>();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group->Spawn("daemon", [&stopped](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, stop, [] { return false; });
      ++stopped;
    }));
  }
  group->Shutdown();
  EXPECT_EQ(stopped.load(), 3) << "every task finished before Shutdown returned";
  EXPECT_FALSE(group->Spawn("late", [](std::stop_token) {})) << "no task starts after shutdown";
}

TEST(TaskGroupTest, AThrowingTaskDoesNotTakeTheProcessDown) {
  TaskGroup group;
  ASSERT_TRUE(group.Spawn("bad", [](std::stop_token) { throw std::runtime_error("boom"); }));
  group.WaitIdle();
  SUCCEED();
}

}  // namespace
}  // namespace zentrel
