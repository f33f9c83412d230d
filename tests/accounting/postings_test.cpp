// Automatic postings of trading events: the worked sale, refund, exchange, void and till
// examples; the reconciliation passes and the daily summary; and the posting lock under
// racing bookings.
#include "accounting/postings.h"

#include <gtest/gtest.h>

#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

#include "accounting/reconcile.h"
#include "ledger_fixture.h"
#include "logger/logger.h"
#include "logger/logger_testing.h"

namespace zentrel::accounting {
namespace {

using testing::ItemSpec;
using testing::LedgerTest;
using testing::ReplacementSpec;
using testing::ReturnItemSpec;
using testing::Sale;
using testing::SaleSpec;
using Lines = std::vector<std::string>;

// The worked examples: 2 items at 537.50 including VAT (total 1,075.00, VAT 75.00), unit
// cost 300.00 each.
const std::vector<ItemSpec> kTwoItems = {{2, 537.5, 300}};

// Case and surrounding spaces are ignored, and only the part before a colon counts. credit,
// account and on_account go to 1200. Empty, unknown and split tenders go to 1095, so ":cash"
// (empty before its colon) does too, while "cash:" is cash.
TEST(TenderTest, SettlementAccountsOfTenderWords) {
  struct {
    const char* tender;
    const char* code;
  } cases[] = {
      {"cash", "1030"},   {" CASH ", "1030"},       {"card", "1060"},       {"Card:Visa ", "1060"},
      {"pos", "1060"},    {"bank", "1060"},         {"online", "1060"},     {"transfer", "1060"},
      {"credit", "1200"}, {"account", "1200"},      {"on_account", "1200"}, {"split", "1095"},
      {"", "1095"},       {"mobile money", "1095"}, {":cash", "1095"},      {"cash:", "1030"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settlementCodeFor(c.tender), c.code) << "tender \"" << c.tender << "\"";
  }
  // "Split" is matched regardless of case.
  EXPECT_TRUE(isSplitTender("Split"));
  EXPECT_FALSE(isSplitTender("cash"));
}

// Each case is booked, checked line by line, then booked again to show that the second booking
// finds the entry and adds none. Cash settles to 1030, card and online to 1060, and the VAT part
// of a total is credited to 2300.
TEST_F(LedgerTest, SaleBookingsOfEveryTender) {
  struct {
    const char* name;
    SaleSpec sale;
    Lines want;
    const char* description;
  } cases[] = {
      {"cash",
       Sale("s-cash", 1075, "cash").Vat(75).Items(kTwoItems),
       {"D 1030 1075.00", "C 4200 1000.00", "C 2300 75.00", "D 5020 600.00", "C 1520 600.00"},
       "POS sale"},
      {"card",
       Sale("s-card", 1075, "card").Vat(75).Items(kTwoItems).Customer("Ada"),
       {"D 1060 1075.00", "C 4200 1000.00", "C 2300 75.00", "D 5020 600.00", "C 1520 600.00"},
       "POS sale to Ada"},
      {"card with brand and trailing space",
       Sale("s-visa", 100, "Card:Visa "),
       {"D 1060 100.00", "C 4200 100.00"},
       nullptr},
      {"tender the table does not know",
       Sale("s-momo", 100, "mobile money"),
       {"D 1095 100.00", "C 4200 100.00"},
       nullptr},
      {"split with remainder",
       Sale("s-split", 1000, "split").Breakdown(R"({"cash": 500, "card": 400})"),
       {"D 1030 500.00", "D 1060 400.00", "D 1095 100.00", "C 4200 1000.00"},
       nullptr},
      {"split whose breakdown is not JSON",
       Sale("s-split-bad", 1000, "split").Breakdown("cash=500"),
       {"D 1095 1000.00", "C 4200 1000.00"},
       nullptr},
      {"on account, nothing paid",
       Sale("s-acct", 1075, "account").Vat(75).Paid(0).Items(kTwoItems),
       {"D 1200 1075.00", "C 4200 1000.00", "C 2300 75.00", "D 5020 600.00", "C 1520 600.00"},
       nullptr},
      {"part payment in cash",
       Sale("s-part", 1075, "account")
           .Vat(75)
           .Breakdown(R"({"paid": 300, "tender": "cash"})")
           .Paid(300)
           .Items(kTwoItems),
       {"C 4200 1000.00", "D 1030 300.00", "D 1200 775.00", "C 2300 75.00", "D 5020 600.00",
        "C 1520 600.00"},
       "POS sale (part payment)"},
      // The tally counts it as cash, and so do the books.
      {"part payment without a tender",
       Sale("s-part-none", 1075, "account").Vat(75).Breakdown(R"({"paid": 300})").Paid(300),
       {"C 4200 1000.00", "D 1030 300.00", "D 1200 775.00", "C 2300 75.00"},
       nullptr},
      // Older rows: stored as paid in full, though nothing (or only the breakdown's part)
      // was taken.
      {"credit word", Sale("s-credit", 500, "credit"), {"D 1200 500.00", "C 4200 500.00"}, nullptr},
      {"account with its breakdown in the method",
       Sale("s-embedded", 1000, R"(Account:{"paid":400,"tender":"card"})"),
       {"C 4200 1000.00", "D 1060 400.00", "D 1200 600.00"},
       "POS sale (part payment)"},
      {"online settles to the bank", Sale("s-online", 100, "online"),
       {"D 1060 100.00", "C 4200 100.00"}, nullptr},
      // Paid in full at the till: nothing is owed, so nothing goes to receivables.
      {"on account, paid in full by card",
       Sale("s-full", 1075, "account")
           .Vat(75)
           .Breakdown(R"({"paid": 1075, "tender": "card"})")
           .Paid(1075)
           .Items(kTwoItems),
       {"C 4200 1000.00", "D 1060 1075.00", "C 2300 75.00", "D 5020 600.00", "C 1520 600.00"},
       "POS sale"},
      // A sale of nothing is still booked, so the passes do not find it unbooked for ever.
      {"sale of nothing", Sale("s-zero", 0, "cash"), {"= 1030 0.00", "= 4200 0.00"}, nullptr},
  };
  // Worked for kTwoItems: 1075 including 75 VAT gives 1000 of revenue on 4200, and 2 x 300 of cost
  // moves 600 from 1520 to 5020. A split debits each listed tender and the rest, 1000 - 500 - 400
  // = 100, to 1095. The part payment debits 300 cash and 1075 - 300 = 775 to 1200. A sale of zero
  // still gets an entry, with lines of 0.00.
  for (auto& c : cases) {
    // This local time falls on the previous UTC day, and the entry must still carry the local day
    // checked below.
    c.sale.created = Time::Local(2019, 6, 14, 0, 30);  // 23:30 UTC the day before
    addSale(c.sale);
    Status s = postSaleToLedger(database(), c.sale.id);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().Message();
    auto booked = entries("POS-" + c.sale.id);
    ASSERT_EQ(booked.size(), 1u) << c.name;
    EXPECT_EQ(LedgerTest::lineTexts(booked[0]), c.want) << c.name;
    EXPECT_EQ(DocDate(booked[0].TransactionDate), "2019-06-14") << c.name;
    // Every case lands on branch 2, and none of the specs here sets a branch.
    EXPECT_EQ(booked[0].BranchID, 2u) << c.name;
    if (c.description != nullptr) {
      EXPECT_EQ(booked[0].Description, c.description) << c.name;
    }
    // Booking again finds the entry and books nothing.
    ASSERT_TRUE(postSaleToLedger(database(), c.sale.id).ok()) << c.name;
    EXPECT_EQ(entries("POS-" + c.sale.id).size(), 1u) << c.name;
  }
  // A missing sale id returns the load error with the id in it.
  Status missing = postSaleToLedger(database(), "no-such-sale");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "load sale no-such-sale: record not found");
}

// Without 2300 the 75 of VAT has nowhere to go. Debits of 1075 then face credits of only 1000, and
// the entry is refused instead of booked short.
TEST_F(LedgerTest, MissingVATAccountUnbalancesTheSale) {
  ASSERT_TRUE(withConn([&](db::Connection& c) {
                return c.Exec("DELETE FROM accounts WHERE code = '2300'");
              }).ok());
  addSale(Sale("no-vat", 1075, "cash").Vat(75));
  Status s = postSaleToLedger(database(), "no-vat");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(),
            "unbalanced entry: total debits (1075.00) do not equal total credits (1000.00)");
  // Once 1030 is also set to type H, the error names that account as a structural row that cannot
  // be posted to.
  ASSERT_TRUE(withConn([&](db::Connection& c) {
                return c.Exec("UPDATE accounts SET account_type = 'H' WHERE code = '1030'");
              }).ok());
  Status structural = postSaleToLedger(database(), "no-vat");
  ASSERT_FALSE(structural.ok());
  EXPECT_EQ(structural.error().Message(),
            "account 1030 (Cash Draws) is a structural row of type \"H\" and cannot be posted to");
}

