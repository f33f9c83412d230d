// The day close and a sales-history page on a branch with 1,000,000 sales (one a line, a
// year of trading at one sale every 30 seconds, one sale in ten of another branch, 10,000
// returns, two shifts and three time cards a day).
//
// Each figure is the median of several runs, printed twice: as a baseline with only the
// indexes the database had before the report indexes (services::EnsureReportIndexes), and
// with them. The target is under 200 ms for each with the indexes.
//
// The database is built once into the temporary folder and reused by later runs (delete
// zentrel-bench-reports-*.db to rebuild); the baseline runs on a copy without the report
// indexes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../support/bench_sql.h"
#include "db/mapper.h"
#include "models/config.h"
#include "models/staff.h"
#include "services/reports.h"
#include "services/stock_journal.h"
#include "store/localdb.h"

namespace zentrel::services {
namespace {

namespace fs = std::filesystem;
using bench::check;
using bench::medianMs;
using bench::run;

// Sale i is stamped i × 30 seconds after the first, so 1,000,000 sales cover 30,000,000 seconds,
// about 347 days.
constexpr int kSales = 1000000;
constexpr int kSecondsApart = 30;
constexpr const char* kFirstSale = "2026-01-01 08:00:00";  // UTC

// The seconds of the n-th sale after the first, as stored text.
std::string createdAt(const std::string& offsetExpr) { return bench::createdAt(kFirstSale, offsetExpr); }

void build(const std::string& path) {
  std::printf("building %s (1,000,000 sales) ...\n", path.c_str());
  std::fflush(stdout);
  auto opened = store::OpenLocalDB(path);
  check(opened.ok() ? Ok() : Status(opened.error()), "open");
  auto lease = (*opened)->Acquire();
  check(lease.ok() ? Ok() : Status(lease.error()), "connect");
  db::Connection& conn = **lease;
  run(conn, "PRAGMA synchronous = OFF");
  run(conn, "BEGIN");
  models::TenantConfig cfg;
  cfg.TenantID = 1;
  cfg.BranchID = 2;
  cfg.TerminalID = "term-A";
  check(db::Create(conn, cfg), "config");
  // Only branch 2 gets a branch row with trading hours. Branch 3 exists only as a value on its
  // sales.
  models::Branch branch;
  branch.ID = 2;
  branch.TenantID = 1;
  branch.OpeningTime = "08:00";
  branch.ClosingTime = "21:00";
  check(db::Create(conn, branch), "branch");
  const std::string n = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ";
  // One sale in ten is branch 3, and one in fifty comes from the web portal. Sales rotate over
  // reps 1 to 3 and four payment methods. A split sale's breakdown, 600 + 400, adds up to its
  // 1,000 total, and one sale in 97 is voided.
  run(conn,
      "INSERT INTO sales (id, branch_id, terminal_id, channel, sales_rep_id, payment_method, "
      "payment_breakdown, amount_paid, subtotal, discount, vat, total_amount, status, created_at, "
      "sync_version) " +
          n + std::to_string(kSales - 1) +
          ") SELECT printf('%08d-0000-4000-8000-000000000000', i), CASE WHEN i % 10 = 0 THEN 3 "
          "ELSE 2 END, 'term-A', CASE WHEN i % 50 = 0 THEN 'web_portal' ELSE 'terminal' END, "
          "1 + i % 3, CASE i % 4 WHEN 0 THEN 'cash' WHEN 1 THEN 'card' WHEN 2 THEN 'transfer' "
          "ELSE 'split' END, CASE WHEN i % 4 = 3 THEN '{\"cash\":600,\"card\":400}' ELSE '' END, "
          "1000, 1000, 0, 0, 1000, CASE WHEN i % 97 = 0 THEN 'Voided' ELSE 'Completed' END, " +
          createdAt("i * " + std::to_string(kSecondsApart)) + ", 0 FROM n");
  // Each sale gets exactly one line: one kettle at 1,000 with a cost of 400.
  run(conn,
      "INSERT INTO sale_items (sale_id, variant_id, product_name, variant_name, sku, quantity, "
      "returned_quantity, base_price, price, unit_cost, upsell_amount) SELECT id, 1, 'Kettle', "
      "'Standard', 'KET-1', 1, 0, 1000, 1000, 400, 0 FROM sales");
  // The 10,000 returns fall on sales i × 100 + 1. These leave remainder 1 when divided by ten, so
  // none of them is a branch 3 sale. Each return is stamped 600 seconds after its sale.
  run(conn,
      "INSERT INTO sale_returns (client_uid, terminal_id, branch_id, sale_id, sales_rep_id, "
      "total_refund, cash_refunded, payment_method, reason, created_at) " +
          n +
          "9999) SELECT printf('ret-%d', i), 'term-A', 2, "
          "printf('%08d-0000-4000-8000-000000000000', "
          "i * 100 + 1), 1, 1000, 1000, 'cash', 'changed mind', " +
          createdAt("(i * 100 + 1) * " + std::to_string(kSecondsApart) + " + 600") + " FROM n");
  // There are 730 shifts, two per day for 365 days. i / 2 gives the day and i % 2 picks an opening
  // at 08:00 or 14:00 (21,600 seconds later). Each shift closes 21,000 seconds after it opens.
  run(conn,
      "INSERT INTO shifts (cloud_uid, tenant_id, branch_id, terminal_id, user_id, user_name, "
      "opening_float, status, opened_at, closed_at, sync_version) " +
          n +
          "729) SELECT printf('shift-%d', i), 1, 2, 'term-A', 1 + i % 2, 'cashier', 500, "
          "'closed', " +
          createdAt("(i / 2) * 86400 + (i % 2) * 21600") + ", " +
          createdAt("(i / 2) * 86400 + (i % 2) * 21600 + 21000") + ", 0 FROM n");
  // There are 1,095 time cards, three per day. Users 1 to 3 all clock in at 08:00 and work eight
  // hours (28,800 seconds).
  run(conn,
      "INSERT INTO time_cards (cloud_uid, tenant_id, branch_id, terminal_id, user_id, user_name, "
      "clock_in, clock_out, duration, created_at, sync_version) " +
          n + "1094) SELECT printf('card-%d', i), 1, 2, 'term-A', 1 + i % 3, 'staff', " +
          createdAt("(i / 3) * 86400") + ", " + createdAt("(i / 3) * 86400 + 28800") +
          ", '8h 0m', " + createdAt("(i / 3) * 86400") + ", 0 FROM n");
  run(conn, "COMMIT");
  // The journal indexes are built into the file itself, so the baseline copy keeps them too.
  check(stock::EnsureJournalIndexes(conn), "journal indexes");
  run(conn, "ANALYZE");
}

struct Figures {
  double dayClose = 0, firstPage = 0, deepPage = 0, datedPage = 0;
};

Figures measure(const std::string& path, bool reportIndexes, int runs) {
  auto opened = store::OpenLocalDB(path);
  check(opened.ok() ? Ok() : Status(opened.error()), "open");
  auto lease = (*opened)->Acquire();
  check(lease.ok() ? Ok() : Status(lease.error()), "connect");
  db::Connection& conn = **lease;
  if (reportIndexes) {
    check(EnsureReportIndexes(conn), "report indexes");
  } else {
    // measure(path, true) adds the report indexes to the main file, so a later run's copy already
    // holds them. Dropping this list returns the copy to the baseline, and IF EXISTS lets the
    // drops pass on a fresh build as well.
    for (const char* name :
         {"idx_sales_branch_created", "idx_sales_created_at", "idx_sale_returns_created_at",
          "idx_sale_returns_sale_id", "idx_sale_exchange_items_return_id",
          "idx_sale_return_items_return_id", "idx_shifts_opened_at", "idx_shifts_status",
          "idx_time_cards_user_open", "idx_time_cards_clock_in"}) {
      run(conn, std::string("DROP INDEX IF EXISTS ") + name);
    }
  }
  // Statistics are refreshed after the index set changes, so the planner sees the current indexes.
  run(conn, "ANALYZE");
  Figures f;
  f.dayClose = medianMs(runs, [&] {
    // A calendar day holds 86,400 / 30 = 2,880 sales. About 2,592 of them are branch 2, slightly
    // fewer after voids. The 2,000 floor shows that the date lies inside the data.
    auto d = GetDayClose(conn, 2, "2026-06-15", Time::Now());
    check(d.ok() ? Ok() : Status(d.error()), "day close");
    if (d->SaleCount < 2000) {
      std::fprintf(stderr, "day close saw only %lld sales\n", static_cast<long long>(d->SaleCount));
      std::exit(1);
    }
  });
  // The check demands a full page of 20 sales, so every filter must reach at least 20 sales past
  // its offset.
  auto page = [&](SalesHistoryFilter filter) {
    return medianMs(runs, [&] {
      auto p = GetFilteredSales(conn, filter);
      check(p.ok() ? Ok() : Status(p.error()), "history");
      if (p->Sales.size() != 20) {
        std::fprintf(stderr, "history page held %zu sales\n", p->Sales.size());
        std::exit(1);
      }
    });
  };
  SalesHistoryFilter filter;
  filter.BranchID = 2;
  f.firstPage = page(filter);
  // Offset 10,000 measures how the cost grows with deep paging.
  filter.Offset = 10000;
  f.deepPage = page(filter);
  filter.Offset = 0;
  // June lies well inside the data, so the dated page is always full.
  filter.StartDate = "2026-06-01";
  filter.EndDate = "2026-06-30";
  f.datedPage = page(filter);
  return f;
}

}  // namespace
}  // namespace zentrel::services

