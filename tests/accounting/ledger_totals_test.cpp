// The running monthly and daily totals behind the statements: whatever writes the journal (postings,
// voids, reversals, soft and hard deletes, an entry moved to another day or branch, rows
// written straight into the tables as a mirrored entry is), the movements the statements
// read from the totals equal the sums of the lines themselves, for windows that cut months
// and windows of whole months, in zones either side of UTC.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "accounting/ledger.h"
#include "accounting/ledger_internal.h"
#include "core/money.h"
#include "core/text.h"
#include "ledger_fixture.h"
#include "store/ledger_totals.h"
#include "support/scoped_env.h"

namespace zentrel::accounting {
namespace {

using testing::LedgerTest;

// fromLines sums the lines directly, while Movements reads the totals tables. expectSame compares
// the two after dropping rows that are zero.
class LedgerTotalsTest : public LedgerTest {
 protected:
  // The window's sums straight from the lines, as the totals must give them.
  MovementMap fromLines(const Time& from, const Time& to, uint64_t branch, bool unassigned,
                        bool excludeClosing) {
    // Posted and reversed entries count, while voided and soft-deleted ones do not. julianday
    // compares instants, so dates stored with "Z" or with an offset compare correctly.
    std::string sql =
        "SELECT jl.account_id, SUM(jl.debit), SUM(jl.credit) FROM journal_entries je JOIN "
        "journal_lines jl ON jl.journal_entry_id = je.id WHERE je.status IN ('posted','reversed') "
        "AND je.deleted_at IS NULL AND julianday(je.transaction_date) <= julianday(?)";
    // The upper bound is always bound, through internal::SqlBound. The lower bound is added only
    // for a nonzero from.
    std::vector<db::Value> args = {db::V(internal::SqlBound(to))};
    if (!from.IsZero()) {
      sql += " AND julianday(je.transaction_date) >= julianday(?)";
      args.push_back(db::V(from));
    }
    if (excludeClosing) sql += " AND COALESCE(je.is_closing_entry,0) = 0";
    // Unassigned wins over branch, and COALESCE treats a NULL branch the same as 0.
    if (unassigned) {
      sql += " AND COALESCE(je.branch_id,0) = 0";
    } else if (branch != 0) {
      sql += " AND je.branch_id = ?";
      args.push_back(db::V(branch));
    }
    sql += " GROUP BY jl.account_id";
    MovementMap out;
    Status s = withConn([&](db::Connection& c) -> Status {
      ASSIGN_OR_RETURN(db::Statement st, c.Prepare(sql));
      RETURN_IF_ERROR(st.BindAll(args));
      for (;;) {
        ASSIGN_OR_RETURN(bool row, st.Step());
        if (!row) break;
        out[static_cast<uint64_t>(st.Int(0))] = Movement{st.Real(1), st.Real(2)};
      }
      return Ok();
    });
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return out;
  }

  void expectSame(const MovementMap& got, const MovementMap& want, const std::string& what) {
    // An account is kept only if its debit or its credit is above 0.004. A zero row on one side
    // and no row on the other then compare as equal.
    auto nonZero = [](const MovementMap& m) {
      MovementMap out;
      for (const auto& [id, mv] : m) {
        if (std::abs(mv.Debit) > 0.004 || std::abs(mv.Credit) > 0.004) out[id] = mv;
      }
      return out;
    };
    const MovementMap g = nonZero(got), w = nonZero(want);
    ASSERT_EQ(g.size(), w.size()) << what;
    for (const auto& [id, mv] : w) {
      auto it = g.find(id);
      ASSERT_NE(it, g.end()) << what << ": account " << id;
      // The tolerance is half a kobo, to allow for floating-point sums.
      EXPECT_NEAR(it->second.Debit, mv.Debit, 0.005) << what << ": account " << id;
      EXPECT_NEAR(it->second.Credit, mv.Credit, 0.005) << what << ": account " << id;
    }
  }

  void exec(const std::string& sql, const std::vector<db::Value>& args = {}) {
    Status s = withConn([&](db::Connection& c) -> Status {
      ASSIGN_OR_RETURN(int64_t n, c.Run(sql, args));
      (void)n;
      return Ok();
    });
    ASSERT_TRUE(s.ok()) << s.error().Message();
  }