// Each case books a 1075 card sale of two items, then a return or exchange against it. The main
// entry is RETURN- or EXCHANGE- plus the return's UID, with -WO for damaged write-offs and -COGS
// for an exchange's cost difference.
TEST_F(LedgerTest, RefundsAndExchanges) {
  struct {
    const char* name;
    double totalRefund;
    std::string method;
    std::vector<ReturnItemSpec> items;
    std::vector<ReplacementSpec> replacements;
    std::map<std::string, Lines> want;  // by reference suffix after the uid ("" is the main entry)
  } cases[] = {
      {"refund with a damaged item",
       1075,
       "cash",
       {{0, 1, "restock"}, {0, 1, " Damaged "}},
       {},
       {{"-WO", {"D 5635 300.00", "C 5020 300.00"}},
        {"",
         {"D 4200 1000.00", "D 2300 75.00", "C 1030 1075.00", "D 1520 300.00", "C 5020 300.00"}}}},
      {"exchange, customer pays the difference",
       537.5,
       "cash",
       {{0, 1, "restock"}},
       {{1, 806.25, 450}},
       {{"-COGS", {"D 5020 150.00", "C 1520 150.00"}},
        {"", {"D 1030 268.75", "C 4200 250.00", "C 2300 18.75"}}}},
      {"exchange, customer gets money back",
       537.5,
       "",  // the sale's tender
       {{0, 1, "restock"}},
       {{1, 300, 200}},
       {{"-COGS", {"D 1520 100.00", "C 5020 100.00"}},
        {"", {"D 4200 220.93", "D 2300 16.57", "C 1060 237.50"}}}},
      // Nothing credited (a sale discounted to nothing), yet the kettle is back on the shelf.
      {"refund of nothing puts the goods back at cost",
       0,
       "cash",
       {{0, 1, "restock"}},
       {},
       {{"", {"D 1520 300.00", "C 5020 300.00"}}}},
      {"exchange of equal value and cost",
       537.5,
       "cash",
       {{0, 1, "restock"}},
       {{1, 537.5, 300}},
       {}},
  };
  // Worked, first case: both units are refunded, so 1000 net plus 75 VAT goes back out of cash.
  // The restocked unit returns to 1520 at 300, and the " Damaged " one is written off to 5635 in
  // -WO. The zero refund still restocks its unit at 300.
  int n = 0;
  for (const auto& c : cases) {
    const std::string sale = Format("sale-%d", ++n);
    // Every case's sale was paid by card, so the case with no refund method pays back through
    // 1060.
    addSale(Sale(sale, 1075, "card").Vat(75).Items(kTwoItems));
    const std::string uid = Format("ret-%d", n);
    // Exchanges settle only the difference. Paying in: 806.25 - 537.50 = 268.75, which is 250 net
    // and 18.75 VAT, with 450 - 300 = 150 more cost. Paying out: 537.50 - 300 = 237.50, which is
    // 220.93 net and 16.57 VAT at 7.5%, with 300 - 200 = 100 of cost back in stock.
    addReturn(uid, sale, c.totalRefund, c.method, c.items, c.replacements);
    Status s = postReturnToLedger(database(), uid);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().Message();
    const std::string base = (c.replacements.empty() ? "RETURN-" : "EXCHANGE-") + uid;
    // Every suffix is checked for every case, so an entry the case does not expect also fails. The
    // equal-value exchange expects none at all.
    for (const char* suffix : {"", "-WO", "-COGS"}) {
      auto it = c.want.find(suffix);
      EXPECT_EQ(linesOf(base + suffix), it == c.want.end() ? Lines{} : it->second)
          << c.name << " " << base << suffix;
    }
    ASSERT_TRUE(postReturnToLedger(database(), uid).ok()) << c.name;
    // At most one main entry exists after the second call, and the equal-value exchange books
    // none.
    EXPECT_LE(entries(base).size(), 1u) << c.name;
  }
  Status missing = postReturnToLedger(database(), "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "load return nope: record not found");
  // A return whose sale is missing fails with an error naming both the sale and the return.
  addReturn("orphan", "gone-sale", 10, "cash", {});
  Status orphan = postReturnToLedger(database(), "orphan");
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().Message(), "load sale gone-sale for return orphan: record not found");
}

