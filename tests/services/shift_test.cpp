// Shifts: the till tally by tender, the auto-close cut-off and tally window, closing and
// counting (once each), the daemon's choice of shifts, and time cards, on a real database
// with a clock the tests move by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/service_fixture.h"
#include "services/shift_service.h"

namespace zentrel::services {
namespace {

using testing::ManualClock;
using testing::ServiceTest;

// Builds an in-memory sale with only the fields the tally reads. Nothing is written to the
// database, so the ID is just a string that returns and the known map can match.
models::Sale sale(const std::string& id, double total, const std::string& method,
                  const std::string& breakdown = "", double paid = 0) {
  models::Sale s;
  s.ID = id;
  s.TotalAmount = total;
  s.PaymentMethod = method;
  s.PaymentBreakdown = breakdown;
  s.AmountPaid = paid;
  return s;
}

// An in-memory return: total becomes TotalRefund and cash becomes CashRefunded. SaleID is what the
// tally looks up in its known map.
models::SaleReturn refund(const std::string& saleID, double total, double cash,
                          const std::string& method) {
  models::SaleReturn r;
  r.SaleID = saleID;
  r.TotalRefund = total;
  r.CashRefunded = cash;
  r.PaymentMethod = method;
  return r;
}

// The wants read, in order, Gross, Refunds, Net, Cash, Card, Transfer, Other, SalesCount,
// RefundCount, as the first case bears out. Cash is 1000 plus the split's 300, giving 1300. Card
// is 500 plus 200, giving 700, with the word Card matched in any case. The 100 of the 600 split
// that its breakdown leaves out goes to other.
TEST(TillTally, WorkedExamples) {
  struct Case {
    const char* name;
    std::vector<models::Sale> sales;
    std::vector<models::SaleReturn> returns;
    TillTally want;
  };
  // These five sales also make up the known map below, so a refund in any case can find the sale
  // it undoes even when that sale is not among the case's sales.
  const models::Sale cashSale = sale("c", 1000, "cash");
  const models::Sale creditNothingPaid = sale("a", 400, "account", "{}", 0);
  const models::Sale exchanged = sale("x", 2000, "cash");
  // The breakdown covers the whole 2000 (1200 cash, 800 card), and its full refund in the split
  // case leaves every tender at 0.
  const models::Sale splitSale = sale("sp", 2000, "split", R"({"cash":1200,"card":800})", 2000);
  const models::Sale freeSale = sale("free", 0, "cash");
  // An exchange return credits the goods but hands no money back itself: the difference
  // goes through the "EXC-" sale.
  models::SaleReturn exchange = refund("x", 2000, 0, "cash");
  // One default replacement item makes the return an exchange. With CashRefunded 0, its 2000
  // TotalRefund adds nothing to Refunds in the exchange case.
  exchange.ReplacementItems.push_back(models::SaleExchangeItem{});
  // Traces from the wants. The exchange nets 2000 less 500 into 1500 gross and cash. A credit sale
  // paid 1000 by transfer leaves 2000 in other. A credit sale with an unreadable breakdown counts
  // its 500 paid as cash. A refund with no known sale takes its 300 from card. A split whose cash
  // is a string puts all 600 in other. POS counts as card, while bank and online count as
  // transfer.
  const std::vector<Case> cases = {
      {"cash, card and a split with a remainder",
       {cashSale, sale("k", 500, "Card"), sale("s", 600, "split", R"({"cash":300,"card":200})")},
       {},
       {2100, 0, 2100, 1300, 700, 0, 100, 3, 0}},
      {"credit sale part paid by transfer",
       {sale("a", 3000, "account", R"({"paid":1000,"tender":"transfer"})", 1000)},
       {},
       {3000, 0, 3000, 0, 0, 1000, 2000, 1, 0}},
      {"credit sale paid without a tender counts as cash",
       {sale("a", 3000, " Account ", "not json", 500)},
       {},
       {3000, 0, 3000, 500, 0, 0, 2500, 1, 0}},
      {"cash refund on a cash sale",
       {cashSale},
       {refund("c", 200, 0, "cash")},
       {1000, 200, 800, 800, 0, 0, 0, 1, 1}},
      {"refund on account hands nothing back",
       {creditNothingPaid},
       {refund("a", 400, 0, "account")},
       {400, 400, 0, 0, 0, 0, 0, 1, 1}},
      {"exchange of a 2000 cash sale for 1500: the drawer pays back 500 once and the credit "
       "counts once, through the exchange sale",
       {exchanged, sale("EXC-1", -500, "cash")},
       {exchange},
       {1500, 0, 1500, 1500, 0, 0, 0, 2, 1}},
      {"refund of a sale this terminal never saw counts as handed back",
       {},
       {refund("elsewhere", 300, 0, "card")},
       {0, 300, -300, 0, -300, 0, 0, 0, 1}},
      {"unparsable split goes to other",
       {sale("s", 600, "split", R"({"cash":"300"})")},
       {},
       {600, 0, 600, 0, 0, 0, 600, 1, 0}},
      // Online money reaches the bank, as the books settle it.
      {"pos, bank and online words",
       {sale("p", 100, "POS"), sale("b", 50, "bank"), sale("o", 25, "online")},
       {},
       {175, 0, 175, 0, 100, 75, 0, 3, 0}},
      // Older rows stored credit words as paid in full; nothing reached the drawer.
      {"credit and on_account words are owed, not cash",
       {sale("cr", 300, "credit", "", 300), sale("oa", 200, "on_account", "", 200)},
       {},
       {500, 0, 500, 0, 0, 0, 500, 2, 0}},
      {"a split refunded in full goes back over its tenders",
       {splitSale},
       {refund("sp", 2000, 2000, "split")},
       {2000, 2000, 0, 0, 0, 0, 0, 1, 1}},
      {"a sale discounted to nothing: its refund hands back nothing",
       {freeSale},
       {refund("free", 0, 0, "cash")},
       {0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {"an older refund row of a sale that took nothing hands back nothing",
       {freeSale},
       {refund("free", 1000, 0, "cash")},
       {0, 1000, -1000, 0, 0, 0, -1000, 1, 1}},
  };
  for (const auto& c : cases) {
    // This map is the same for every case and maps sale ID to sale. The refund of "elsewhere" has
    // no entry in it.
    const std::map<std::string, models::Sale> known = {
        {"c", cashSale}, {"a", creditNothingPaid}, {"x", exchanged}, {"sp", splitSale},
        {"free", freeSale}};
    TillTally got = tallyShift(c.sales, c.returns, known);
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(got.Gross, c.want.Gross);
    EXPECT_DOUBLE_EQ(got.Refunds, c.want.Refunds);
    EXPECT_DOUBLE_EQ(got.Net, c.want.Net);
    EXPECT_DOUBLE_EQ(got.Cash, c.want.Cash);
    EXPECT_DOUBLE_EQ(got.Card, c.want.Card);
    EXPECT_DOUBLE_EQ(got.Transfer, c.want.Transfer);
    EXPECT_DOUBLE_EQ(got.Other, c.want.Other);
    EXPECT_EQ(got.SalesCount, c.want.SalesCount);
    EXPECT_EQ(got.RefundCount, c.want.RefundCount);
  }
}

// Times are HH:MM text, and grace is the minutes after closing; 21:00 with 15 gives the 21:15
// cut-off below.
models::Branch branch(const std::string& opening, const std::string& closing, bool autoClose,
                      int grace) {
  models::Branch b;
  b.ID = 1;
  b.OpeningTime = opening;
  b.ClosingTime = closing;
  b.AutoCloseEnabled = autoClose;
  b.AutoCloseGraceMinutes = grace;
  return b;
}

// Traced from the table. Closing time alone sets a cut-off even with auto-close off. A 22:00
// closing with grace 0 cuts at 22:30, so zero grace still adds time. A shift opened after that
// day's cut-off gets the next day's. 25:00 wraps to 01:00 the next day, plus the 10 minutes. A
// time without a colon gives none, and so does no closing time with auto-close off, whatever the
// opening time.
TEST(ShiftCutoff, Table) {
  struct Case {
    const char* name;
    models::Branch branch;
    Time opened;
    std::optional<Time> want;
  };
  const std::vector<Case> cases = {
      {"closing time alone enables it", branch("", "21:00", false, 15),
       Time::Local(2026, 3, 10, 9, 0), Time::Local(2026, 3, 10, 21, 15)},
      {"auto-close with no closing time", branch("", "", true, 0), Time::Local(2026, 3, 10, 9, 0),
       Time::Local(2026, 3, 10, 22, 30)},
      {"opened after closing: next day", branch("", "22:00", true, 0),
       Time::Local(2026, 3, 10, 23, 0), Time::Local(2026, 3, 11, 22, 30)},
      {"25:00 rolls into the next morning", branch("", "25:00", false, 10),
       Time::Local(2026, 3, 10, 9, 0), Time::Local(2026, 3, 11, 1, 10)},
      {"no colon gives none", branch("", "2100", true, 15), Time::Local(2026, 3, 10, 9, 0),
       std::nullopt},
      {"neither hours nor auto-close", branch("09:00", "", false, 15),
       Time::Local(2026, 3, 10, 9, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Time> got = shiftAutoCloseCutoff(c.opened, &c.branch);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want) << got->JsonText();
    }
  }
  EXPECT_FALSE(shiftAutoCloseCutoff(Time::Local(2026, 3, 10, 9, 0), nullptr));

  // Without a cut-off the tally window ends at the next local midnight.
  models::Shift s;
  s.OpenedAt = Time::Local(2026, 3, 10, 9, 0);
  const models::Branch noColon = branch("", "2100", true, 15);
  // With no cut-off, even two days on, the window stops at the midnight after the opening.
  EXPECT_EQ(shiftWindowEnd(Time::Local(2026, 3, 12, 1, 0), s, &noColon),
            Time::Local(2026, 3, 11, 0, 0));
  // With a cut-off of 21:15, a current time before it ends the window at that time, a later one
  // ends it at 21:15, and a time before the opening ends it at the opening.
  const models::Branch late = branch("", "21:00", false, 15);
  EXPECT_EQ(shiftWindowEnd(Time::Local(2026, 3, 10, 12, 0), s, &late),
            Time::Local(2026, 3, 10, 12, 0));
  EXPECT_EQ(shiftWindowEnd(Time::Local(2026, 3, 11, 12, 0), s, &late),
            Time::Local(2026, 3, 10, 21, 15));
  EXPECT_EQ(shiftWindowEnd(Time::Local(2026, 3, 9, 12, 0), s, &late), s.OpenedAt);
}

// Thirty seconds and a negative span both read 0h 1m, and hours run past 24 rather than rolling
// into days.
TEST(WorkedDuration, Table) {
  const Time start = Time::Local(2026, 3, 10, 9, 0);
  EXPECT_EQ(formatWorkedDuration(start, start.Add(std::chrono::seconds(30))), "0h 1m");
  EXPECT_EQ(formatWorkedDuration(start, start.Add(std::chrono::minutes(7 * 60 + 45))), "7h 45m");
  EXPECT_EQ(formatWorkedDuration(start, start.Add(std::chrono::minutes(26 * 60 + 3))), "26h 3m");
  EXPECT_EQ(formatWorkedDuration(start, start.Add(-std::chrono::hours(1))), "0h 1m");
}

// Each test starts with the config on branch 1, one cashier, and branch 1 open 08:00 to 21:00 with
// auto-close and 15 minutes of grace. An open shift's cut-off is therefore 21:15 the same day.
class ShiftServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    cfg_ = config();
    cashier_ = user("ada");
    models::Branch b = branch("08:00", "21:00", true, 15);
    // This is kept equal to the config's branch so that these hours apply to the shifts the
    // service opens.
    b.ID = cfg_.BranchID;
    create(b);
    service_ = std::make_unique<ShiftService>(cell_, clock_.Ptr());
    // Captures each posting instead of sending it, keeping the shift ID and the amount. The tests
    // read that amount as the shortage or overage. The mutex is needed because one test closes
    // from three threads.
    service_->SetTillPoster([this](const Time&, uint64_t shiftID, const std::string&, double d) {
      std::lock_guard lock(mu_);
      posted_.push_back({shiftID, d});
      return Ok();
    });
  }

  models::User user(const std::string& name) {
    models::User u;
    u.TenantID = 7;
    u.Username = name;
    return create(u);
  }

  // Writes a shift row directly, bypassing OpenShift. No time card is made, the status can start
  // as closed, and several open shifts can exist at once. Each gets a float of 100 and its own
  // cloud UID.
  models::Shift shiftRow(const std::string& terminal, Time opened,
                         const std::string& status = "open") {
    models::Shift s;
    s.TenantID = 7;
    s.BranchID = cfg_.BranchID;
    s.TerminalID = terminal;
    s.UserID = cashier_.ID;
    s.UserName = cashier_.Username;
    s.OpeningFloat = 100;
    s.OpenedAt = opened;
    s.Status = status;
    s.CloudUID = models::NewUUID();
    return create(s);
  }

  // Reads the stored row, so checks see what was saved rather than what a call returned. A missing
  // row fails the test and yields an empty shift.
  models::Shift load(uint64_t id) {
    auto l = lease();
    auto s = db::FindByID<models::Shift>(*l, id);
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : models::Shift{};
  }

  // A completed cash sale rung up by the cashier on this terminal unless another is named, dated
  // at the given time. Its fresh UUID is returned so refunds can point at it.
  std::string cashSale(double total, Time at, const std::string& terminal = "") {
    models::Sale s = sale(models::NewUUID(), total, "cash");
    s.BranchID = cfg_.BranchID;
    s.TerminalID = terminal.empty() ? cfg_.TerminalID : terminal;
    s.Channel = "terminal";
    s.Status = "Completed";
    s.SalesRepID = cashier_.ID;
    s.CreatedAt = at;
    create(s);
    return s.ID;
  }

  // Money handed back in cash for a sale, by whoever took the return.
  void cashRefund(const std::string& saleID, double amount, uint64_t takenBy, Time at,
                  const std::string& terminal = "") {
    // The cash handed back equals the whole refund.
    models::SaleReturn r = refund(saleID, amount, amount, "cash");
    r.ClientUID = models::NewUUID();
    r.SalesRepID = takenBy;
    r.TerminalID = terminal.empty() ? cfg_.TerminalID : terminal;
    r.CreatedAt = at;
    create(r);
  }

  // Returns a copy taken under the lock, while other threads may still post.
  std::vector<std::pair<uint64_t, double>> posted() {
    std::lock_guard lock(mu_);
    return posted_;
  }

  // The clock starts at 09:00 on the 10th, so a shift opened through the service opens at that
  // time.
  ManualClock clock_{Time::Local(2026, 3, 10, 9, 0)};
  models::TenantConfig cfg_;
  models::User cashier_;
  std::unique_ptr<ShiftService> service_;
  std::mutex mu_;
  std::vector<std::pair<uint64_t, double>> posted_;
};

// Drawer trace: the float of 100, plus the 1000 sale at 10:00, less the 400 handed back on this
// till, gives 700 expected. The 08:59 sale comes before the shift, and the other till's sale and
// refund are not this drawer's. Counting 690 leaves -10.
TEST_F(ShiftServiceTest, CloseTalliesTheWindowAndPostsTheShortageOnce) {
  auto opened = service_->OpenShift(cashier_.ID, 100);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  // Opening clocks the cashier in; opening again returns the same shift.
  EXPECT_TRUE(service_->GetActiveTimeCard(cashier_.ID).has_value());
  EXPECT_EQ(service_->OpenShift(cashier_.ID, 999)->ID, opened->ID);

  const std::string big = cashSale(1000, Time::Local(2026, 3, 10, 10, 0));
  cashSale(50, Time::Local(2026, 3, 10, 8, 59));  // before the shift
  const std::string elsewhere = cashSale(70, Time::Local(2026, 3, 10, 11, 0), "another-till");
  // A manager hands money back from this drawer during the cashier's shift: it left the
  // drawer all the same. A refund at another till does not touch this drawer.
  const uint64_t manager = cashier_.ID + 100;
  cashRefund(big, 400, manager, Time::Local(2026, 3, 10, 12, 0));
  cashRefund(elsewhere, 30, manager, Time::Local(2026, 3, 10, 12, 30), "another-till");
  // 17:00 is before the 21:15 cut-off, so the tally window ends at the moment of closing.
  clock_.Set(Time::Local(2026, 3, 10, 17, 0));

  auto closed = service_->CloseShift(opened->ID, 690, "end of day");
  ASSERT_TRUE(closed.ok()) << closed.error().Message();
  EXPECT_EQ(closed->Status, "closed");
  EXPECT_DOUBLE_EQ(closed->ExpectedCash, 700);
  EXPECT_DOUBLE_EQ(closed->ActualCash, 690);
  EXPECT_DOUBLE_EQ(closed->ShortageOverage, -10);
  // Read back from the stored row, not from the returned shift.
  EXPECT_DOUBLE_EQ(load(opened->ID).TotalCashSales, 600) << "the cash taken, less the cash handed back";
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_DOUBLE_EQ(posted()[0].second, -10);

  // A second close of the same shift is refused and posts nothing more.
  auto again = service_->CloseShift(opened->ID, 0, "");
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().Is(errShiftAlreadyClosed));
  EXPECT_EQ(posted().size(), 1u);
  // Closing does not clock the cashier out.
  EXPECT_TRUE(service_->GetActiveTimeCard(cashier_.ID).has_value());

