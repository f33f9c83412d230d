// A till killed in the middle of selling: a child process completes sales in a loop and is
// killed with SIGKILL at random moments. Afterwards every sale the child reported is
// stored, every stored sale has all its lines, and every unit sold is missing from the
// shelf, no more and no less.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "service_fixture.h"
#include "services/pos_service.h"

namespace zentrel::services {
namespace {

constexpr int kStartStock = 100000;

// Runs in the child: sells until killed, writing one byte to `ackFd` after each sale has
// been committed. Never returns.
[[noreturn]] void sellUntilKilled(const std::string& path, const std::vector<uint64_t>& variants,
                                  int ackFd) {
  auto opened = store::OpenLocalDB(path, testing::TestSchema());
  if (!opened.ok()) ::_exit(2);
  POSService pos;
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  for (;;) {
    std::vector<SaleItemInput> lines;
    for (uint64_t v : variants) lines.push_back({0, v, static_cast<int>(rng() % 3) + 1, 100});
    auto id = pos.CompleteSale(*opened, 1, std::nullopt, lines, 0, "cash");
    if (!id.ok()) ::_exit(3);
    const char ack = 's';
    if (::write(ackFd, &ack, 1) != 1) ::_exit(4);
  }
}

class CrashTest : public testing::ServiceTest {};

TEST_F(CrashTest, KilledTillLosesNoAcknowledgedSaleAndNoStock) {
  config();
  std::vector<uint64_t> variants;
  for (const char* name : {"Rice", "Beans", "Oil"})
    variants.push_back(variant(name, "Bag", 100, kStartStock).ID);

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  // No connection may be open in this process when it forks: SQLite's per-process lock
  // bookkeeping would be copied into the child without the locks themselves.
  closeDB();

  constexpr int kRounds = 10;
  int64_t acknowledged = 0;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      sellUntilKilled(dbPath(), variants, fds[1]);
    }
    ::close(fds[1]);
    // Let the child commit a random number of sales, then kill it wherever it is.
    const int64_t target = 1 + static_cast<int64_t>(rng() % 40);
    char buf[64];
    int64_t seen = 0;
    while (seen < target) {
      const ssize_t n = ::read(fds[0], buf, 1);
      if (n < 0 && errno == EINTR) continue;
      ASSERT_EQ(n, 1) << "the child stopped selling in round " << round;
      ++seen;
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status))
        << "round " << round << " child exited with " << WEXITSTATUS(status);
    // Acknowledgements still in the pipe were written before the kill.
    for (;;) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      seen += n;
    }
    ::close(fds[0]);
    acknowledged += seen;
  }

  // A fresh open, as the program's next start would do.
  openDB();
  const int64_t stored = count("SELECT count(*) FROM sales");
  EXPECT_GE(stored, acknowledged) << "an acknowledged sale was lost";
  EXPECT_LE(stored, acknowledged + kRounds) << "more sales than the children could have committed";
  EXPECT_EQ(count("SELECT count(*) FROM sales s WHERE (SELECT count(*) FROM sale_items i WHERE "
                  "i.sale_id = s.id) <> 3"),
            0)
      << "a sale is missing lines";
  EXPECT_EQ(count("SELECT count(*) FROM sale_items WHERE sale_id NOT IN (SELECT id FROM sales)"), 0)
      << "a line without its sale";
  for (uint64_t v : variants) {
    const int64_t sold =
        count("SELECT COALESCE(SUM(quantity), 0) FROM sale_items WHERE variant_id = " +
              std::to_string(v));
    EXPECT_EQ(reload(v).Quantity + sold, kStartStock) << "variant " << v;
  }
  auto l = lease();
  auto check = l->Scalar("PRAGMA integrity_check");
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(std::get<std::string>(*check), "ok");
}

}  // namespace
}  // namespace zentrel::services
