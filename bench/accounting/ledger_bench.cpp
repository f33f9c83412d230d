// Benchmarks of the ledger: each financial statement over a ledger of one million journal
// lines, and the cost a sale's ledger posting adds to the sale itself, on an empty ledger
// and on the million-line one. After the run the program prints the posting cost on both
// side by side (target: within 2x) and each statement's time against its target (profit
// and loss under 500 ms).
//
// The million-line ledger is built once into the temporary folder and reused by later runs
// (delete zentrel-bench-ledger-*.db to rebuild). It holds 250,000 sale-shaped entries of four
// lines over 2018 and 2019 on two branches, with the 250,000 sales behind them. Postings are
// measured on a scratch copy so the cached file never changes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounting/ledger.h"
#include "accounting/postings.h"
#include "core/money.h"
#include "core/result.h"
#include "db/mapper.h"
#include "models/all_models.h"
#include "models/chart_of_accounts.h"
#include "models/config.h"
#include "models/ids.h"
#include "models/sales.h"
#include "store/localdb.h"
#include "../support/bench_ledger.h"

namespace zentrel::accounting {
namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 250000;  // four lines each

const store::LocalDBSchema& benchSchema() {
  if (!store::ProductSchema().models.empty()) return store::ProductSchema();
  static const store::LocalDBSchema schema = [] {
    store::LocalDBSchema s;
    s.models = models::AllModelSpecs();
    s.survivors = {&models::MachineIdentitySpec()};
    s.steps.push_back({"seed chart", [](db::Connection& conn) {
                         auto n = db::Query<models::Account>(conn).Count();
                         if (!n.ok() || *n > 0) return;
                         for (const auto& row : models::StandardChart()) {
                           models::Account a = models::ToAccount(row, 1);
                           (void)db::Create(conn, a);
                         }
                       }});
    return s;
  }();
  return schema;
}

using bench::check;

db::DbPtr open(const std::string& path) { return bench::OpenLedgerDB(path, benchSchema()); }

// Writes the sales and their four-line entries with prepared statements in one transaction.
void fill(const db::DbPtr& database) {
  Ledger ledger(database);
  auto id = [&](const char* code) { return ledger.LookupAccount(code)->ID; };
  const uint64_t cash = id("1030"), bank = id("1060"), sales = id("4200"), cogs = id("5020"),
                 stock = id("1520");
  auto lease = database->Acquire();
  db::Connection& conn = **lease;
  auto tx = db::Transaction::Begin(conn);
  if (!tx.ok()) check(tx.error(), "begin");
  auto sale = conn.Prepare(
      "INSERT INTO sales (id, branch_id, terminal_id, channel, payment_method, vat, total_amount, "
      "amount_paid, "
      "status, created_at) VALUES (?,?,?,?,?,?,?,?,'Completed',?)");
  auto entry = conn.Prepare(
      "INSERT INTO journal_entries (uid, terminal_id, tenant_id, branch_id, transaction_date, "
      "reference, status) "
      "VALUES (?,?,1,?,?,?,'posted')");
  auto line = conn.Prepare(
      "INSERT INTO journal_lines (journal_entry_id, account_id, account_code, debit, credit) "
      "VALUES (?,?,?,?,?)");
  if (!sale.ok() || !entry.ok() || !line.ok()) std::abort();
  const int64_t firstDay = DaysFromCivil(2018, 1, 1);
  for (int i = 0; i < kEntries; ++i) {
    const int64_t day = firstDay + i % 730;
    const Time when(day * 86400 + 9 * 3600 + (i % 36000), 0, 0);
    const double total = RoundKobo(100 + (i % 997) * 1.25), vat = RoundKobo(total * 0.075 / 1.075);
    const double cost = RoundKobo((total - vat) * 0.6);
    const uint64_t branch = i % 3 == 0 ? 3 : 2;
    const bool byCard = i % 2 == 1;
    const std::string saleID = models::NewUUID();
    check(sale->BindAll({db::V(saleID), db::V(branch), db::V("bench-terminal"), db::V("terminal"),
                         db::V(byCard ? "card" : "cash"), db::V(vat), db::V(total), db::V(total),
                         db::V(when)}),
          "bind sale");
    check(sale->Exec(), "sale");
    sale->Reset();
    check(entry->BindAll({db::V(models::NewUUID()), db::V("bench-terminal"), db::V(branch),
                          db::V(AccountingNoon(2018, 1, 1).Add(std::chrono::hours(24 * (i % 730)))),
                          db::V("POS-" + saleID)}),
          "bind entry");
    check(entry->Exec(), "entry");
    entry->Reset();
    const int64_t entryID = conn.LastInsertRowID();
    struct {
      uint64_t account;
      const char* code;
      double debit, credit;
    } lines[] = {{byCard ? bank : cash, byCard ? "1060" : "1030", total, 0},
                 {sales, "4200", 0, total},
                 {cogs, "5020", cost, 0},
                 {stock, "1520", 0, cost}};
    for (const auto& l : lines) {
      check(line->BindAll(
                {db::V(entryID), db::V(l.account), db::V(l.code), db::V(l.debit), db::V(l.credit)}),
            "bind");
      check(line->Exec(), "line");
      line->Reset();
    }
  }
  check((*tx)->Commit(), "commit");
  check(ledger.RecalculateBalances(), "balances");
}

// The million-line ledger, built on first use.
const db::DbPtr& millionLineLedger() {
  static const db::DbPtr database = [] {
    const std::string path = (fs::temp_directory_path() / "zentrel-bench-ledger-v1.db").string();
    const bool fresh = !fs::exists(path);
    db::DbPtr d = open(path);
    if (fresh) fill(d);
    return d;
  }();
  return database;
}

// Mean milliseconds per iteration of each run, by name, for the summary printed at the end.
std::map<std::string, double>& meanMs() {
  static std::map<std::string, double> m;
  return m;
}

// Times the loop body of a statement benchmark into meanMs().
template <typename F>
void timeStatement(benchmark::State& state, const std::string& name, F f) {
  const auto start = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f());
    ++n;
  }
  if (n > 0) {
    meanMs()[name + (state.range(0) == 0 ? " (all branches)" : " (one branch)")] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        static_cast<double>(n);
  }
}