// An exchange made now has its own sale, "EXC-" and the return's UID: the returned goods'
// revenue and VAT come back at what was credited, the replacements are booked with their own
// VAT, and the difference settles as that sale was paid.
TEST_F(LedgerTest, ExchangesSettleThroughTheirOwnSale) {
  struct {
    const char* name;
    SaleSpec sale;
    double credited;
    int returned;
    double excSubtotal, excVAT, excTotal, excPaid;
    std::string excMethod, excBreakdown;
    ReplacementSpec replacement;
    Lines want, cogs;
  } cases[] = {
      {"a discounted 537.50 line upgraded to a 7000 oven",
       Sale("x-disc", 537.5, "cash").Vat(37.5).Items({{1, 1000, 300}}),
       537.5,
       1,
       7000,
       525,
       6987.5,
       6987.5,
       "cash",
       "",
       {1, 7000, 4000},
       {"C 4200 6500.00", "C 2300 487.50", "D 1030 6987.50"},
       {"D 5020 3700.00", "C 1520 3700.00"}},
      {"a credit sale of 2150 with 500 paid, both items for a 500 mug",
       Sale("x-credit", 2150, "account")
           .Vat(150)
           .Breakdown(R"({"paid":500,"tender":"cash"})")
           .Paid(500)
           .Items({{2, 1000, 300}}),
       2150,
       2,
       500,
       37.5,
       -1612.5,
       -375,
       "account",
       R"({"paid":-375,"tender":"cash"})",
       {1, 500, 200},
       {"D 4200 1500.00", "D 2300 112.50", "C 1030 375.00", "C 1200 1237.50"},
       {"D 1520 400.00", "C 5020 400.00"}},
  };
  // First case: 7000 + 525 - 537.50 = 6987.50 is paid in cash. Revenue is 7000 less the 500 net
  // credited, 6500, and VAT is 525 - 37.50 = 487.50. Cost of 4000 - 300 = 3700 leaves stock.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    addSale(c.sale);
    // Second case: 2000 net and 150 VAT come back for a 500 mug with 37.50 VAT, so revenue falls
    // 1500 and VAT 112.50. The 1612.50 owed back settles as the credit sale was paid: 375 in cash
    // and 1237.50 off 1200. 600 - 200 = 400 of cost returns to stock.
    ASSERT_TRUE(postSaleToLedger(database(), c.sale.id).ok());
    const std::string uid = "ret-" + c.sale.id;
    addReturn(uid, c.sale.id, c.credited, "cash", {{0, c.returned, "restock"}}, {c.replacement});
    // The exchange's own sale is written straight to the table. credited goes in as its Discount,
    // and its total is subtotal less credited plus VAT.
    models::Sale exc;
    exc.ID = "EXC-" + uid;
    exc.Subtotal = c.excSubtotal;
    exc.Discount = c.credited;
    exc.VAT = c.excVAT;
    exc.TotalAmount = c.excTotal;
    exc.AmountPaid = c.excPaid;
    exc.PaymentMethod = c.excMethod;
    exc.PaymentBreakdown = c.excBreakdown;
    exc.Status = "Completed";
    exc.CreatedAt = Time::Now();
    ASSERT_TRUE(withConn([&](db::Connection& conn) { return db::Create(conn, exc); }).ok());
    Status s = postReturnToLedger(database(), uid);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    EXPECT_EQ(linesOf("EXCHANGE-" + uid), c.want);
    EXPECT_EQ(linesOf("EXCHANGE-" + uid + "-COGS"), c.cogs);
  }
}

