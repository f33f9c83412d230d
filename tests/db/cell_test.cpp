// DbCell: operations hold the database in place; a swap waits for them and holds new ones.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "db/database.h"

namespace zentrel::db {
namespace {

using namespace std::chrono_literals;

DbPtr openTemp(const std::string& name) {
  auto path = std::filesystem::temp_directory_path() /
              ("zentrel-cell-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove(path);
  auto db = Database::Open(path.string());
  EXPECT_TRUE(db.ok());
  return db.ok() ? *db : nullptr;
}

TEST(DbCellTest, SwapWaitsForRunningUsesAndHoldsNewOnes) {
  DbPtr a = openTemp("a"), b = openTemp("b");
  DbCell cell(a);
  std::atomic<int> step{0};

  auto running = std::make_unique<DbCell::Use>(cell.Enter());
  std::thread swapper([&] {
    Status s = cell.Swap([&](DbPtr current) -> Result<DbPtr> {
      EXPECT_EQ(current, a);
      step = 1;
      return b;
    });
    EXPECT_TRUE(s.ok());
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(step.load(), 0) << "the swap must wait for the running operation";
  EXPECT_EQ(cell.Current(), a) << "an operation sees one database for its whole run";

  // A nested use on the same thread does not wait (the swap is waiting for this thread).
  { DbCell::Use nested = cell.Enter(); }
  running.reset();
  swapper.join();
  EXPECT_EQ(step.load(), 1);
  DbCell::Use after = cell.Enter();
  EXPECT_EQ(cell.Current(), b);
}

TEST(DbCellTest, FailedSwapKeepsTheDatabaseAndAUseMaySwapItself) {
  DbPtr a = openTemp("c"), b = openTemp("d");
  DbCell cell(a);
  EXPECT_FALSE(cell.Swap([](DbPtr) -> Result<DbPtr> { return Error("disk full"); }).ok());
  EXPECT_EQ(cell.Current(), a);
  // An operation that resets the database holds a use itself; its swap must not deadlock.
  DbCell::Use mine = cell.Enter();
  EXPECT_TRUE(cell.Swap([&](DbPtr) -> Result<DbPtr> { return b; }).ok());
  EXPECT_EQ(cell.Current(), b);
}

}  // namespace
}  // namespace zentrel::db