  // Within a kobo nothing is posted.
  auto next = service_->OpenShift(cashier_.ID, 100);
  ASSERT_TRUE(next.ok());
  // ID 0 is accepted while a shift is open. The new shift has no sales, so 100 is expected, and
  // the 0.005 over stays under a kobo.
  ASSERT_TRUE(service_->CloseShift(0, 100.005, "").ok());
  EXPECT_EQ(posted().size(), 1u);
}

// Closing an older, already closed shift on the same terminal fails for that ID rather than
// falling through to the open one.
TEST_F(ShiftServiceTest, CloseNamesOneShiftOnly) {
  const models::Shift old = shiftRow(cfg_.TerminalID, Time::Local(2026, 3, 9, 9, 0), "closed");
  const models::Shift open = shiftRow(cfg_.TerminalID, Time::Local(2026, 3, 10, 9, 0));
  auto refused = service_->CloseShift(old.ID, 100, "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "this shift is already closed");
  EXPECT_EQ(load(open.ID).Status, "open");
  EXPECT_EQ(service_->CloseShift(9999, 0, "").error().Message(), "shift not found");
}

// At 22:00 each shift is past its cut-off, so auto-close may run. Each of eight rounds races two
// cashier closes against one auto-close on a fresh open shift. Exactly one of them closes it, only
// a cashier close posts an amount, and the auto-close reports success whether or not it won.
TEST_F(ShiftServiceTest, CashierAndDaemonClosingAtOnceCloseOnce) {
  clock_.Set(Time::Local(2026, 3, 10, 22, 0));  // past the 21:15 cut-off
  for (int round = 0; round < 8; ++round) {
    const models::Shift s = shiftRow(cfg_.TerminalID, Time::Local(2026, 3, 10, 9, 0));
    // Atomic because both cashier threads may increment it.
    std::atomic<int> cashierWins{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&] {
        if (service_->CloseShift(s.ID, 50, "count").ok()) cashierWins++;
      });
    }
    threads.emplace_back(
        [&] { EXPECT_TRUE(service_->AutoCloseShift(s.ID, "closing_hour_passed").ok()); });
    for (auto& t : threads) t.join();
    const models::Shift after = load(s.ID);
    EXPECT_EQ(after.Status, "closed");
    EXPECT_LE(cashierWins.load(), 1);
    int postings = 0;
    // posted_ keeps the postings of every round, so only those for this round's shift are counted.
    for (const auto& p : posted()) postings += p.first == s.ID ? 1 : 0;
    // An auto-closed shift posts nothing until a manager counts it.
    if (after.IsAutoClosed) {
      EXPECT_EQ(cashierWins.load(), 0);
      EXPECT_EQ(postings, 0);
    } else {
      EXPECT_EQ(cashierWins.load(), 1);
      EXPECT_EQ(postings, 1);
    }
  }
}