int main() {
  using namespace zentrel::services;
  const fs::path dir = fs::temp_directory_path();
  const std::string path = (dir / "zentrel-bench-reports-v1.db").string();
  if (!fs::exists(path)) build(path);
  // Any leftover copy is removed first, so each run measures a fresh copy of the current file.
  const std::string baselinePath = (dir / "zentrel-bench-reports-baseline.db").string();
  zentrel::store::RemoveDatabaseFiles(baselinePath);
  fs::copy_file(path, baselinePath);

  const Figures base = measure(baselinePath, false, 3);
  // The copy is deleted once measured, and the indexed figures come from the main file.
  zentrel::store::RemoveDatabaseFiles(baselinePath);
  const Figures with = measure(path, true, 7);
  std::printf("\n%-46s %12s %12s\n", "1,000,000 sales (median ms)", "baseline", "indexed");
  // The 200 ms target is judged on the indexed figure only.
  auto row = [](const char* what, double b, double w) {
    std::printf("%-46s %12.1f %12.1f%s\n", what, b, w, w < 200 ? "" : "   OVER 200 ms");
  };
  row("day close, branch 2, 2026-06-15", base.dayClose, with.dayClose);
  row("history page 1, branch 2", base.firstPage, with.firstPage);
  row("history page at offset 10,000, branch 2", base.deepPage, with.deepPage);
  row("history page 1, branch 2, June", base.datedPage, with.datedPage);
  return 0;
}
