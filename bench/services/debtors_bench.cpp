// The debtors list and one debtor's detail on a database of 1,000,000 sales (one every 30
// seconds, one in seven of another branch), of which one in twenty is on account for one of
// 5,000 customers, with 10,000 returns and 20,000 repayments.
//
// Each figure is the median of several runs, printed only. The database is built once into
// the temporary folder and reused by later runs (delete zentrel-bench-debtors-*.db to
// rebuild).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounting/debtors.h"
#include "../support/bench_sql.h"
#include "db/mapper.h"
#include "models/config.h"
#include "models/sales.h"
#include "services/reports.h"
#include "store/localdb.h"

namespace zentrel::accounting {
namespace {

namespace fs = std::filesystem;
using bench::check;
using bench::medianMs;
using bench::run;

// Sale ids are built from the zero-padded index i, so sale i's id carries i in its first eight
// digits. The returns below reach a sale's id this way.
constexpr int kSales = 1000000;
// Account sales (every i divisible by 20) go to customer 1 + (i / 20) % 5000. That is 50,000
// account sales, ten for each customer; customer 1, for example, gets i = 0, 100,000, 200,000 and
// so on.
constexpr int kCustomers = 5000;
constexpr const char* kFirstSale = "2026-01-01 08:00:00";  // UTC

// Offsets are SQL expressions in seconds after kFirstSale, evaluated per row of the counter.
std::string createdAt(const std::string& offsetExpr) { return bench::createdAt(kFirstSale, offsetExpr); }

void build(const std::string& path) {
  std::printf("building %s (1,000,000 sales) ...\n", path.c_str());
  std::fflush(stdout);
  auto opened = store::OpenLocalDB(path);
  check(opened.ok() ? Ok() : Status(opened.error()), "open");
  auto lease = (*opened)->Acquire();
  check(lease.ok() ? Ok() : Status(lease.error()), "connect");
  db::Connection& conn = **lease;
  // Synchronous writes are off and everything runs in one transaction, so the million-row inserts
  // are not flushed row by row.
  run(conn, "PRAGMA synchronous = OFF");
  run(conn, "BEGIN");
  models::TenantConfig cfg;
  cfg.TenantID = 1;
  cfg.BranchID = 2;
  cfg.TerminalID = "term-A";
  check(db::Create(conn, cfg), "config");
  // A recursive counter that is left open. Each caller appends the last value and ")", so
  // appending 4999 yields the rows i = 0 to 4999.
  const std::string n = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ";
  run(conn, "INSERT INTO customers (id, name, phone) " + n + std::to_string(kCustomers - 1) +
                ") SELECT i + 1, printf('Customer %d', i + 1), printf('0803%07d', i) FROM n");
  // One sale in twenty on account, 4,000 of it paid at the till.
  run(conn,
      "INSERT INTO sales (id, branch_id, terminal_id, channel, sales_rep_id, customer_id, "
      "customer_name, payment_method, payment_breakdown, amount_paid, subtotal, discount, vat, "
      "total_amount, status, created_at, sync_version) " +
          n + std::to_string(kSales - 1) +
          ") SELECT printf('%08d-0000-4000-8000-000000000000', i), CASE WHEN i % 7 = 0 THEN 3 "
          "ELSE 2 END, 'term-A', 'terminal', 1, CASE WHEN i % 20 = 0 THEN 1 + (i / 20) % " +
          std::to_string(kCustomers) +
          " ELSE NULL END, '', CASE WHEN i % 20 = 0 THEN 'account' WHEN i % 3 = 0 THEN 'card' "
          "ELSE 'cash' END, '', CASE WHEN i % 20 = 0 THEN 4000 ELSE 10000 END, 10000, 0, 0, "
          "10000, CASE WHEN i % 97 = 0 THEN 'Voided' ELSE 'Completed' END, " +
          createdAt("i * 30") + ", 0 FROM n");
  // There are 10,000 returns, on sales i * 40. Each of these is divisible by 20, so every return
  // falls on an account sale. Sale i * 40 is made at i * 1200 seconds, and the return comes 600
  // seconds after it.
  run(conn,
      "INSERT INTO sale_returns (client_uid, terminal_id, branch_id, sale_id, sales_rep_id, "
      "total_refund, cash_refunded, payment_method, reason, created_at) " +
          n +
          "9999) SELECT printf('ret-%d', i), 'term-A', 2, "
          "printf('%08d-0000-4000-8000-000000000000', i * 40), 1, 2000, 500, 'cash', 'changed', " +
          createdAt("i * 1200 + 600") + " FROM n");
  // There are 20,000 repayments of 1,500, one every 1,500 seconds. Customers are taken in turn as
  // 1 + i % 5000, so each customer repays four times. Each repayment has an empty sale_id and a
  // reference numbered from 0001.
  run(conn,
      "INSERT INTO debtor_payments (client_uid, tenant_id, branch_id, customer_id, sale_id, "
      "amount, payment_date, payment_method, reference, created_at) " +
          n + "19999) SELECT printf('pay-%d', i), 1, 2, 1 + i % " + std::to_string(kCustomers) +
          ", '', 1500, " + createdAt("i * 1500") + ", 'cash', printf('DEBT-TERMA-%04d', i + 1), " +
          createdAt("i * 1500") + " FROM n");
  run(conn, "COMMIT");
  // ANALYZE gathers the planner statistics for the freshly loaded tables.
  run(conn, "ANALYZE");
}

}  // namespace
}  // namespace zentrel::accounting

int main() {
  using namespace zentrel;
  using namespace zentrel::accounting;
  const fs::path dir = fs::temp_directory_path();
  const std::string path = (dir / "zentrel-bench-debtors-v2.db").string();
  // An existing file is taken as complete and is not checked or rebuilt.
  if (!fs::exists(path)) build(path);
  auto opened = store::OpenLocalDB(path);
  check(opened.ok() ? Ok() : Status(opened.error()), "open");
  auto lease = (*opened)->Acquire();
  check(lease.ok() ? Ok() : Status(lease.error()), "connect");
  db::Connection& conn = **lease;
  // The indexes the program makes when it opens its database.
  check(services::EnsureReportIndexes(conn), "report indexes");
  check(EnsureDebtorIndexes(conn), "debtors indexes");
  run(conn, "ANALYZE");
  // Ages and due times are measured from the wall clock when the program runs, so they change from
  // run to run.
  const Time now = Time::Now();
  size_t rows = 0;
  // Each run overwrites rows, so after medianMs it holds the count from the last run for that
  // branch.
  auto list = [&](uint64_t branch) {
    return medianMs(5, [&] {
      auto d = GetDebtors(conn, branch, now);
      check(d.ok() ? Ok() : Status(d.error()), "debtors");
      rows = d->size();
    });
  };
  // Branch 0 is the all-branches list, matching the printed label. Its row count is saved before
  // the branch-2 run overwrites rows.
  const double all = list(0);
  const size_t allRows = rows;
  const double one = list(2);
  const double detail = medianMs(5, [&] {
    // This is the detail for customer 42 across branch 0. Its account sales are i = 20 × (41 +
    // 5000k) for k = 0 to 9, ten in all.
    auto d = GetDebtorDetail(conn, 0, 42);
    check(d.ok() ? Ok() : Status(d.error()), "detail");
  });
  std::printf("debtors list, all branches     %8.1f ms  (%zu debtors)\n", all, allRows);
  std::printf("debtors list, one branch       %8.1f ms  (%zu debtors)\n", one, rows);
  std::printf("one debtor's detail            %8.1f ms\n", detail);
  return 0;
}
