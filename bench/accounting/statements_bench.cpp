// Statements as the journal grows: the trial balance, the balance sheet and the profit and
// loss of a year on a ledger of 1,000,000 journal lines and on one of 10,000,000, ten years
// of trading each, with the ratio of the two printed side by side (target: each statement
// under 50 ms on both, the larger within 1.5x of the smaller). Beside them, the same
// journal written as plain text and summed by `ledger bal` (Debian's package `ledger`), as a
// yardstick of what reading the whole journal costs.
//
// Each ledger is built once into the temporary folder and reused by later runs (delete
// zentrel-bench-statements-*.db to rebuild; the larger takes a few minutes and about 2 GB).
// Set ZENTREL_BENCH_NO_LEDGER_CLI=1 to leave out the `ledger` runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "accounting/ledger.h"
#include "accounting/ledger_text.h"
#include "core/money.h"
#include "db/mapper.h"
#include "models/config.h"
#include "models/ids.h"
#include "store/localdb.h"
#include "../support/bench_ledger.h"

namespace zentrel::accounting {
namespace {

namespace fs = std::filesystem;

using bench::check;

fs::path ledgerPath(int64_t lines) {
  return fs::temp_directory_path() / ("zentrel-bench-statements-" + std::to_string(lines) + "-v1.db");
}

// Ten years of five-line entries (a sale, its VAT and its cost) on two branches, with a tenth of the
// entries on no branch, and a monthly rent entry; written with prepared statements, so the
// running totals are kept by their triggers exactly as postings keep them.
void fill(const db::DbPtr& database, int64_t lines) {
  Ledger ledger(database);
  auto id = [&](const char* code) { return ledger.LookupAccount(code)->ID; };
  const uint64_t cash = id("1030"), bank = id("1060"), sales = id("4200"), cogs = id("5020"),
                 stock = id("1520"), vat = id("2300");
  auto lease = database->Acquire();
  db::Connection& conn = **lease;
  auto entry = conn.Prepare(
      "INSERT INTO journal_entries (uid, terminal_id, tenant_id, branch_id, transaction_date, "
      "reference, description, status) VALUES (?,'bench-terminal',1,?,?,?,'sale','posted')");
  auto line = conn.Prepare(
      "INSERT INTO journal_lines (journal_entry_id, account_id, account_code, debit, credit) "
      "VALUES (?,?,?,?,?)");
  if (!entry.ok() || !line.ok()) std::abort();
  const int64_t entries = lines / 5;
  const int64_t firstDay = DaysFromCivil(2016, 1, 1), days = DaysFromCivil(2026, 1, 1) - firstDay;
  std::unique_ptr<db::Transaction> tx;
  for (int64_t i = 0; i < entries; ++i) {
    if (i % 100000 == 0) {
      if (tx) check(tx->Commit(), "commit");
      auto begun = db::Transaction::Begin(conn);
      if (!begun.ok()) check(begun.error(), "begin");
      tx = std::move(*begun);
      if (i % 1000000 == 0) std::fprintf(stderr, "  %lld of %lld entries\n", static_cast<long long>(i),
                                         static_cast<long long>(entries));
    }
    const int64_t day = firstDay + i * days / entries;
    const double total = RoundKobo(100 + (i % 997) * 1.25), tax = RoundKobo(total * 0.075 / 1.075);
    const double cost = RoundKobo((total - tax) * 0.6);
    const uint64_t branch = i % 10 == 0 ? 0 : (i % 3 == 0 ? 3 : 2);
    check(entry->BindAll({db::V(models::NewUUID()), db::V(branch), db::V(Time(day * 86400 + 12 * 3600, 0, 0)),
                          db::V("POS-" + std::to_string(i))}),
          "bind entry");
    check(entry->Exec(), "entry");
    entry->Reset();
    const int64_t entryID = conn.LastInsertRowID();
    const bool byCard = i % 2 == 1;
    struct {
      uint64_t account;
      const char* code;
      double debit, credit;
    } rows[] = {{byCard ? bank : cash, byCard ? "1060" : "1030", total, 0},
                {sales, "4200", 0, RoundKobo(total - tax)},
                {vat, "2300", 0, tax},
                {cogs, "5020", cost, 0},
                {stock, "1520", 0, cost}};
    for (const auto& r : rows) {
      check(line->BindAll({db::V(entryID), db::V(r.account), db::V(r.code), db::V(r.debit), db::V(r.credit)}),
            "bind line");
      check(line->Exec(), "line");
      line->Reset();
    }
  }
  if (tx) check(tx->Commit(), "commit");
  check(ledger.RecalculateBalances(), "balances");
}

db::DbPtr open(int64_t lines) {
  const fs::path path = ledgerPath(lines);
  const bool fresh = !fs::exists(path);
  if (fresh) std::fprintf(stderr, "building a ledger of %lld lines in %s\n", static_cast<long long>(lines),
                          path.c_str());
  db::DbPtr database = bench::OpenLedgerDB(path.string(), store::ProductSchema());
  if (fresh) fill(database, lines);
  return database;
}

const db::DbPtr& ledgerOf(int64_t lines) {
  static std::map<int64_t, db::DbPtr> opened;
  auto it = opened.find(lines);
  if (it == opened.end()) it = opened.emplace(lines, open(lines)).first;
  return it->second;
}

std::map<std::string, double>& meanMs() {
  static std::map<std::string, double> m;
  return m;
}

std::string sizeName(int64_t lines) { return lines >= 10000000 ? "10,000,000" : "1,000,000"; }

template <typename F>
void timeStatement(benchmark::State& state, const std::string& name, F f) {
  const int64_t lines = state.range(0);
  const auto start = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (auto _ : state) {
    auto r = f(Ledger(ledgerOf(lines)));
    if (!r.ok()) check(r.error(), name.c_str());
    benchmark::DoNotOptimize(r);
    ++n;
  }
  if (n > 0) {
    meanMs()[name + "|" + sizeName(lines)] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(n);
  }
}

void BM_TrialBalance(benchmark::State& state) {
  timeStatement(state, "trial balance", [](const Ledger& l) { return l.GetTrialBalance("2025-06-30", 0); });
}
void BM_BalanceSheet(benchmark::State& state) {
  timeStatement(state, "balance sheet", [](const Ledger& l) { return l.BalanceSheet("2025-06-30", 0); });
}
void BM_ProfitAndLoss(benchmark::State& state) {
  timeStatement(state, "profit and loss",
                [](const Ledger& l) { return l.ProfitAndLoss("2025-01-01", "2025-06-30", 0); });
}
void BM_ProfitAndLossOneBranch(benchmark::State& state) {
  timeStatement(state, "profit and loss, one branch",
                [](const Ledger& l) { return l.ProfitAndLoss("2025-01-01", "2025-06-30", 3); });
}
BENCHMARK(BM_TrialBalance)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BalanceSheet)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfitAndLoss)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfitAndLossOneBranch)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

