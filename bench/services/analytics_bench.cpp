// The analytics and the refund audit on a database of 1,000,000 sales: a year of trading at
// one sale every 30 seconds with two lines each (400 variants of 200 products), one sale in
// seven of another branch, one in twenty for one of 5,000 customers, 10,000 returns (one in
// five an exchange), 500 cancelled layaways and 20,000 stock counts.
//
// Each report is timed (median of several runs) for one month of one branch, beside a baseline:
// the same report on a database holding only the first 100,000 sales (the same month is in
// both). The ratio shows that what a report costs follows the period asked for, not the size
// of the database; the customer analytics cover all time by design, so theirs follows the
// customers' sales. The target is under 200 ms for each on the large database.
//
// The databases are built once into the temporary folder and reused by later runs (delete
// zentrel-bench-analytics-*.db to rebuild).
#include <cstdio>
#include <filesystem>
#include <string>

#include "../support/bench_sql.h"
#include "db/mapper.h"
#include "models/config.h"
#include "services/analytics.h"
#include "services/reports.h"
#include "services/stock_journal.h"
#include "store/localdb.h"

namespace zentrel::services {
namespace {

namespace fs = std::filesystem;
using bench::check;
using bench::checked;
using bench::kCountTo;
using bench::run;

constexpr const char* kFirstSale = "2026-01-01 08:00:00";  // UTC
constexpr int kCustomers = 5000;
constexpr int kProducts = 200;

std::string at(const std::string& offsetExpr) { return bench::createdAt(kFirstSale, offsetExpr); }

void buildInto(const std::string& path, int sales);

// Built under another name and renamed when complete, so a run stopped halfway leaves nothing
// that a later run would take for a finished database.
void build(const std::string& path, int sales) {
  std::printf("building %s (%d sales) ...\n", path.c_str(), sales);
  std::fflush(stdout);
  const std::string partial = path + ".part";
  store::RemoveDatabaseFiles(partial);
  {
    buildInto(partial, sales);
  }
  fs::rename(partial, path);
}

void buildInto(const std::string& path, int sales) {
  auto db = checked(store::OpenLocalDB(path), "open");
  auto lease = checked(db->Acquire(), "connect");
  db::Connection& conn = *lease;
  run(conn, "PRAGMA synchronous = OFF");
  run(conn, "BEGIN");
  models::TenantConfig cfg;
  cfg.TenantID = 1;
  cfg.BranchID = 2;
  cfg.TerminalID = "term-A";
  check(db::Create(conn, cfg), "config");
  const std::string last = std::to_string(sales - 1);
  run(conn, "INSERT INTO users (id, tenant_id, branch_id, username, pin_hash) VALUES"
            " (1, 1, 2, 'ada', 'x'),"
            " (2, 1, 2, 'bola', 'x')");
  run(conn, "INSERT INTO customers (id, name, phone) " + kCountTo + std::to_string(kCustomers - 1) +
                ") SELECT i + 1, printf('Customer %04d', i + 1), printf('0803%07d', i) FROM n");
  run(conn, "INSERT INTO products (id, name, category) " + kCountTo + std::to_string(kProducts - 1) +
                ") SELECT i + 1, printf('Product %03d', i + 1), printf('Category %d', i % 12)"
                " FROM n");
  run(conn, "INSERT INTO product_variants (id, product_id, name, sku, price, quantity) " + kCountTo +
                std::to_string(kProducts * 2 - 1) +
                ") SELECT i + 1, i / 2 + 1, CASE WHEN i % 2 = 0 THEN 'Small' ELSE 'Large' END,"
                " printf('SKU-%d', i + 1), 500 + (i % 7) * 250, 100 FROM n");
  run(conn,
      "INSERT INTO sales (id, branch_id, terminal_id, channel, sales_rep_id, customer_id,"
      " payment_method, amount_paid, subtotal, discount, vat, total_amount, status, created_at,"
      " sync_version) " +
          kCountTo + last +
          ") SELECT printf('%08d-0000-4000-8000-000000000000', i), CASE WHEN i % 7 = 0 THEN 3"
          " ELSE 2 END, 'term-A', 'terminal', 1 + i % 2, CASE WHEN i % 20 = 0 THEN 1 + (i / 20) % " +
          std::to_string(kCustomers) +
          " ELSE NULL END, CASE i % 3 WHEN 0 THEN 'cash' WHEN 1 THEN 'card' ELSE 'transfer' END,"
          " 2000, 2000, 0, 0, 2000, CASE WHEN i % 97 = 0 THEN 'Voided' ELSE 'Completed' END, " +
          at("i * 30") + ", 0 FROM n");
  run(conn,
      "INSERT INTO sale_items (sale_id, variant_id, product_name, variant_name, sku, quantity,"
      " returned_quantity, base_price, price, unit_cost, upsell_amount)"
      " SELECT s.id, 1 + (CAST(substr(s.id, 1, 8) AS INTEGER) * 7 + k.k) % 400, 'Product',"
      " 'Small', 'SKU', 1 + k.k, 0, 1000, 1000, 400, 0"
      " FROM sales s, (SELECT 0 AS k UNION ALL SELECT 1) k");
  const int returns = sales / 100;
  run(conn,
      "INSERT INTO sale_returns (id, client_uid, terminal_id, branch_id, sale_id, sales_rep_id,"
      " approved_by_id, total_refund, cash_refunded, payment_method, reason, created_at) " +
          kCountTo + std::to_string(returns - 1) +
          ") SELECT i + 1, printf('ret-%d', i), 'term-A', CASE WHEN i % 3 = 0 THEN 0 ELSE 2 END,"
          " printf('%08d-0000-4000-8000-000000000000', i * 100 + 1), 1, i % 2 + 1, 1000,"
          " 1000, CASE WHEN i % 2 = 0 THEN 'cash' ELSE 'card' END, 'changed mind', " +
          at("(i * 100 + 1) * 30 + 600") + " FROM n");
  run(conn,
      "INSERT INTO sale_return_items (return_id, variant_id, product_name, variant_name, quantity,"
      " unit_price, disposition) SELECT id, 1 + id % 400, 'Product', 'Small', 1, 1000, 'restock'"
      " FROM sale_returns");
  run(conn,
      "INSERT INTO sale_exchange_items (return_id, variant_id, product_name, variant_name,"
      " quantity, unit_price) SELECT id, 2 + id % 399, 'Product', 'Large', 1, 1250"
      " FROM sale_returns WHERE id % 5 = 0");
  const int layaways = sales / 2000;
  run(conn,
      "INSERT INTO layaways (id, tenant_id, branch_id, reference, customer_id, sales_rep_id,"
      " total_amount, amount_paid, status, cancelled_at, cancelled_by_id, cancel_reason,"
      " cancel_refunded, cancel_forfeited, created_at) " +
          kCountTo + std::to_string(layaways - 1) +
          ") SELECT i + 1, 1, 2, printf('LAY-A-%d', i), 1 + i % 100, 1, 10000, 5000,"
          " 'cancelled', " +
          at("i * 60000 + 3600") + ", 2, 'changed plans', 2000, 3000, " + at("i * 60000") +
          " FROM n");
  run(conn,
      "INSERT INTO layaway_items (layaway_id, variant_id, product_name, variant_name, quantity,"
      " price) SELECT id, 1 + id % 400, 'Product', 'Small', 2, 5000 FROM layaways");
  run(conn,
      "INSERT INTO inventory_audits (branch_id, terminal_id, variant_id, expected_count,"
      " actual_count, variance, reason, created_at) " +
          kCountTo + std::to_string(sales / 50 - 1) +
          ") SELECT 2, 'term-A', 1 + i % 400, 10, 9, -1, CASE i % 3 WHEN 0 THEN 'damaged'"
          " WHEN 1 THEN 'theft' ELSE 'miscount' END, " +
          at("i * 1500") + " FROM n");
  run(conn, "COMMIT");
  run(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
}

struct Figures {
  double sales = 0, salesByCategory = 0, customers = 0, stockCounts = 0, refunds = 0;
};

Figures measure(const std::string& path, int runs) {
  auto db = checked(store::OpenLocalDB(path), "open");
  auto lease = checked(db->Acquire(), "connect");
  db::Connection& conn = *lease;
  // The indexes the program makes when it opens its database.
  check(EnsureReportIndexes(conn), "report indexes");
  check(stock::EnsureJournalIndexes(conn), "journal indexes");
  run(conn, "CREATE INDEX IF NOT EXISTS idx_sales_on_account ON sales (customer_id, created_at)");
  run(conn, "ANALYZE");
  const Time now = *Time::Parse("2026-02-15T12:00:00Z");
  Figures f;
  SalesAnalyticsFilter month;
  month.From = "2026-01-05";
  month.To = "2026-02-03";
  month.BranchID = 2;
  month.Limit = 10;
  f.sales = bench::medianMs(runs, [&] {
    auto a = checked(GetSalesAnalytics(conn, month), "sales analytics");
    if (a.TotalSalesCount < 60000) {
      std::fprintf(stderr, "the month held only %d sales\n", a.TotalSalesCount);
      std::exit(1);
    }
  });
  month.Category = "Category 3";
  f.salesByCategory = bench::medianMs(runs, [&] {
    checked(GetSalesAnalytics(conn, month), "sales analytics by category");
  });
  f.customers = bench::medianMs(runs, [&] {
    checked(GetCustomerAnalytics(conn, 2, 10, now), "customer analytics");
  });
  f.stockCounts = bench::medianMs(runs, [&] {
    checked(GetAuditLogAnalytics(conn, month.From, month.To, 2), "stock-count log");
  });
  f.refunds = bench::medianMs(runs, [&] {
    auto rows = checked(GetRefundAudit(conn, month.From, month.To, 2), "refund audit");
    if (rows.empty()) {
      std::fprintf(stderr, "the refund audit found nothing\n");
      std::exit(1);
    }
  });
  return f;
}

}  // namespace
}  // namespace zentrel::services

int main() {
  using namespace zentrel::services;
  const fs::path dir = fs::temp_directory_path();
  const std::string large = (dir / "zentrel-bench-analytics-1m-v1.db").string();
  const std::string small = (dir / "zentrel-bench-analytics-100k-v1.db").string();
  if (!fs::exists(small)) build(small, 100000);
  if (!fs::exists(large)) build(large, 1000000);
  const Figures base = measure(small, 5);
  const Figures big = measure(large, 7);
  std::printf("\n%-52s %10s %12s %7s\n", "one month of one branch (median ms)", "100,000",
              "1,000,000", "ratio");
  auto row = [](const char* what, double b, double w) {
    std::printf("%-52s %10.1f %12.1f %7.2f%s\n", what, b, w, b > 0 ? w / b : 0,
                w < 200 ? "" : "   OVER 200 ms");
  };
  row("sales analytics", base.sales, big.sales);
  row("sales analytics, one category", base.salesByCategory, big.salesByCategory);
  row("customer analytics (all time)", base.customers, big.customers);
  row("stock-count log", base.stockCounts, big.stockCounts);
  row("refund audit", base.refunds, big.refunds);
  return 0;
}
