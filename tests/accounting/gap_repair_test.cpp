// Repairing sales missing from the ledger, on a real database file: the window, which
// sales are this terminal's to book, the booking itself and a second run, in three time
// zones.
#include "accounting/gap_repair.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/postings.h"
#include "zoned_fixture.h"

namespace zentrel::accounting::testing {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// GapRepairTest adds nothing to ZonedLedgerTest; ZENTREL_IN_TEST_ZONES at the end instantiates it,
// so every TEST_P below runs once for each zone that macro supplies.
class GapRepairTest : public ZonedLedgerTest {};

// A case with a refusal expects an error whose message contains that text. Any other case expects
// the exact start and end. Example: "2030-05-21" with no end is refused because the implied end,
// 14:59 on 20 May, falls before the start.
TEST_P(GapRepairTest, WindowIsBoundedAndNeverReachesTheLastMinute) {
  const Time now = Time::Local(2030, 5, 20, 15, 0);
  struct {
    const char* from;
    const char* to;
    const char* refusal;  // nullptr: accepted
    // start and end stay default in refused cases and are compared only when refusal is nullptr.
    Time start, end;
  } cases[] = {
      {"2030-05-10", "2030-05-01", "that period ends before it starts", {}, {}},
      {"2030-05-21", "", "that period ends before it starts", {}, {}},
      {"2030-05-32", "", "is not a valid date", {}, {}},
      {"2030-05-01", "2030-05-10", nullptr, Time::Local(2030, 5, 1),
       EndOfDay(Time::Local(2030, 5, 10))},
      // An end in the future, or none, stops a minute before now.
      {"", "2030-06-30", nullptr, Time(), now.Add(-minutes(1))},
      {"2030-05-20", "", nullptr, Time::Local(2030, 5, 20), now.Add(-minutes(1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + ".." + c.to);
    auto w = SaleLedgerGapWindow(c.from, c.to, now);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(w.ok());
      // This is a substring match, so the message may carry the offending date around the fixed
      // phrase.
      EXPECT_NE(w.error().Message().find(c.refusal), std::string::npos) << w.error().Message();
      continue;
    }
    ASSERT_TRUE(w.ok()) << w.error().Message();
    EXPECT_EQ(w->start, c.start);
    EXPECT_EQ(w->end, c.end);
  }
}

// Five sales should be examined: the terminal's own sales (including the refunded one), the sale
// with an empty terminal, and the online sale of branch 7. Four are left out: the "Voided" sale,
// the EXC- storefront sale, the sale of term-B and the sale made at now.
TEST_P(GapRepairTest, BooksTheTerminalsAndOnlineSalesMissingFromTheLedgerOnce) {
  const Time now = Time::Now();
  // All old sales share this one local day, which is why the preview has a single "days" row.
  const Time old = now.Add(-hours(24 * 45));  // beyond the reconciliation passes
  struct {
    SaleSpec sale;
    bool candidate;
  } cases[] = {
      {Sale("own", 1000, "cash").Items({{2, 500, 200}}).At(old), true},
      {Sale("own-credit", 1075, "account").Vat(75).Breakdown(R"({"paid": 300})").Paid(300).At(old),
       true},
      {Sale("own-refunded", 400, "cash").Status("refunded").At(old), true},
      {Sale("no-terminal", 250, "cash").Terminal("").At(old), true},
      {Sale("online-other-branch", 700, "online")
           .Channel("storefront")
           .Terminal("web")
           .Branch(7)
           .At(old),
       true},
      {Sale("own-voided", 300, "cash").Status("Voided").At(old), false},
      {Sale("EXC-r1", 500, "cash").Channel("storefront").At(old), false},
      {Sale("other-till", 900, "cash").Terminal("term-B").At(old), false},
      {Sale("just-now", 80, "cash").At(now), false},  // still being booked by its completion
  };
  // The counters cover the expected candidates. value is 1000+1075+400+250+700 = 3425, and 250 is
  // later subtracted for the sale booked beforehand.
  int candidates = 0;
  double value = 0;
  for (const auto& c : cases) {
    addSale(c.sale);
    if (c.candidate) {
      ++candidates;
      value += c.sale.total;
    }
  }
  // One of them was booked at the time.
  ASSERT_TRUE(postSaleToLedger(database(), "no-terminal").ok());

  // Expected figures: value 3425-250 = 3175. cost 400 comes only from the sale "own", at 2 units ×
  // 200 unit cost, since no other sale has items.
  auto preview = PreviewSaleLedgerGap(database(), "", "", now);
  ASSERT_TRUE(preview.ok()) << preview.error().Message();
  // sales_examined includes the already booked sale; missing and the day's count leave it out.
  EXPECT_EQ((*preview)["sales_examined"], candidates);
  EXPECT_EQ((*preview)["missing"], candidates - 1);
  EXPECT_DOUBLE_EQ((*preview)["value"].get<double>(), value - 250);
  EXPECT_DOUBLE_EQ((*preview)["cost"].get<double>(), 400);
  ASSERT_EQ((*preview)["days"].size(), 1u);
  EXPECT_EQ((*preview)["days"][0]["day"], DocDate(old.InLocal()));
  EXPECT_EQ((*preview)["days"][0]["sales"], candidates - 1);

  auto repaired = RepairSaleLedgerGap(database(), "", "", now);
  ASSERT_TRUE(repaired.ok()) << repaired.error().Message();
  EXPECT_EQ((*repaired)["posted"], candidates - 1) << repaired->dump();
  EXPECT_EQ((*repaired)["already_in_books"], 1);
  EXPECT_EQ((*repaired)["failed"], 0);
  EXPECT_DOUBLE_EQ((*repaired)["value_restored"].get<double>(), value - 250);
  EXPECT_EQ((*repaired)["earliest_missing"], DocDate(old.InLocal()));
  // Each candidate, including the one booked beforehand, ends with exactly one POS- entry. No
  // other sale gets one.
  for (const auto& c : cases) {
    EXPECT_EQ(entries("POS-" + c.sale.id).size(), c.candidate ? 1u : 0u) << c.sale.id;
  }
  // Booked as a live sale books it: the part payment split, the online sale shared.
  EXPECT_EQ(linesOf("POS-own-credit"), (std::vector<std::string>{"C 4200 1000.00", "D 1030 300.00",
                                                                 "D 1200 775.00", "C 2300 75.00"}));
  // The online sale is booked under its own branch 7, not the terminal's branch 2, with the UID
  // from Ledger::SharedEntryUID.
  auto online = entries("POS-online-other-branch");
  ASSERT_EQ(online.size(), 1u);
  EXPECT_EQ(online[0].BranchID, 7u);
  EXPECT_EQ(online[0].UID, Ledger::SharedEntryUID("POS-online-other-branch"));
  // The cached balances agree with the journal.
  for (const auto& [id, balance] : recomputedBalances()) {
    // The 0.005 tolerance allows half a kobo of difference between the cached balance and the
    // recomputed one.
    auto a =
        withConn([&](db::Connection& conn) { return db::FindByID<models::Account>(conn, id); });
    ASSERT_TRUE(a.ok());
    EXPECT_NEAR(a->CurrentBalance, balance, 0.005) << a->Code;
  }

  // A second run finds every candidate already booked and reports an empty earliest_missing.
  auto again = RepairSaleLedgerGap(database(), "", "", now);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)["posted"], 0);
  EXPECT_EQ((*again)["already_in_books"], candidates);
  EXPECT_EQ((*again)["earliest_missing"], "");
}