// Differences within tolerance post nothing. Larger ones are booked between 1030 and 5630 under
// TILL-SHORTAGE- or TILL-OVERAGE- plus the shift number, with the cashier and shift in the
// description.
TEST_F(LedgerTest, TillDiscrepancies) {
  struct {
    const char* name;
    uint64_t shift;
    double difference;
    const char* reference;  // null: nothing posted
    Lines want;
    const char* description;
  } cases[] = {
      {"a kobo short is within tolerance", 4, -0.01, nullptr, {}, nullptr},
      {"two kobo short",
       5,
       -0.02,
       "TILL-SHORTAGE-5",
       {"D 5630 0.02", "C 1030 0.02"},
       "Till cash shortage for Ada (shift #5)"},
      {"over",
       6,
       12.5,
       "TILL-OVERAGE-6",
       {"D 1030 12.50", "C 5630 12.50"},
       "Till cash overage for Ada (shift #6)"},
      {"float noise of a kobo", 7, 99.99 - 100.00, nullptr, {}, nullptr},
  };
  // One kobo short and 99.99 - 100.00 (a kobo carrying floating-point error) both post nothing.
  // Two kobo short is booked, so only a single kobo counts as no difference.
  for (const auto& c : cases) {
    // Counting every entry before and after shows that nothing was written under any reference.
    const int64_t before = count("SELECT count(*) FROM journal_entries");
    Status s =
        ledger().PostTillDiscrepancy(Time::Local(2019, 6, 1, 18), c.shift, "Ada", c.difference);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().Message();
    if (c.reference == nullptr) {
      EXPECT_EQ(count("SELECT count(*) FROM journal_entries"), before) << c.name;
      continue;
    }
    auto e = entries(c.reference);
    ASSERT_EQ(e.size(), 1u) << c.name;
    EXPECT_EQ(LedgerTest::lineTexts(e[0]), c.want) << c.name;
    EXPECT_EQ(e[0].Description, c.description) << c.name;
    EXPECT_EQ(DocDate(e[0].TransactionDate), "2019-06-01") << c.name;
  }
}

// Booking a reference twice keeps one entry. Amounts round to the kobo (12.345 to 12.35), and
// anything that rounds to zero (0 or 0.001) books nothing. A swap of -40 moves 40 into 1520 from
// 5020.
TEST_F(LedgerTest, WriteOffsAndSwapsAreBookedOnce) {
  ASSERT_TRUE(ledger().PostStockWriteOff(Time::Now(), "WO-1", "broken", 12.345).ok());
  ASSERT_TRUE(ledger().PostStockWriteOff(Time::Now(), "WO-1", "broken", 12.345).ok());
  ASSERT_TRUE(ledger().PostStockWriteOff(Time::Now(), "WO-2", "nothing", 0).ok());
  ASSERT_TRUE(ledger().PostStockSwap(Time::Now(), "SW-1", "up", -40).ok());
  ASSERT_TRUE(ledger().PostStockSwap(Time::Now(), "SW-2", "none", 0.001).ok());
  EXPECT_EQ(entries("WO-1").size(), 1u);
  EXPECT_EQ(linesOf("WO-1"), (Lines{"D 5635 12.35", "C 5020 12.35"}));
  EXPECT_TRUE(entries("WO-2").empty());
  EXPECT_EQ(linesOf("SW-1"), (Lines{"D 1520 40.00", "C 5020 40.00"}));
  EXPECT_TRUE(entries("SW-2").empty());
}