  // A journal churned every way it can be written.
  void churn(std::mt19937& rng) {
    const std::vector<std::string> codes = {"1030", "1060", "4200", "5020", "5760", "2100", "1520"};
    std::vector<uint64_t> ids;
    for (int i = 0; i < 80; ++i) {
      // Months 13 and 14 become January and February of 2026. For example, month 13 gives (13 − 1)
      // % 12 + 1 = 1.
      const int month = 1 + static_cast<int>(rng() % 14);
      const int year = month > 12 ? 2026 : 2025;
      const std::string day = Format("%04d-%02d-%02d", year, (month - 1) % 12 + 1,
                                     1 + static_cast<int>(rng() % 28));
      // Amounts run from 1.00 to 10000.99, rounded to kobo.
      const double amount = RoundKobo(1 + (rng() % 1000000) / 100.0);
      const std::string debit = codes[rng() % codes.size()], credit = codes[rng() % codes.size()];
      // A draw with the same account on both sides is skipped, so references are not consecutive.
      if (debit == credit) continue;
      // 0 means no branch. 1 and 2 become branches 2 and 3.
      const uint64_t branch = rng() % 3;  // 0: no branch
      auto e = ledger().PostSharedForBranch(branch == 0 ? std::nullopt : std::optional<uint64_t>(branch + 1), day,
                                            "T-" + std::to_string(i), "churn",
                                            {LineInput{acct(debit), amount, 0}, LineInput{acct(credit), 0, amount}});
      ASSERT_TRUE(e.ok()) << e.error().Message();
      // The direct update bypasses the ledger, so the totals have to follow raw table writes as
      // well.
      if (branch == 0) exec("UPDATE journal_entries SET branch_id = 0 WHERE id = ?", {db::V(e->ID)});
      ids.push_back(e->ID);
    }
    // First and last days of months, where UTC and local days part.
    for (const char* day : {"2025-03-01", "2025-03-31", "2025-12-31", "2026-01-01"}) {
      ASSERT_TRUE(ledger().PostJournalEntry(day, std::string("EDGE-") + day, "edge",
                                            {LineInput{acct("1030"), 77.77, 0}, LineInput{acct("4200"), 0, 77.77}})
                      .ok());
    }
    // Entries 0 to 9 are each changed a different way: void, reversal, closing flag, soft delete,
    // a date moved to 23:30 UTC on 31 July (already 1 August in zones east of UTC), a branch move,
    // an edited line, a deleted line and finally a deleted entry.
    ASSERT_TRUE(ledger().VoidJournalEntry(ids[0], "typo").ok());
    ASSERT_TRUE(ledger().ReverseJournalEntry(ids[1], "wrong account").ok());
    exec("UPDATE journal_entries SET is_closing_entry = 1 WHERE id IN (?, ?)", {db::V(ids[2]), db::V(ids[3])});
    exec("UPDATE journal_entries SET deleted_at = '2026-02-01T00:00:00Z' WHERE id = ?", {db::V(ids[4])});
    exec("UPDATE journal_entries SET transaction_date = '2025-07-31T23:30:00Z' WHERE id = ?", {db::V(ids[5])});
    exec("UPDATE journal_entries SET branch_id = 3 WHERE id = ?", {db::V(ids[6])});
    exec("UPDATE journal_lines SET debit = debit + 10, account_id = ? WHERE journal_entry_id = ? AND debit > 0",
         {db::V(acct("5760")), db::V(ids[7])});
    exec("DELETE FROM journal_lines WHERE journal_entry_id = ? AND credit > 0", {db::V(ids[8])});
    exec("DELETE FROM journal_entries WHERE id = ?", {db::V(ids[9])});
    // An entry written as the cloud mirror writes one: entry first, then its lines.
    exec("INSERT INTO journal_entries (uid, tenant_id, branch_id, transaction_date, reference, status) "
         "VALUES ('mirror-1', 1, 3, '2025-05-15T12:00:00Z', 'MIRROR', 'posted')");
    // Each line finds the mirrored entry by its uid, since that entry's ID is not known here.
    exec("INSERT INTO journal_lines (journal_entry_id, account_id, debit, credit) "
         "SELECT id, ?, 250, 0 FROM journal_entries WHERE uid = 'mirror-1'", {db::V(acct("1060"))});
    exec("INSERT INTO journal_lines (journal_entry_id, account_id, debit, credit) "
         "SELECT id, ?, 0, 250 FROM journal_entries WHERE uid = 'mirror-1'", {db::V(acct("4200"))});
  }