void BM_TrialBalance(benchmark::State& state) {
  Ledger ledger(millionLineLedger());
  timeStatement(state, "trial balance",
                [&] { return ledger.GetTrialBalance("2019-12-31", state.range(0)); });
}
BENCHMARK(BM_TrialBalance)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_BalanceSheet(benchmark::State& state) {
  Ledger ledger(millionLineLedger());
  timeStatement(state, "balance sheet",
                [&] { return ledger.BalanceSheet("2019-12-31", state.range(0)); });
}
BENCHMARK(BM_BalanceSheet)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

// A year with its comparative year and, for all branches, the unallocated totals: one pass
// over both years.
void BM_ProfitAndLoss(benchmark::State& state) {
  Ledger ledger(millionLineLedger());
  timeStatement(state, "profit and loss",
                [&] { return ledger.ProfitAndLoss("2019-01-01", "2019-12-31", state.range(0)); });
}
BENCHMARK(BM_ProfitAndLoss)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_CashFlowStatement(benchmark::State& state) {
  Ledger ledger(millionLineLedger());
  timeStatement(state, "cash flow", [&] {
    return ledger.CashFlowStatement("2019-01-01", "2019-12-31", state.range(0));
  });
}
BENCHMARK(BM_CashFlowStatement)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_VATReport(benchmark::State& state) {
  Ledger ledger(millionLineLedger());
  timeStatement(state, "VAT report",
                [&] { return ledger.GetVATReport("2019-01-01", "2019-12-31", state.range(0)); });
}
BENCHMARK(BM_VATReport)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