// A void books VOID- plus the sale id with every line of the sale's entry on the other side. The
// split case gives back each tender and the 100 on 1095, and the part payment gives back 300 of
// cash and 775 of receivable.
TEST_F(LedgerTest, VoidsMirrorTheSaleBooking) {
  struct {
    const char* name;
    SaleSpec sale;
    bool bookFirst;
    Lines want;  // of "VOID-<id>"; empty: nothing booked
  } cases[] = {
      {"cash sale",
       Sale("v-cash", 1075, "cash").Vat(75).Items(kTwoItems),
       true,
       {"D 4200 1000.00", "D 2300 75.00", "C 1030 1075.00", "D 1520 600.00", "C 5020 600.00"}},
      {"split sale takes back each tender",
       Sale("v-split", 1000, "split").Breakdown(R"({"cash": 500, "card": 400})"),
       true,
       {"D 4200 1000.00", "C 1030 500.00", "C 1060 400.00", "C 1095 100.00"}},
      {"part payment takes back the deposit and the receivable",
       Sale("v-part", 1075, "account")
           .Vat(75)
           .Breakdown(R"({"paid": 300, "tender": "cash"})")
           .Paid(300),
       true,
       {"D 4200 1000.00", "D 2300 75.00", "C 1030 300.00", "C 1200 775.00"}},
      {"sale never booked", Sale("v-unbooked", 50, "cash"), false, {}},
  };
  for (auto& c : cases) {
    c.sale.created = Time::Local(2019, 7, 2, 15);
    addSale(c.sale);
    if (c.bookFirst) {
      ASSERT_TRUE(postSaleToLedger(database(), c.sale.id).ok()) << c.name;
    }
    Status s = postSaleVoidToLedger(database(), c.sale.id, "rung up twice");
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().Message();
    EXPECT_EQ(linesOf("VOID-" + c.sale.id), c.want) << c.name;
    ASSERT_TRUE(postSaleVoidToLedger(database(), c.sale.id, "again").ok()) << c.name;
    // A second void adds nothing. A sale that was never booked gets no void entry at all.
    EXPECT_EQ(entries("VOID-" + c.sale.id).size(), c.want.empty() ? 0u : 1u) << c.name;
    if (!c.want.empty()) {
      auto e = entries("VOID-" + c.sale.id);
      EXPECT_EQ(e[0].Description, "Voided sale: rung up twice") << c.name;
      EXPECT_EQ(DocDate(e[0].TransactionDate), "2019-07-02") << c.name;
    }
  }
  // After each booked sale and its void every account is back where it started.
  ASSERT_TRUE(ledger().RecalculateBalances().ok());
  for (const auto& [id, balance] : recomputedBalances()) {
    EXPECT_NEAR(balance, 0, 1e-9) << "account " << id;
  }
}

// The sale's period is locked after it was booked, and its void is then dated today rather than on
// the sale's day.
TEST_F(LedgerTest, VoidOfASaleInALockedPeriodIsDatedNow) {
  const uint64_t july = addPeriod("July 2019", 2019, 7, 1, 2019, 7, 31, "open");
  addSale(Sale("late-void", 20, "cash").At(Time::Local(2019, 7, 9, 10)));
  ASSERT_TRUE(postSaleToLedger(database(), "late-void").ok());
  ASSERT_TRUE(withConn([&](db::Connection& c) {
                return c.Run("UPDATE fiscal_periods SET status = 'locked' WHERE id = ?",
                             {db::V(july)});
              }).ok());
  Status voided = postSaleVoidToLedger(database(), "late-void", "found later");
  ASSERT_TRUE(voided.ok()) << voided.error().Message();
  auto e = entries("VOID-late-void");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(DocDate(e[0].TransactionDate), DocDate(Time::Now()));
}

// A void that wins the posting lock before the sale's own booking finds nothing to
// reverse; the booking that follows must then not book the voided sale either.
TEST_F(LedgerTest, SaleVoidedBeforeItsBookingStaysUnbooked) {
  // The sale row is already Voided before either call runs, as if the void had won the lock.
  // Neither call books anything.
  addSale(Sale("raced", 200, "cash").Status("Voided"));
  ASSERT_TRUE(postSaleVoidToLedger(database(), "raced", "wrong customer").ok());
  ASSERT_TRUE(postSaleToLedger(database(), "raced").ok());
  EXPECT_TRUE(entries("POS-raced").empty());
  EXPECT_TRUE(entries("VOID-raced").empty());
}

// An online sale with no terminal and branch 9 is booked under the branch on the sale, with the
// same UID on every booking, so the second booking finds the first.
TEST_F(LedgerTest, OnlineSalesAreSharedEntriesOfTheirBranch) {
  auto online = addSale(Sale("0c2b5e7a-online", 215, "online")
                            .Vat(15)
                            .Items({{1, 215, 120}})
                            .Channel("web_portal")
                            .Terminal("")
                            .Branch(9));
  // The sale is reloaded with its items so the cost lines can be booked from them.
  auto sale = withConn([&](db::Connection& c) {
    return db::Query<models::Sale>(c).Where("id = ?", {db::V(online)}).Preload("Items").First();
  });
  ASSERT_TRUE(sale.ok());
  ASSERT_TRUE(postCloudSaleToLedger(database(), *sale).ok());
  ASSERT_TRUE(postCloudSaleToLedger(database(), *sale).ok());
  auto e = entries("POS-" + online);
  ASSERT_EQ(e.size(), 1u);
  // The UID is a fixed value for this reference. The online pass test below checks the same rule
  // through Ledger::SharedEntryUID.
  EXPECT_EQ(e[0].UID, "2c56ac05-9c98-56ef-bac2-1e6cc503cdf6");
  EXPECT_EQ(e[0].BranchID, 9u);
  EXPECT_EQ(LedgerTest::lineTexts(e[0]), (Lines{"D 1060 215.00", "C 4200 200.00", "C 2300 15.00",
                                                "D 5020 120.00", "C 1520 120.00"}));
}