  void expectTotalsMatchTheLines() {
    struct Window {
      const char* from;  // "" = from the beginning
      const char* to;
    };
    // The windows include unbounded starts, whole months, a single month, cuts inside months and a
    // window across the turn of the year.
    const Window windows[] = {{"", "2026-02-28"}, {"", "2025-06-15"},         {"2025-01-01", "2025-12-31"},
                              {"2025-03-01", "2025-03-31"}, {"2025-02-14", "2025-11-02"}, {"2025-03-10", "2025-03-20"},
                              {"2025-12-31", "2026-01-01"}, {"2025-01-03", "2025-10-29"}, {"2025-01-25", "2026-02-27"}};
    for (const auto& w : windows) {
      const Time from = ReportStart(w.from), to = ReportEnd(w.to);
      // Branch 0 means every branch. Each window is checked with and without closing entries.
      for (uint64_t branch : {0, 2, 3}) {
        for (bool closing : {false, true}) {
          const std::string what = std::string(w.from) + ".." + w.to + " branch " + std::to_string(branch) +
                                    (closing ? " without closing" : "");
          auto got = ledger().Movements(from, to, branch, false, {}, closing);
          ASSERT_TRUE(got.ok()) << got.error().Message();
          expectSame(*got, fromLines(from, to, branch, false, closing), what);
        }
      }
      // For the unassigned check, Movements is limited to two accounts, so the expected map is cut
      // down to the same two.
      auto unassigned = ledger().Movements(from, to, 0, true, {acct("1030"), acct("4200")}, false);
      ASSERT_TRUE(unassigned.ok());
      MovementMap want = fromLines(from, to, 0, true, false);
      std::erase_if(want, [&](const auto& kv) { return kv.first != acct("1030") && kv.first != acct("4200"); });
      expectSame(*unassigned, want, std::string("unassigned ") + w.from + ".." + w.to);
    }
  }
};

TEST_F(LedgerTotalsTest, TotalsFollowEveryWriteToTheJournal) {
  // The zones cover UTC+1, a zone west of UTC and a zone far east of it. Each zone clears the
  // journal and churns it with the same seed.
  for (const char* zone : {"Africa/Lagos", "America/New_York", "Pacific/Auckland"}) {
    SCOPED_TRACE(zone);
    zentrel::testing::ScopedTimeZone tz(zone);
    exec("DELETE FROM journal_lines");
    exec("DELETE FROM journal_entries");
    std::mt19937 rng(42);
    churn(rng);
    expectTotalsMatchTheLines();
  }
}

TEST_F(LedgerTotalsTest, TheFullRecomputationRepairsTotalsThatDrifted) {
  std::mt19937 rng(7);
  churn(rng);
  // Drift of every kind: a row too high, a row missing, a row for nothing.
  exec("UPDATE ledger_period_totals SET debit = debit + 500 WHERE period = 202504");
  exec("DELETE FROM ledger_period_totals WHERE period = 202505");
  exec("INSERT INTO ledger_period_totals (period, branch_id, closing, account_id, debit, credit, lines) "
       "VALUES (202509, 2, 0, 999999, 0, 999, 1)");
  exec("DELETE FROM ledger_day_totals WHERE period BETWEEN 20250201 AND 20250215");
  exec("UPDATE ledger_day_totals SET credit = credit + 1 WHERE period BETWEEN 20251101 AND 20251120");
  // The statements read the drift...
  const Time from = ReportStart("2025-01-01"), to = ReportEnd("2025-12-31");
  auto drifted = ledger().Movements(from, to, 0, false, {}, false);
  ASSERT_TRUE(drifted.ok());
  // Account 999999 shows up only because Movements reads the totals rather than the lines.
  EXPECT_EQ(drifted->count(999999), 1u);
  // ...until the full recomputation corrects it.
  ASSERT_TRUE(ledger().RecalculateBalances().ok());
  expectTotalsMatchTheLines();
  // Nothing left to correct: a second check changes no row.
  auto before = withConn([](db::Connection& c) { return c.Scalar("SELECT total(debit) + total(credit) FROM ledger_period_totals"); });
  ASSERT_TRUE(ledger().RecalculateBalances().ok());
  auto after = withConn([](db::Connection& c) { return c.Scalar("SELECT total(debit) + total(credit) FROM ledger_period_totals"); });
  ASSERT_TRUE(before.ok() && after.ok());
  EXPECT_EQ(std::get<double>(*before), std::get<double>(*after));
}

TEST_F(LedgerTotalsTest, ATotalsTableMadeOnAnOldDatabaseStartsFromItsJournal) {
  std::mt19937 rng(3);
  churn(rng);
  exec("DROP TABLE ledger_period_totals");
  exec("DROP TABLE ledger_day_totals");
  // EnsureLedgerTotals recreates both dropped tables, and the totals must then already match the
  // journal that was churned before.
  Status s = withConn([](db::Connection& c) { return store::EnsureLedgerTotals(c); });
  ASSERT_TRUE(s.ok()) << s.error().Message();
  expectTotalsMatchTheLines();
}

}  // namespace
}  // namespace zentrel::accounting