// The float of 100 plus the 400 sale gives 500 expected. The 900 sale at 21:30 falls after the
// 21:15 cut-off, so the window ends at the cut-off, not at 08:00 the next day when the close runs.
TEST_F(ShiftServiceTest, AutoCloseThenOneManagerCount) {
  const models::Shift s = shiftRow(cfg_.TerminalID, Time::Local(2026, 3, 10, 9, 0));
  cashSale(400, Time::Local(2026, 3, 10, 12, 0));
  cashSale(900, Time::Local(2026, 3, 10, 21, 30));  // after the cut-off: not this shift's
  clock_.Set(Time::Local(2026, 3, 11, 8, 0));
  ASSERT_TRUE(service_->AutoCloseShift(s.ID, "closing_hour_passed").ok());
  models::Shift closed = load(s.ID);
  EXPECT_TRUE(closed.IsAutoClosed);
  EXPECT_TRUE(closed.NeedsCashReconciliation);
  EXPECT_DOUBLE_EQ(closed.ExpectedCash, 500);
  // With no count yet, actual cash is set to the expected 500, which leaves nothing to post.
  EXPECT_DOUBLE_EQ(closed.ActualCash, 500);
  // The note uses the clock's time at closing and the reason passed in.
  EXPECT_EQ(closed.Notes,
            "System Auto-Closed at 08:00 Mar 11 (Reason: closing_hour_passed). Pending manager "
            "cash count.");
  EXPECT_TRUE(posted().empty());

  // The manager's 480 against 500 gives -20, posted once.
  ASSERT_TRUE(service_->ReconcileAutoClosedShift(s.ID, 480, "drawer short").ok());
  closed = load(s.ID);
  EXPECT_FALSE(closed.NeedsCashReconciliation);
  EXPECT_DOUBLE_EQ(closed.ShortageOverage, -20);
  EXPECT_NE(closed.Notes.find(" | Manager Reconciliation Note: drawer short"), std::string::npos);
  ASSERT_EQ(posted().size(), 1u);

  // Counted already, and a shift the cashier closed, are not counted again.
  Status again = service_->ReconcileAutoClosedShift(s.ID, 400, "");
  EXPECT_TRUE(!again.ok() && again.error().Is(errNoCashCountNeeded));
  // This shift is made closed directly, not auto-closed, so it is refused.
  const models::Shift manual = shiftRow(cfg_.TerminalID, Time::Local(2026, 3, 11, 9, 0), "closed");
  EXPECT_FALSE(service_->ReconcileAutoClosedShift(manual.ID, 400, "").ok());
  EXPECT_EQ(posted().size(), 1u);
}