// The pass books this terminal's unbooked sales and counts what it found, booked and failed. A
// failed sale stays unbooked and is found again by the next pass.
TEST_F(LedgerTest, SalePassBooksWhatWasMissedAndLogsFailures) {
  // APPDATA is saved and pointed at a temp directory named by process id. Logger output therefore
  // lands there, and the old value is restored afterwards.
  const char* appData = std::getenv("APPDATA");
  std::optional<std::string> oldAppData =
      appData ? std::optional<std::string>(appData) : std::nullopt;
  const std::string logDir = (std::filesystem::temp_directory_path() /
                              ("zentrel-ledger-log-" + std::to_string(::getpid())))
                                 .string();
  ::setenv("APPDATA", logDir.c_str(), 1);
  // Init comes after the setenv, so it sees the temporary APPDATA.
  ASSERT_TRUE(logger::Init("ZentrelLedgerTest").ok());

  const Time now = Time::Now();
  addSale(Sale("mine", 10, "cash"));
  addSale(Sale("refunded", 10, "cash").Status("Refunded"));
  addSale(Sale("by-card", 10, "card"));
  addSale(Sale("theirs", 10, "cash").Terminal("term-B"));
  addSale(Sale("old", 10, "cash").At(now.Add(-std::chrono::hours(24 * 31))));
  addSale(Sale("EXC-1", 10, "cash"));
  addSale(Sale("voided", 10, "cash").Status("Voided"));
  addSale(Sale("booked", 10, "cash"));
  // Made at this till before it was set up: no terminal on the row.
  addSale(Sale("before-setup", 10, "cash").Terminal(""));
  // An online sale without a terminal is the online pass's, not this one's.
  addSale(Sale("web", 10, "cash").Terminal("").Channel("web_portal"));
  ASSERT_TRUE(postSaleToLedger(database(), "booked").ok());
  // The card account cannot take postings for now.
  ASSERT_TRUE(withConn([&](db::Connection& c) {
                return c.Exec("UPDATE accounts SET account_type = 'S' WHERE code = '1060'");
              }).ok());

  // Found: mine, refunded, by-card and before-setup. Skipped: theirs (term-B), old (31 days back),
  // EXC-1, voided, booked (already has an entry) and web. by-card fails on 1060, giving 4 found, 3
  // booked and 1 failed.
  PassResult first = reconcileSalePostings(database(), now);
  EXPECT_EQ(first.found, 4);
  EXPECT_EQ(first.booked, 3);
  EXPECT_EQ(first.failed, 1);
  for (const char* id : {"mine", "refunded", "before-setup"}) {
    EXPECT_EQ(entries(std::string("POS-") + id).size(), 1u) << id;
  }
  for (const char* id : {"by-card", "theirs", "old", "EXC-1", "voided", "web"}) {
    EXPECT_TRUE(entries(std::string("POS-") + id).empty()) << id;
  }
  bool logged = false;
  // Scans up to 100 log lines for the failure message, with a what field naming the reconciliation
  // pass and an error field naming 1060.
  for (const auto& line : logger::ReadLogEntries(logger::LogFilePath(), 100)) {
    if (line.msg != "accounting posting failed") continue;
    auto what = line.fields.find("what");
    auto error = line.fields.find("error");
    if (what != line.fields.end() && what->second == "a sale (reconciliation)" &&
        error != line.fields.end() && error->second.find("account 1060") != std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged) << "the failed booking is logged with what and error";
  // The logger is reset before the directory it wrote to is removed.
  logger::resetForTest();
  if (oldAppData)
    ::setenv("APPDATA", oldAppData->c_str(), 1);
  else
    ::unsetenv("APPDATA");
  std::filesystem::remove_all(logDir);

  // With 1060 postable again, the next pass finds only by-card and books it, and a third pass
  // finds nothing.
  ASSERT_TRUE(withConn([&](db::Connection& c) {
                return c.Exec("UPDATE accounts SET account_type = 'A' WHERE code = '1060'");
              }).ok());
  PassResult second = reconcileSalePostings(database(), now);
  EXPECT_EQ(second.found, 1);
  EXPECT_EQ(second.booked, 1);
  EXPECT_EQ(reconcileSalePostings(database(), now).found, 0);
}

// Returns of this terminal are booked once settled. fresh, 20 seconds old, is left for a later
// pass, and elsewhere belongs to term-B.
TEST_F(LedgerTest, ReturnPassBooksSettledReturnsOfThisTerminal) {
  const Time now = Time::Now();
  addSale(Sale("r-sale", 1075, "cash").Vat(75).Items(kTwoItems));
  ASSERT_TRUE(postSaleToLedger(database(), "r-sale").ok());
  addReturn("settled", "r-sale", 537.5, "cash", {{0, 1, "restock"}}, {},
            now.Add(-std::chrono::minutes(5)));
  addReturn("fresh", "r-sale", 537.5, "cash", {{0, 1, "restock"}}, {},
            now.Add(-std::chrono::seconds(20)));
  addReturn("elsewhere", "r-sale", 537.5, "cash", {{0, 1, "restock"}}, {},
            now.Add(-std::chrono::minutes(5)), "term-B");
  addReturn("nothing-due", "r-sale", 0, "cash", {{0, 1, "restock"}}, {},
            now.Add(-std::chrono::minutes(5)));

  PassResult first = reconcileReturnPostings(database(), now);
  EXPECT_EQ(first.found, 2);  // settled, and nothing-due (its goods back at cost only)
  EXPECT_EQ(first.failed, 0);
  // Half of the two-item sale: 537.50 = 500 net + 37.50 VAT goes back out of cash, and one unit is
  // restocked at 300.
  EXPECT_EQ(linesOf("RETURN-settled"), (Lines{"D 4200 500.00", "D 2300 37.50", "C 1030 537.50",
                                              "D 1520 300.00", "C 5020 300.00"}));
  EXPECT_EQ(linesOf("RETURN-nothing-due"), (Lines{"D 1520 300.00", "C 5020 300.00"}));
  EXPECT_TRUE(entries("RETURN-fresh").empty());
  EXPECT_TRUE(entries("RETURN-elsewhere").empty());
  EXPECT_EQ(reconcileReturnPostings(database(), now).found, 0);
}

// The online pass books channel sales from any terminal, including a sale with no terminal. It
// skips the voided one, even with its lower-case status, and the till sale.
TEST_F(LedgerTest, OnlineSalePassBooksEveryTerminalsOnlineSales) {
  const Time now = Time::Now();
  addSale(Sale("web-a", 30, "online").Channel("web_portal").Terminal("term-Z").Branch(9));
  addSale(Sale("shop-b", 40, "card").Channel("storefront").Terminal("").Branch(0));
  addSale(Sale("web-void", 50, "card").Status("voided").Channel("web_portal"));
  addSale(Sale("till", 60, "cash"));
  PassResult r = reconcileCloudSalePostings(database(), now);
  EXPECT_EQ(r.found, 2);
  EXPECT_EQ(r.booked, 2);
  auto a = entries("POS-web-a");
  ASSERT_EQ(a.size(), 1u);
  // Online entries take the shared UID derived from their reference.
  EXPECT_EQ(a[0].UID, Ledger::SharedEntryUID("POS-web-a"));
  EXPECT_EQ(a[0].BranchID, 9u);
  auto b = entries("POS-shop-b");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].BranchID, 2u);  // no branch on the sale: the terminal's
  EXPECT_TRUE(entries("POS-web-void").empty());
  EXPECT_TRUE(entries("POS-till").empty());
  EXPECT_EQ(reconcileCloudSalePostings(database(), now).found, 0);
}