// The March sale falls in a locked period, so its booking fails. The April sale still posts, and
// earliest_missing is expected to be the April date, not the failed March one.
TEST_P(GapRepairTest, AFailedBookingIsReportedAndTheRunGoesOn) {
  const Time now = Time::Now();
  const Time locked = Time::Local(2025, 3, 10, 11, 0);
  addPeriod("Closed books", 2025, 3, 1, 2025, 3, 31, "locked");
  addSale(Sale("in-locked-month", 100, "cash").At(locked));
  addSale(Sale("later", 200, "cash").At(Time::Local(2025, 4, 10, 11, 0)));
  auto repaired = RepairSaleLedgerGap(database(), "2025-01-01", "2025-12-31", now);
  ASSERT_TRUE(repaired.ok()) << repaired.error().Message();
  EXPECT_EQ((*repaired)["posted"], 1);
  EXPECT_EQ((*repaired)["failed"], 1);
  ASSERT_EQ((*repaired)["failure_details"].size(), 1u);
  const std::string detail = (*repaired)["failure_details"][0];
  // rfind with position 0 can only match at the start, so this checks that the detail begins with
  // the sale id and date.
  EXPECT_EQ(detail.rfind("in-locked-month (2025-03-10): ", 0), 0u) << detail;
  EXPECT_NE(detail.find("is locked"), std::string::npos) << detail;
  EXPECT_EQ((*repaired)["earliest_missing"], "2025-04-10");
}

ZENTREL_IN_TEST_ZONES(GapRepairTest);

}  // namespace
}  // namespace zentrel::accounting::testing