// The five shifts are this terminal's at 09:00 and 20:00, one with no terminal, one for another
// terminal, and one whose branch does not exist. At 21:16 the 20:00 shift closes too, because its
// cut-off is the same 21:15. The other terminal's shift and the branchless one stay open.
TEST_F(ShiftServiceTest, DaemonClosesOnlyThisTerminalsShiftsPastTheirCutoff) {
  const models::Shift mine = shiftRow(cfg_.TerminalID, Time::Local(2026, 3, 10, 9, 0));
  const models::Shift unowned = shiftRow("", Time::Local(2026, 3, 10, 9, 0));
  const models::Shift theirs = shiftRow("other-terminal", Time::Local(2026, 3, 10, 9, 0));
  const models::Shift fresh = shiftRow(cfg_.TerminalID, Time::Local(2026, 3, 10, 20, 0));
  models::Shift noBranch = shiftRow(cfg_.TerminalID, Time::Local(2026, 3, 10, 9, 0));
  {
    auto l = lease();
    // Writes branch_id straight into the row, so this shift points at a branch that has no row.
    ASSERT_TRUE(db::UpdateColumns(*l, models::Shift::Spec(), db::V(noBranch.ID),
                                  {{"branch_id", db::V(999)}})
                    .ok());
  }
  clock_.Set(Time::Local(2026, 3, 10, 21, 10));
  // Called directly, so only the clock decides which shifts have passed their cut-off.
  service_->checkAndAutoCloseShifts();
  EXPECT_EQ(load(mine.ID).Status, "open");  // 21:15 not yet passed

  clock_.Set(Time::Local(2026, 3, 10, 21, 16));
  service_->checkAndAutoCloseShifts();
  EXPECT_EQ(load(mine.ID).AutoCloseReason, "closing_hour_passed");
  EXPECT_EQ(load(unowned.ID).Status, "closed");
  EXPECT_EQ(load(theirs.ID).Status, "open");
  EXPECT_EQ(load(fresh.ID).Status, "closed");
  EXPECT_EQ(load(noBranch.ID).Status, "open");
}