// The summary covers one local day as at noon. It counts this terminal's sales of that day,
// including sales with no terminal, and reports them as posted, already posted, still settling or
// failed, with a reason for each failure.
TEST_F(LedgerTest, DailySummaryBooksTheDaysUnbookedSales) {
  const Time noon = Time::Local(2019, 5, 13, 12);
  auto at = [](int h, int m, int s = 0) { return Time::Local(2019, 5, 13, h, m, s); };
  addSale(Sale("d-booked", 10, "cash").At(at(9, 0)));
  ASSERT_TRUE(postSaleToLedger(database(), "d-booked").ok());
  addSale(Sale("d-cash", 20, "cash").At(at(10, 0)));
  addSale(Sale("d-unassigned", 30, "card").At(at(10, 30)).Terminal(""));
  addSale(Sale("d-part", 100, "account")
              .Breakdown(R"({"paid": 40, "tender": "cash"})")
              .Paid(40)
              .At(at(11, 0)));
  addSale(Sale("d-settling", 40, "cash").At(at(11, 59, 30)));
  addSale(Sale("d-failing", 50, "transfer").At(at(11, 0)));
  addSale(Sale("d-voided", 60, "cash").At(at(11, 0)).Status("Voided"));
  addSale(Sale("d-theirs", 70, "cash").At(at(11, 0)).Terminal("term-B"));
  addSale(Sale("EXC-d", 80, "cash").At(at(11, 0)));
  addSale(Sale("d-online", 90, "online").At(at(11, 0)).Channel("web_portal"));
  addSale(Sale("d-yesterday", 99, "cash").At(Time::Local(2019, 5, 12, 23, 59)));
  ASSERT_TRUE(withConn([&](db::Connection& c) {
                return c.Exec("UPDATE accounts SET account_type = 'T' WHERE code = '1060'");
              }).ok());

  auto summary = PostDailySalesSummary(database(), "2019-05-13", noon);
  ASSERT_TRUE(summary.ok()) << summary.error().Message();
  const nlohmann::json& s = *summary;
  EXPECT_EQ(s["date"].get<std::string>(), "2019-05-13");
  // Found: d-booked, d-cash, d-unassigned, d-part, d-settling and d-failing. Excluded: d-voided,
  // d-theirs, EXC-d, d-online and d-yesterday. d-settling, 30 seconds before noon, is still
  // settling.
  EXPECT_EQ(s["sales_found"].get<int>(), 6);
  EXPECT_EQ(s["posted"].get<int>(), 2);
  EXPECT_EQ(s["already_posted"].get<int>(), 1);
  EXPECT_EQ(s["still_settling"].get<int>(), 1);
  // d-unassigned (card) and d-failing (transfer) both need 1060, which is now type T, so both
  // fail. d-cash and d-part are posted.
  EXPECT_EQ(s["failed"].get<int>(), 2);
  EXPECT_EQ(s["failure_details"].size(), 2u);
  // Each detail is the sale id followed by the booking error.
  EXPECT_EQ(s["failure_details"][0].get<std::string>(),
            "d-unassigned: account 1060 (Chequing Bank Account) is a structural row of type \"T\" "
            "and cannot be "
            "posted to");
  // The part payment is booked as sale completion books it.
  EXPECT_EQ(linesOf("POS-d-part"), (Lines{"C 4200 100.00", "D 1030 40.00", "D 1200 60.00"}));
  EXPECT_EQ(linesOf("POS-d-cash"), (Lines{"D 1030 20.00", "C 4200 20.00"}));

  // A day not in YYYY-MM-DD form is refused, and so is a day with no sales.
  struct {
    const char* day;
    const char* want;
  } refusals[] = {
      {"13/05/2019", "\"13/05/2019\" is not a valid date (expected YYYY-MM-DD)"},
      {"2019-05-20", "no sales recorded for this date"},
  };
  for (const auto& r : refusals) {
    auto refused = PostDailySalesSummary(database(), r.day, noon);
    ASSERT_FALSE(refused.ok()) << r.day;
    EXPECT_EQ(refused.error().Message(), r.want) << r.day;
  }
}