// A sale as sale completion writes it (the sale and three lines in one transaction), with
// and without its ledger posting, on an empty ledger and on the million-line one.
std::string insertSale(const db::DbPtr& database, int n) {
  models::Sale sale;
  sale.ID = models::NewUUID();
  sale.BranchID = 2;
  sale.TerminalID = "bench-terminal";
  sale.Channel = "terminal";
  sale.PaymentMethod = n % 2 == 0 ? "cash" : "card";
  sale.Subtotal = 1000;
  sale.VAT = 75;
  sale.TotalAmount = 1075;
  sale.AmountPaid = 1075;
  sale.Status = "Completed";
  sale.CreatedAt = Time::Now();
  check(database->InTx([&](db::Connection& c) -> Status {
    RETURN_IF_ERROR(db::Create(c, sale));
    for (int i = 0; i < 3; ++i) {
      models::SaleItem item;
      item.SaleID = sale.ID;
      item.Quantity = 1;
      item.Price = 1000.0 / 3;
      item.UnitCost = 200;
      RETURN_IF_ERROR(db::Create(c, item));
    }
    return Ok();
  }),
        "sale");
  return sale.ID;
}

db::DbPtr scratchLedger(bool large) {
  const fs::path dir = fs::temp_directory_path() / "zentrel-bench-ledger-scratch";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "branch.db").string();
  if (large) {
    const std::string source = (fs::temp_directory_path() / "zentrel-bench-ledger-v1.db").string();
    millionLineLedger();
    auto lease = millionLineLedger()->Acquire();
    check((*lease)->Exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
    fs::copy_file(source, path);
  }
  return open(path);
}

void BM_SaleAlone(benchmark::State& state) {
  db::DbPtr database = scratchLedger(state.range(0) != 0);
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(insertSale(database, n++));
}
BENCHMARK(BM_SaleAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SaleWithPosting(benchmark::State& state) {
  db::DbPtr database = scratchLedger(state.range(0) != 0);
  int n = 0;
  for (auto _ : state) check(postSaleToLedger(database, insertSale(database, n++)), "posting");
}
BENCHMARK(BM_SaleWithPosting)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The posting alone (the sale is written outside the timed part), as the poster books one
// sale, and as it books a batch of 32.
void BM_Posting(benchmark::State& state) {
  db::DbPtr database = scratchLedger(state.range(0) != 0);
  const int batch = static_cast<int>(state.range(1));
  int n = 0;
  double ms = 0;
  int64_t sales = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> ids;
    for (int i = 0; i < batch; ++i) ids.push_back(insertSale(database, n++));
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    if (batch == 1) {
      check(postSaleToLedger(database, ids.front()), "posting");
    } else if (postSalesToLedger(database, ids).booked != batch) {
      check(Error("a batch did not book every sale"), "batch");
    }
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    sales += batch;
  }
  state.counters["ms_per_sale"] = sales > 0 ? ms / static_cast<double>(sales) : 0;
  meanMs()[std::string(batch == 1 ? "posting one sale" : "posting in batches of 32") +
           (state.range(0) != 0 ? ", 1,000,000 lines" : ", empty ledger")] =
      sales > 0 ? ms / static_cast<double>(sales) : 0;
}
BENCHMARK(BM_Posting)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 32})
    ->Args({1, 32})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentrel::accounting

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& m = zentrel::accounting::meanMs();
  std::printf(
      "\nposting cost per sale (target: the million-line ledger within 2x of the empty one)\n");
  for (const std::string what : {"posting one sale", "posting in batches of 32"}) {
    const std::string empty = what + ", empty ledger", large = what + ", 1,000,000 lines";
    if (m.count(empty) != 0 && m.count(large) != 0 && m[empty] > 0) {
      std::printf("  %-26s empty %.3f ms   1,000,000 lines %.3f ms   ratio %.2fx\n", what.c_str(),
                  m[empty], m[large], m[large] / m[empty]);
    }
  }
  std::printf("statements over 1,000,000 lines (target: profit and loss under 500 ms)\n");
  for (const auto& [name, ms] : m) {
    if (name.rfind("posting", 0) == 0) continue;
    std::printf("  %-32s %8.1f ms\n", name.c_str(), ms);
  }
  return 0;
}
