// Faults of the ledger found in review, each with the case that showed it, and the batch
// booking of sales with the cached balances it keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>

#include "accounting/postings.h"
#include "accounting/reconcile.h"
#include "accounting/sale_queue.h"
#include "ledger_fixture.h"

namespace zentrel::accounting {
namespace {

using testing::ItemSpec;
using testing::LedgerTest;
using testing::Sale;
using Lines = std::vector<std::string>;

// Every cached balance equals the one recomputed line by line from the journal.
void expectBalancesAgree(LedgerTest& t, const std::map<uint64_t, double>& recomputed,
                         const std::vector<models::Account>& chart, const char* when) {
  // Recomputed sums are rounded to cents and accounts with no journal lines expect 0. The 1e-9
  // tolerance then requires cached balances stored already rounded, e.g. 0.1+0.2 must be cached as
  // 0.30.
  for (const auto& a : chart) {
    auto it = recomputed.find(a.ID);
    const double want = it == recomputed.end() ? 0 : std::round(it->second * 100) / 100;
    EXPECT_NEAR(a.CurrentBalance, want, 1e-9) << when << ": account " << a.Code;
  }
  (void)t;
}

TEST_F(LedgerTest, KoboFractionsInSplitAndPartPaymentsStillBookBalanced) {
  struct {
    const char* name;
    testing::SaleSpec sale;
    Lines want;
  } cases[] = {
      {"split tenders with fractions of a kobo",
       Sale("f-split", 100, "split").Breakdown(R"({"cash": 50.004, "card": 49.994})"),
       {"D 1030 50.00", "D 1060 49.99", "D 1095 0.01", "C 4200 100.00"}},
      {"two tenders of one account",
       Sale("f-split2", 10, "split")
           .Breakdown(R"({"cash": 3.333, "cash:tip": 3.333, "card": 3.334})"),
       {"D 1030 6.66", "D 1060 3.33", "D 1095 0.01", "C 4200 10.00"}},
      {"part payment with half a kobo",
       Sale("f-part", 1075, "account")
           .Vat(75)
           .Breakdown(R"({"paid": 300.125, "tender": "cash"})")
           .Paid(300.125),
       {"C 4200 1000.00", "D 1030 300.13", "D 1200 774.87", "C 2300 75.00"}},
  };
  for (auto& c : cases) {
    addSale(c.sale);
    Status s = postSaleToLedger(database(), c.sale.id);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().Message();
    Lines got = linesOf("POS-" + c.sale.id);
    // Both lists are sorted so that only the set of lines is compared, not their order.
    std::sort(got.begin(), got.end());
    std::sort(c.want.begin(), c.want.end());
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Voiding the sale must post a VOID- entry only while its POS- booking still counts. After a hand
// void or reversal, no VOID- entry is made. The zero trial balance at the end shows each sale left
// the books exactly once.
TEST_F(LedgerTest, VoidingASaleTakesBackOnlyABookingThatStillCounts) {
  struct {
    const char* name;
    const char* byHand;  // what was done to the "POS-" entry by hand
    bool wantVoid;
  } cases[] = {{"booking voided by hand", "void", false},
               {"booking reversed by hand", "reverse", false},
               {"booking untouched", "", true}};
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own sale id, hv-0 to hv-2, so references never collide.
    const std::string id = "hv-" + std::to_string(n++);
    addSale(Sale(id, 1075, "cash").Vat(75).Items({{2, 537.5, 300}}));
    ASSERT_TRUE(postSaleToLedger(database(), id).ok());
    const uint64_t entry = entries("POS-" + id).front().ID;
    if (std::string(c.byHand) == "void") {
      ASSERT_TRUE(ledger().VoidJournalEntry(entry, "typo").ok());
    }
    if (std::string(c.byHand) == "reverse") {
      ASSERT_TRUE(ledger().ReverseJournalEntry(entry, "typo").ok());
    }
    ASSERT_TRUE(postSaleVoidToLedger(database(), id, "customer left").ok()) << c.name;
    EXPECT_EQ(entries("VOID-" + id).size(), c.wantVoid ? 1u : 0u) << c.name;
  }
  // Every sale left the books exactly once: nothing remains on any account.
  auto tb = ledger().GetTrialBalance("", 0);
  ASSERT_TRUE(tb.ok());
  for (const auto& row : (*tb)["accounts"]) {
    EXPECT_NEAR(row["balance"].get<double>(), 0, 1e-9) << row["code"];
  }
}

// The test holds the posting lock, starts the summary on another thread and waits until it is
// blocked on that lock. It then voids the sale in SQL. Once released, the summary must re-read the
// sale and post nothing.
TEST_F(LedgerTest, DailySummaryRereadsASaleVoidedWhileItWaitedForTheLock) {
  const Time created = Time::Now().Add(-std::chrono::hours(2));
  addSale(Sale("ds-voided", 500, "cash").At(created));
  std::future<Result<nlohmann::json>> summary;
  {
    std::lock_guard held(salePostingLock());
    summary = std::async(std::launch::async,
                         [&] { return PostDailySalesSummary(database(), DocDate(created)); });
    // The summary has read its list and waits for the lock; the sale is voided meanwhile.
    while (salePostingLock().Waiting() == 0) std::this_thread::yield();
    // RETURNING 1 makes count() yield 1 when exactly the one row was updated.
    ASSERT_EQ(count("UPDATE sales SET status = 'Voided' WHERE id = 'ds-voided' RETURNING 1"), 1);
  }
  auto result = summary.get();
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ((*result)["posted"], 0);
  EXPECT_TRUE(entries("POS-ds-voided").empty()) << "a voided sale is never booked";
}

// Each case carries a NaN or infinite amount. All four must be refused with "not a finite number",
// and the journal_entries count at the end proves none wrote a row.
TEST_F(LedgerTest, LineAmountsThatAreNotNumbersAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    const char* name;
    std::vector<LineInput> lines;
  } cases[] = {
      {"NaN debit", {{acct("1030"), nan, 0}, {acct("4200"), 0, 10}}},
      {"NaN on both sides", {{acct("1030"), nan, 0}, {acct("4200"), 0, nan}}},
      {"infinite credit", {{acct("1030"), 10, 0}, {acct("4200"), 0, inf}}},
      {"minus infinity", {{acct("1030"), -inf, 0}, {acct("4200"), 0, -inf}}},
  };
  for (const auto& c : cases) {
    auto posted = ledger().PostJournalEntry("2019-05-01", "NAN", "x", c.lines);
    ASSERT_FALSE(posted.ok()) << c.name;
    EXPECT_NE(posted.error().Message().find("not a finite number"), std::string::npos)
        << c.name << ": " << posted.error().Message();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries"), 0);
}

TEST_F(LedgerTest, AReversalKeepsTheBranchAndClosingFlagOfItsEntry) {
  auto posted = ledger().postForBranchWithUID("", 7, "2019-12-31", "CLOSE-2019", "year-end close",
                                              {{acct("4200"), 500, 0}, {acct("3560"), 0, 500}});
  ASSERT_TRUE(posted.ok()) << posted.error().Message();
  // The closing flag is set directly in the table on the posted entry, so the reversal can only
  // get it by copying from its entry.
  ASSERT_EQ(count("UPDATE journal_entries SET is_closing_entry = 1 WHERE id = ? RETURNING 1",
                  {db::V(posted->ID)}),
            1);
  auto reversal = ledger().ReverseJournalEntry(posted->ID, "closed too early");
  ASSERT_TRUE(reversal.ok()) << reversal.error().Message();
  // The reversal must keep branch 7 and the closing flag. Because it is left out of branch 7's
  // profit and loss together with its entry, total revenue stays 0.
  EXPECT_EQ(reversal->BranchID, 7u);
  EXPECT_TRUE(reversal->IsClosingEntry);
  // Left out together with its entry, the profit and loss of branch 7 shows neither.
  auto pl = ledger().ProfitAndLoss("2019-01-01", "2019-12-31", 7);
  ASSERT_TRUE(pl.ok());
  EXPECT_EQ((*pl)["total_revenue"].get<double>(), 0);
}

TEST_F(LedgerTest, ACustomAccountCannotRepeatASeededCodeAfterOnboarding) {
  // Onboarding gives the terminal its real tenant; the seeded chart keeps tenant 1.
  ASSERT_EQ(count("UPDATE tenant_configs SET tenant_id = 42 RETURNING 1"), 1);
  auto a = ledger().CreateCustomAccount("1030", "Second drawer", "asset", "cash", "A");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().Message(), "account code '1030' already exists");
  auto fresh = ledger().CreateCustomAccount("6100", "Tips", "expense", "", "G");
  ASSERT_TRUE(fresh.ok()) << fresh.error().Message();
  EXPECT_EQ(fresh->TenantID, 42u);
}

// With a null database, every operation returning Status or Result must fail with the same
// message. The batch booking counts both ids as failed, and the reconciliation finds nothing.
TEST(LedgerWithoutDatabaseTest, EveryOperationAnswersThatTheDatabaseIsNotOpen) {
  Ledger ledger(nullptr);
  const std::string want = "the local database is not open";
  std::vector<std::pair<const char*, Status>> calls;
  // keep is generic so it can take any Result type and reduce it to a Status. Calls that already
  // return Status go straight into calls.
  auto keep = [&](const char* name, auto result) {
    calls.emplace_back(name, result.ok() ? Ok() : Status(result.error()));
  };
  keep("PostJournalEntry", ledger.PostJournalEntry("", "R", "d", {{1, 1, 0}, {2, 0, 1}}));
  keep("ReverseJournalEntry", ledger.ReverseJournalEntry(1, "x"));
  calls.emplace_back("VoidJournalEntry", ledger.VoidJournalEntry(1, "x"));
  keep("CreateCustomAccount", ledger.CreateCustomAccount("6100", "Tips", "expense", "", "G"));
  keep("GetChartOfAccounts", ledger.GetChartOfAccounts());
  keep("GetJournalEntries", ledger.GetJournalEntries("", "", 10));
  keep("GetJournalEntrySource", ledger.GetJournalEntrySource(1));
  keep("GetTrialBalance", ledger.GetTrialBalance("", 0));
  keep("BalanceSheet", ledger.BalanceSheet("", 0));
  keep("ProfitAndLoss", ledger.ProfitAndLoss("", "", 0));
  keep("CashFlowStatement", ledger.CashFlowStatement("", "", 0));
  keep("GetVATReport", ledger.GetVATReport("", "", 0));
  keep("EntryExists", ledger.EntryExists("POS-1"));
  calls.emplace_back("postSaleToLedger", postSaleToLedger(nullptr, "s"));
  calls.emplace_back("postReturnToLedger", postReturnToLedger(nullptr, "r"));
  calls.emplace_back("postSaleVoidToLedger", postSaleVoidToLedger(nullptr, "s", "x"));
  keep("PostDailySalesSummary", PostDailySalesSummary(nullptr, ""));
  for (const auto& [name, status] : calls) {
    ASSERT_FALSE(status.ok()) << name;
    EXPECT_EQ(status.error().Message(), want) << name;
  }
  EXPECT_FALSE(ledger.LookupAccount("1030").has_value());
  EXPECT_FALSE(ledger.PeriodIsLocked(Time::Now()));
  EXPECT_EQ(postSalesToLedger(nullptr, {"a", "b"}).failed, 2);
  EXPECT_EQ(reconcileSalePostings(nullptr).found, 0);
}

// First batch: b-card is booked; b-booked and b-voided are skipped; b-bad fails because 1030 is
// now a heading ('H'), and "missing" fails as unknown. After 1030 is restored, the second batch
// books b-cash and b-bad and skips b-card as already booked.
TEST_F(LedgerTest, BatchBookingBooksEachSaleAsItsOwnEntryAndSkipsTheRest) {
  addSale(Sale("b-cash", 1075, "cash").Vat(75).Items({{2, 537.5, 300}}));
  addSale(Sale("b-card", 200, "card"));
  addSale(Sale("b-booked", 50, "cash"));
  addSale(Sale("b-voided", 80, "cash").Status("Voided"));
  // A split whose tender account is gone fails alone.
  addSale(Sale("b-bad", 90, "split").Breakdown(R"({"cash": 90})"));
  ASSERT_TRUE(postSaleToLedger(database(), "b-booked").ok());
  ASSERT_EQ(count("UPDATE accounts SET account_type = 'H' WHERE code = '1030' RETURNING 1"), 1);
  BatchResult r =
      postSalesToLedger(database(), {"b-card", "b-bad", "b-booked", "b-voided", "missing"});
  EXPECT_EQ(r.booked, 1);
  EXPECT_EQ(r.skipped, 2);
  EXPECT_EQ(r.failed, 2) << "the sale whose account is a heading, and the sale that does not exist";
  ASSERT_EQ(count("UPDATE accounts SET account_type = 'A' WHERE code = '1030' RETURNING 1"), 1);
  r = postSalesToLedger(database(), {"b-cash", "b-bad", "b-card"});
  EXPECT_EQ(r.booked, 2);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(r.failed, 0);

  for (const char* id : {"b-cash", "b-card", "b-booked", "b-bad"}) {
    auto found = entries(std::string("POS-") + id);
    ASSERT_EQ(found.size(), 1u) << id;
    // Every booked entry must balance, debits equal to credits within 0.001.
    double d = 0, c = 0;
    for (const auto& l : found.front().Lines) {
      d += l.Debit;
      c += l.Credit;
    }
    EXPECT_NEAR(d, c, 0.001) << id;
  }
  EXPECT_TRUE(entries("POS-b-voided").empty());
  auto chart = ledger().ChartAccounts();
  ASSERT_TRUE(chart.ok());
  expectBalancesAgree(*this, recomputedBalances(), *chart, "after the batches");
}

// Trace for 4200: A credits 120 and its reversal takes it back, while voiding B touches only 5760
// and 1030, leaving C's 10. The corrupted 999 is restored to 10 by recalculation, and D's 5 then
// gives 15.
TEST_F(LedgerTest, CachedBalancesFollowEveryWriteAndTheRecalculationRepairsThem) {
  auto a = ledger().PostJournalEntry("2019-05-01", "A", "a",
                                     {{acct("1030"), 120, 0}, {acct("4200"), 0, 120}});
  auto b = ledger().PostJournalEntry("2019-05-02", "B", "b",
                                     {{acct("5760"), 45.5, 0}, {acct("1030"), 0, 45.5}});
  auto c = ledger().PostJournalEntry("2019-05-03", "C", "c",
                                     {{acct("1060"), 10, 0}, {acct("4200"), 0, 10}});
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  ASSERT_TRUE(ledger().ReverseJournalEntry(a->ID, "wrong").ok());
  ASSERT_TRUE(ledger().VoidJournalEntry(b->ID, "wrong").ok());
  auto chart = ledger().ChartAccounts();
  ASSERT_TRUE(chart.ok());
  expectBalancesAgree(*this, recomputedBalances(), *chart, "after posting, reversing and voiding");
  EXPECT_EQ(ledger().LookupAccount("4200")->CurrentBalance, 10);

  // A damaged cached balance is found and mended by the full recalculation, and a posting
  // made after it adds to the mended value.
  ASSERT_EQ(count("UPDATE accounts SET current_balance = 999 WHERE code = '4200' RETURNING 1"), 1);
  ASSERT_TRUE(ledger().RecalculateBalances().ok());
  EXPECT_EQ(ledger().LookupAccount("4200")->CurrentBalance, 10);
  ASSERT_TRUE(
      ledger().PostJournalEntry("", "D", "d", {{acct("1030"), 5, 0}, {acct("4200"), 0, 5}}).ok());
  EXPECT_EQ(ledger().LookupAccount("4200")->CurrentBalance, 15);
}

TEST_F(LedgerTest, ThePosterDrainsItsQueueAndReconcilesAfterAnOverflow) {
  // As used here, the queue accepts only three of the five ids. Draining those three takes two
  // batches, and the reconciliation pass that follows books the two refused sales, counted as the
  // third callback.
  SalePostingQueue queue(3, 2);
  for (int i = 0; i < 5; ++i) addSale(Sale("q-" + std::to_string(i), 10 + i, "cash"));
  int accepted = 0;
  for (int i = 0; i < 5; ++i) accepted += queue.Add("q-" + std::to_string(i)) ? 1 : 0;
  EXPECT_EQ(accepted, 3);
  int batches = 0;
  // A default-constructed stop_token can never be stopped, so Drain runs to completion.
  queue.Drain(database(), std::stop_token(), [&] { ++batches; });
  EXPECT_EQ(queue.Pending(), 0u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(entries("POS-q-" + std::to_string(i)).size(), 1u)
        << "sale " << i << ": the two the queue refused are booked by the reconciliation pass";
  }
  EXPECT_EQ(batches, 3) << "two batches of the queue, then the pass";
}

}  // namespace
}  // namespace zentrel::accounting