// Bookings of every kind race for the same sales; each sale must end with exactly one
// "POS-" entry. Run many rounds so that the interleavings vary.
TEST_F(LedgerTest, RacingBookingsLeaveOneEntryPerSale) {
  const Time now = Time::Now();
  // The sales are dated five minutes back, so the pass and the summary find them past settling.
  const Time made = now.Add(-std::chrono::minutes(5));
  constexpr int kRounds = 12;
  constexpr int kSales = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> ids;
    for (int i = 0; i < kSales; ++i) {
      // Even sales are cash. Odd ones are split 5 cash and 4 card, with the rest of each total
      // going to 1095.
      ids.push_back(
          addSale(Sale(Format("race-%d-%d", round, i), 10.0 + i, i % 2 == 0 ? "cash" : "split")
                      .Vat(0.5)
                      .Breakdown(i % 2 == 0 ? "" : R"({"cash": 5, "card": 4})")
                      .At(made)));
    }
    // The latch holds all four threads until each has arrived, so they start booking together.
    std::latch start(4);
    std::vector<std::string> failures;
    std::mutex failuresMu;
    // Failures from any thread are gathered under the mutex, one message for each failed call.
    auto note = [&](const Status& s) {
      if (s.ok()) return;
      std::lock_guard lock(failuresMu);
      failures.push_back(s.error().Message());
    };
    std::thread completion([&] {
      start.arrive_and_wait();
      for (const auto& id : ids) note(postSaleToLedger(database(), id));
    });
    std::thread backwards([&] {
      start.arrive_and_wait();
      // This thread walks the ids in reverse, so it meets the forward thread partway through the
      // list.
      for (auto it = ids.rbegin(); it != ids.rend(); ++it) note(postSaleToLedger(database(), *it));
    });
    std::thread pass([&] {
      start.arrive_and_wait();
      PassResult r = reconcileSalePostings(database(), now);
      if (r.failed != 0) note(Status(Error("the sale pass failed")));
    });
    std::thread summary([&] {
      start.arrive_and_wait();
      // The summary is run for the day the sales were made, as at now.
      auto s = PostDailySalesSummary(database(), DocDate(made), now);
      note(s.ok() ? Ok() : Status(s.error()));
    });
    completion.join();
    backwards.join();
    pass.join();
    summary.join();
    EXPECT_TRUE(failures.empty()) << "round " << round << ": " << failures.front();
  }
  // Exactly one POS- entry per sale over all rounds: 12 x 8 = 96.
  EXPECT_EQ(count("SELECT count(*) FROM journal_entries WHERE reference LIKE 'POS-race-%'"),
            kRounds * kSales);
  // No reference appears on more than one entry.
  EXPECT_EQ(count("SELECT count(*) FROM (SELECT reference FROM journal_entries GROUP BY reference "
                  "HAVING count(*) > 1)"),
            0);
  // The balance refreshes raced too; each cached balance still matches the journal.
  auto chart = ledger().ChartAccounts();
  ASSERT_TRUE(chart.ok());
  auto recomputed = recomputedBalances();
  for (const auto& a : *chart) {
    EXPECT_NEAR(a.CurrentBalance, recomputed[a.ID], 1e-6) << a.Code;
  }
}

}  // namespace
}  // namespace zentrel::accounting