// `ledger bal` over the journal written as text: seconds, or a negative number when it
// could not run.
double ledgerCliSeconds(int64_t lines) {
  const fs::path text = fs::path(ledgerPath(lines)).replace_extension(".ledger");
  if (!fs::exists(text)) {
    std::ofstream out(text);
    auto lease = ledgerOf(lines)->Acquire();
    if (!lease.ok() || !WriteJournalAsLedgerText(**lease, out).ok()) return -1;
  }
  const std::string cmd = "ledger -f '" + text.string() + "' bal -e 2025-07-01 --flat > /dev/null 2>&1";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace
}  // namespace zentrel::accounting

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Built (or opened) before any timing starts.
  for (int64_t lines : {1000000LL, 10000000LL}) zentrel::accounting::ledgerOf(lines);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using zentrel::accounting::meanMs;
  std::printf("\nstatements by journal size (target: under 50 ms each, 10,000,000 within 1.5x of 1,000,000)\n");
  std::printf("  %-30s %14s %14s %8s\n", "", "1,000,000", "10,000,000", "ratio");
  for (const char* what : {"trial balance", "balance sheet", "profit and loss", "profit and loss, one branch"}) {
    auto& m = meanMs();
    const std::string small = std::string(what) + "|1,000,000", large = std::string(what) + "|10,000,000";
    if (m.count(small) == 0 || m.count(large) == 0) continue;
    std::printf("  %-30s %11.2f ms %11.2f ms %7.2fx\n", what, m[small], m[large], m[large] / m[small]);
  }
  const char* skip = std::getenv("ZENTREL_BENCH_NO_LEDGER_CLI");
  if (skip == nullptr || std::string(skip) != "1") {
    std::printf("`ledger bal` over the same journal written as text\n");
    for (int64_t lines : {1000000LL, 10000000LL}) {
      const double s = zentrel::accounting::ledgerCliSeconds(lines);
      if (s < 0) {
        std::printf("  %-30s could not run (is Debian's `ledger` installed?)\n",
                    zentrel::accounting::sizeName(lines).c_str());
      } else {
        std::printf("  %-30s %11.2f ms\n", zentrel::accounting::sizeName(lines).c_str(), s * 1000);
      }
    }
  }
  return 0;
}
