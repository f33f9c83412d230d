/*
 * Tests TaskGroup's three ways of running work. Spawn starts long-lived tasks. Post and PostKeyed
 * queue follow-ups on a fixed worker pool with a bounded queue. Every and EveryWithSpread schedule
 * timers. Each task gets a std::stop_token that Shutdown requests, so test tasks block only in
 * waits that end on stop. Gate lets a test keep workers busy and learn how many are blocked before
 * posting more, which makes queue limits and coalescing predictable. Most timer tests set
 * runTimers to false, move a ManualClock and call RunDueTimers themselves; the last test lets
 * timers run on their own thread.
 */
#include "app/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iterator>
#include <mutex>

#include "support/manual_clock.h"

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
      // The predicate is never true, so this wait ends only when stop is requested. A count of
      // three therefore shows that Shutdown requested stop and waited for each task.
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
  // Reaching SUCCEED after WaitIdle shows that the exception stayed inside the group instead of
  // ending the process.
  group.WaitIdle();
  SUCCEED();
}

// A gate the test opens: tasks wait on it, and the test can await how many are waiting.
class Gate {
 public:
  // Counts itself and notifies before blocking so that AwaitWaiting can see it. The wait ends on
  // Open or on a stop request, so a gate that is never opened still lets Shutdown end the task.
  void Wait(std::stop_token stop) {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, stop, [this] { return open_; });
    --waiting_;
  }
  void AwaitWaiting(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  // Only condition_variable_any has a wait that takes a stop_token. Waiters and AwaitWaiting share
  // this one variable, which is why Wait and Open use notify_all.
  std::condition_variable_any cv_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(TaskGroupTest, FollowUpsRunOnAFixedPoolWithABoundedQueue) {
  TaskGroup group(TaskGroup::Options{2, 5});
  Gate gate;
  std::atomic<int> ran{0};
  auto blocked = [&](std::stop_token stop) {
    gate.Wait(stop);
    ++ran;
  };
  ASSERT_TRUE(group.Post("a", blocked));
  ASSERT_TRUE(group.Post("b", blocked));
  // With both workers held at the gate, every further post can only queue. So Options{2, 5}, two
  // workers and five slots, should accept exactly five of the fifty.
  gate.AwaitWaiting(2);  // both workers busy
  int accepted = 0;
  for (int i = 0; i < 50; ++i) accepted += group.Post("more", blocked) ? 1 : 0;
  EXPECT_EQ(accepted, 5) << "the queue holds at most its limit";
  EXPECT_EQ(group.ThreadCount(), 2u) << "a burst never adds threads";
  gate.Open();
  group.WaitIdle();
  // Two runs held at the gate plus five queued ones make 7.
  EXPECT_EQ(ran.load(), 7);
}

TEST(TaskGroupTest, KeyedFollowUpsCoalesceIntoOneRunPerBurst) {
  TaskGroup group(TaskGroup::Options{3, 100});
  Gate gate;
  std::atomic<int> runs{0};
  std::atomic<int> concurrent{0}, maxConcurrent{0};
  auto upload = [&](std::stop_token stop) {
    int now = ++concurrent;
    int seen = maxConcurrent.load();
    // Raises maxConcurrent to now only if now is larger. On failure, compare_exchange_weak reloads
    // seen, spurious failures included, and the loop tries again.
    while (now > seen && !maxConcurrent.compare_exchange_weak(seen, now)) {
    }
    // fetch_add returns the old count, so only the first run blocks at the gate.
    if (runs.fetch_add(1) == 0) gate.Wait(stop);
    --concurrent;
  };
  ASSERT_TRUE(group.PostKeyed("upload sales", upload));
  gate.AwaitWaiting(1);  // the first run is under way
  // Every post is accepted while the first run is held, but they merge into one pending run that
  // starts after the first one ends.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(group.PostKeyed("upload sales", upload));
  gate.Open();
  group.WaitIdle();
  EXPECT_EQ(runs.load(), 2) << "one run under way, and one more for everything posted meanwhile";
  EXPECT_EQ(maxConcurrent.load(), 1) << "runs of one key never overlap";

  // Without a run under way, a burst queues one run.
  TaskGroup idle(TaskGroup::Options{1, 100});
  Gate hold;
  // Occupying the only worker means no keyed run is under way, so all 100 keyed posts collapse
  // into one queued run.
  ASSERT_TRUE(idle.Post("occupy the worker", [&](std::stop_token stop) { hold.Wait(stop); }));
  hold.AwaitWaiting(1);
  std::atomic<int> drains{0};
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(idle.PostKeyed("post sales", [&](std::stop_token) { ++drains; }));
  hold.Open();
  idle.WaitIdle();
  EXPECT_EQ(drains.load(), 1);
}

TEST(TaskGroupTest, ShutdownWithAFullQueueStopsRunningTasksAndDropsTheRest) {
  auto group = std::make_unique<TaskGroup>(TaskGroup::Options{2, 1000});
  Gate never;
  std::atomic<int> started{0}, finished{0};
  auto task = [&](std::stop_token stop) {
    ++started;
    never.Wait(stop);  // ends only when stop is requested
    ++finished;
  };
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(group->Post("posting", task));
  // Both workers are blocked and 998 tasks wait in the queue. Shutdown must stop the two running
  // tasks and discard the queued ones.
  never.AwaitWaiting(2);
  group->Shutdown();
  EXPECT_EQ(started.load(), 2) << "queued tasks never start once shutdown begins";
  EXPECT_EQ(finished.load(), 2) << "running tasks were stopped and joined";
  EXPECT_FALSE(group->Post("late", task));
  EXPECT_FALSE(group->PostKeyed("late", task));
}

TEST(TaskGroupTest, PauseDropsQueuedWorkAndWaitsForRunningWork) {
  TaskGroup group(TaskGroup::Options{1, 10});
  Gate gate;
  std::atomic<bool> firstDone{false};
  std::atomic<int> later{0};
  ASSERT_TRUE(group.Post("running", [&](std::stop_token stop) {
    gate.Wait(stop);
    firstDone = true;
  }));
  gate.AwaitWaiting(1);
  ASSERT_TRUE(group.Post("queued", [&](std::stop_token) { ++later; }));
  ASSERT_TRUE(group.PostKeyed("queued keyed", [&](std::stop_token) { ++later; }));
  // Pause blocks until the running task returns, so it runs on another thread. The 50 ms timeout
  // shows it is still waiting.
  auto paused = std::async(std::launch::async, [&] { group.Pause(); });
  EXPECT_EQ(paused.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "Pause waits for the running task";
  gate.Open();
  paused.get();
  EXPECT_TRUE(firstDone.load());
  EXPECT_FALSE(group.Post("while paused", [&](std::stop_token) { ++later; }));
  group.Resume();
  group.WaitIdle();
  // Both the plain post and the keyed post queued before Pause are dropped, not kept for after
  // Resume.
  EXPECT_EQ(later.load(), 0) << "work queued before the pause never runs after it";
  ASSERT_TRUE(group.Post("after", [&](std::stop_token) { ++later; }));
  group.WaitIdle();
  EXPECT_EQ(later.load(), 1);
}

// A timer with a spread waits its interval and a random part of the spread: never sooner,
// never as late as interval plus spread.
TEST(TaskGroupTest, SpreadTimersRunWithinTheirWindow) {
  testing::ManualClock clock;
  TaskGroup group(TaskGroup::Options{.clock = clock.Ptr(), .runTimers = false});
  int runs = 0;
  ASSERT_TRUE(group.EveryWithSpread("sync", std::chrono::seconds(9), std::chrono::seconds(3),
                                    [&runs](std::stop_token) { ++runs; }));
  // Each round starts at the previous run. 8999 ms is just short of the 9 s interval, so nothing
  // is due yet. Then 100 ms steps go on until the timer fires. For a random part of 2350 ms, the
  // run comes at 11399 ms, below the bound.
  for (int round = 1; round <= 20; ++round) {
    clock.Advance(std::chrono::milliseconds(8999));
    EXPECT_EQ(group.RunDueTimers(), 0u) << round;
    int waited = 8999;
    // The 13000 ms cap keeps the loop finite if the timer never fires; the runs check then fails.
    while (group.RunDueTimers() == 0 && waited < 13000) {
      clock.Advance(std::chrono::milliseconds(100));
      waited += 100;
    }
    EXPECT_EQ(runs, round);
    EXPECT_LT(waited, 12000 + 100) << round;
  }
  group.Shutdown();
}

// Timers on a clock the test moves: a run only when an interval has passed since the last
// one, counted from the step that ran it; a throwing run is logged and the timer goes on.
TEST(TaskGroupTest, ManualTimersRunWhenTheClockSaysTheyAreDue) {
  testing::ManualClock clock;
  TaskGroup group(TaskGroup::Options{.clock = clock.Ptr(), .runTimers = false});
  int runs = 0;
  ASSERT_TRUE(group.Every("tick", std::chrono::seconds(60), [&runs](std::stop_token) {
    if (++runs == 2) throw std::runtime_error("boom");
  }));
  struct Step {
    std::chrono::seconds advance;
    size_t ran;
    int runs;
  } steps[] = {
      {std::chrono::seconds(0), 0, 0},  {std::chrono::seconds(59), 0, 0},
      {std::chrono::seconds(1), 1, 1},  {std::chrono::seconds(0), 0, 1},
      {std::chrono::seconds(90), 1, 2},  // throws
      {std::chrono::seconds(59), 0, 2}, {std::chrono::seconds(1), 1, 3},
  };
  // Clock times after each step are 0, 59, 60, 60, 150, 209 and 210 s. The run at 150 s throws,
  // and the next run is due 60 s after 150 s, not at 180 s, which is why 209 s runs nothing.
  for (size_t i = 0; i < std::size(steps); ++i) {
    clock.Advance(steps[i].advance);
    EXPECT_EQ(group.RunDueTimers(), steps[i].ran) << "step " << i;
    EXPECT_EQ(runs, steps[i].runs) << "step " << i;
  }
  // The timer stays registered, yet WaitIdle returns.
  group.WaitIdle();  // timers are not waited for
  group.Shutdown();
  clock.Advance(std::chrono::hours(1));
  EXPECT_EQ(group.RunDueTimers(), 0u) << "no timer runs after shutdown";
  EXPECT_FALSE(group.Every("late", std::chrono::seconds(1), [](std::stop_token) {}));
}

TEST(TaskGroupTest, TimersRunOnTheirOwnUntilShutdown) {
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  auto group = std::make_unique<TaskGroup>();
  // The callback runs on the timer's thread, so it updates runs under mu, which the test's wait
  // below also uses.
  ASSERT_TRUE(group->Every("tick", std::chrono::milliseconds(1), [&](std::stop_token) {
    std::lock_guard lock(mu);
    ++runs;
    cv.notify_all();
  }));
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return runs >= 3; });
  }
  group->WaitIdle();  // returns while the timer goes on
  group->Shutdown();
  EXPECT_EQ(group->ThreadCount(), 0u) << "the timer's thread is joined";
}

}  // namespace
}  // namespace zentrel