// Clocking in again an hour later returns the same card. 25 hours after the first clock-in, a new
// card starts and the old one is closed with 25h 0m, as the counts below confirm.
TEST_F(ShiftServiceTest, TimeCards) {
  EXPECT_EQ(service_->ClockOut(cashier_.ID).error().Message(), "no active clock-in found");
  EXPECT_EQ(service_->ClockIn(4242).error().Message(), "user not found");
  auto first = service_->ClockIn(cashier_.ID);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->CloudUID.empty());
  clock_.Advance(std::chrono::hours(1));
  EXPECT_EQ(service_->ClockIn(cashier_.ID)->ID, first->ID);

  clock_.Advance(std::chrono::hours(24));  // 25 hours after the clock-in
  auto second = service_->ClockIn(cashier_.ID);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->ID, first->ID);
  clock_.Advance(std::chrono::seconds(30));
  auto out = service_->ClockOut(cashier_.ID);
  ASSERT_TRUE(out.ok());
  // Thirty seconds on the second card still shows as 0h 1m.
  EXPECT_EQ(out->Duration, "0h 1m");
  EXPECT_EQ(count("SELECT count(*) FROM time_cards WHERE clock_out IS NULL"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM time_cards WHERE duration = '25h 0m'"), 1);

  // A card that arrived twice is listed once, the one with a clock-out kept.
  {
    auto l = lease();
    models::TimeCard dup = *out;
    // A new row ID and cloud UID, with the clock-out removed, make a second copy of the closed
    // card.
    dup.ID = 0;
    dup.CloudUID = models::NewUUID();
    dup.ClockOut.reset();
    ASSERT_TRUE(db::Create(*l, dup).ok());
  }
  // The list holds the first card plus one entry for the duplicated pair. The kept entry is the
  // closed row, listed first here.
  auto logs = service_->GetAttendanceLogs();
  ASSERT_TRUE(logs.ok());
  ASSERT_EQ(logs->size(), 2u);
  EXPECT_EQ((*logs)[0].ID, out->ID);
}

}  // namespace
}  // namespace zentrel::services
