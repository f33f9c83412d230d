// Refunds, exchanges and voids against a real database file: the money rules, the stock and
// records each leaves, the all-or-nothing exchange, and two tills returning the last unit of
// a line at once.
#include "services/refunds.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/money.h"
#include "service_fixture.h"
#include "services/pos_service.h"

namespace zentrel::services {
namespace {

using testing::ManualClock;

// SetUp writes the tenant configuration and a sales rep before any sale is made. The POSService
// holds only the clock and is handed db_ on each call; the race test calls it from two threads at
// once.
class RefundsTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first so the database exists before config() and create() write to it.
    ServiceTest::SetUp();
    config();
    models::User rep;
    rep.Username = "tunde";
    rep_ = create(rep);
    pos_ = std::make_unique<POSService>(clock_.Ptr());
  }

  // Completes a sale through the service as rep_ and returns its id. On failure it records the
  // error and returns an empty id, so later lookups fail as test failures instead of crashing.
  std::string sell(const std::vector<SaleItemInput>& lines, double discount = 0,
                   const std::string& tender = "cash") {
    auto id = pos_->CompleteSale(db_, rep_.ID, std::nullopt, lines, discount, tender);
    EXPECT_TRUE(id.ok()) << id.error().Message();
    return id.ok() ? *id : "";
  }

  models::Sale loadSale(const std::string& id) {
    auto l = lease();
    // Preloading Items lets tests index sale.Items to name the line being returned.
    auto s = db::Query<models::Sale>(*l).Where("id = ?", {db::V(id)}).Preload("Items").First();
    EXPECT_TRUE(s.ok()) << id;
    return s.ok() ? *s : models::Sale{};
  }

  std::vector<models::SaleReturn> returnsOf(const std::string& saleID) {
    auto l = lease();
    // Ordering by id puts the oldest return first, so back() is the latest return and at(0) the
    // first.
    auto r = db::Query<models::SaleReturn>(*l)
                 .Where("sale_id = ?", {db::V(saleID)})
                 .Order("id")
                 .Preload("Items")
                 .Preload("ReplacementItems")
                 .All();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<models::SaleReturn>{};
  }

  ProcessPartialRefundInput refundOf(const std::string& saleID,
                                     std::vector<PartialReturnItemInput> items) {
    // Every refund uses rep_, the same reason and cash as its tender; only the sale and its lines
    // vary.
    ProcessPartialRefundInput in;
    in.SaleID = saleID;
    in.SalesRepID = rep_.ID;
    in.Reason = "changed mind";
    in.PaymentMethod = "cash";
    in.Items = std::move(items);
    return in;
  }

  // A sale row as another terminal or an older version stored it.
  std::string storedSale(const std::string& method, double total, double paid,
                         const models::ProductVariant& v, int quantity) {
    // The sale is written straight to the table, bypassing CompleteSale, so tests can set payment
    // words and an AmountPaid that a sale made through the service would not hold. Its one line is
    // priced total / quantity, for example 3000 / 3 = 1000.
    models::Sale s;
    s.ID = models::NewUUID();
    s.Status = "Completed";
    s.PaymentMethod = method;
    s.Subtotal = s.TotalAmount = total;
    s.AmountPaid = paid;
    s.CreatedAt = clock_.Now();
    create(s);
    models::SaleItem line;
    line.SaleID = s.ID;
    line.VariantID = v.ID;
    line.ProductName = "Kettle";
    line.Quantity = quantity;
    line.Price = line.BasePrice = total / quantity;
    create(line);
    return s.ID;
  }

  // Every sale and return in these tests is stamped with this fixed time, which never moves.
  ManualClock clock_{Time::Local(2026, 3, 2, 10, 10)};
  models::User rep_;
  std::unique_ptr<POSService> pos_;
};

// The worked examples: each return in turn credits a value and hands back some money.
TEST_F(RefundsTest, WorkedExamplesCreditAndPayBack) {
  auto kettle = variant("Kettle", "Standard", 1000, 50);
  struct Step {
    int line;  // index into the sale's lines
    int quantity;
    double credited;
    double cash;
    const char* status;
  };
  // The first case sells three lines of 1000 with 100 off and 7.5% VAT: (3000 - 100) × 1.075 =
  // 3117.50. Each line's share is 3117.50 / 3 = 1039.1666…, so the first two returns credit
  // 1039.17 and the last takes the remainder, 3117.50 - 2078.34 = 1039.16.
  const struct {
    const char* name;
    double vat;
    double discount;
    int lines;                     // lines of one unit at 1000 (CompleteSale)
    const char* method = nullptr;  // else a stored sale of 3 units
    double total = 0, paid = 0;
    std::vector<Step> steps;
  } cases[] = {
      {"three lines with discount and VAT: the last takes the rounding",
       7.5,
       100,
       3,
       nullptr,
       0,
       0,
       {{0, 1, 1039.17, 1039.17, "Partially Refunded"},
        {1, 1, 1039.17, 1039.17, "Partially Refunded"},
        {2, 1, 1039.16, 1039.16, "Refunded"}}},
      {"credit sale of 3000 with 1000 paid gives back at most 1000",
       0,
       0,
       0,
       "credit",
       3000,
       1000,
       {{0, 3, 3000, 1000, "Refunded"}}},
      {"credit sale: money back stops at what was paid",
       0,
       0,
       0,
       "account",
       3000,
       1000,
       {{0, 2, 2000, 666.67, "Partially Refunded"}, {0, 1, 1000, 333.33, "Refunded"}}},
      {"cash sale stored without an amount paid counts as fully paid",
       0,
       0,
       0,
       "cash",
       3000,
       0,
       {{0, 3, 3000, 3000, "Refunded"}}},
      // Older versions stored these words as paid in full though nothing was taken.
      {"credit word stored as paid in full hands back no money",
       0,
       0,
       0,
       "credit",
       3000,
       3000,
       {{0, 3, 3000, 0, "Refunded"}}},
      {"account prefix in the method with its part payment",
       0,
       0,
       0,
       "Account:{\"paid\":600,\"tender\":\"cash\"}",
       3000,
       3000,
       {{0, 3, 3000, 600, "Refunded"}}},
      {"on-account sale with nothing paid hands back no money",
       0,
       0,
       0,
       "on_account",
       3000,
       0,
       {{0, 3, 3000, 0, "Refunded"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rate is set for every case, but only the first case builds its totals from it; the
    // stored sales carry fixed totals.
    exec("UPDATE tenant_configs SET vat_rate = " + std::to_string(c.vat));
    std::string saleID;
    if (c.method == nullptr) {
      std::vector<SaleItemInput> lines;
      for (int i = 0; i < c.lines; ++i) {
        // The case name keeps each round's products apart from the products of earlier rounds.
        auto v = variant("Item" + std::to_string(i) + c.name, "Standard", 1000, 10);
        lines.push_back({v.ProductID, v.ID, 1, 1000});
      }
      saleID = sell(lines, c.discount);
      // Only the CompleteSale case reaches here, and its total must be the 3117.50 worked out
      // above.
      EXPECT_DOUBLE_EQ(loadSale(saleID).TotalAmount, 3117.50);
    } else {
      saleID = storedSale(c.method, c.total, c.paid, kettle, 3);
    }
    const models::Sale sale = loadSale(saleID);
    double credits = 0;
    // Money back is the credited value scaled by the share of the sale that was paid. On a 3000
    // account sale with 1000 paid, returning 2 units credits 2000 and hands back 2000 × 1000 /
    // 3000 = 666.67; the last unit hands back the remaining 333.33, so the cash never exceeds the
    // 1000 taken. A paid figure inside an Account: method outranks the stored AmountPaid, giving
    // 600 back, not 3000.
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      auto credited = pos_->ProcessPartialRefund(
          db_, refundOf(saleID, {{sale.Items[static_cast<size_t>(s.line)].ID, s.quantity, ""}}));
      ASSERT_TRUE(credited.ok()) << credited.error().Message();
      EXPECT_DOUBLE_EQ(*credited, s.credited) << "step " << i;
      const auto returns = returnsOf(saleID);
      ASSERT_EQ(returns.size(), i + 1);
      EXPECT_DOUBLE_EQ(returns.back().TotalRefund, s.credited) << "step " << i;
      EXPECT_DOUBLE_EQ(returns.back().CashRefunded, s.cash) << "step " << i;
      EXPECT_EQ(loadSale(saleID).Status, s.status) << "step " << i;
      credits += s.credited;
    }
    // Summing the credits and rounding to kobo must give back the sale total exactly, which the
    // last line's remainder makes true.
    if (c.method == nullptr) {
      EXPECT_DOUBLE_EQ(RoundKobo(credits), 3117.50);
    }
  }
}

TEST_F(RefundsTest, ReturnsRestockOrWriteOffAndRefuseWhatIsNotThere) {
  auto tracked = variant("Kettle", "Standard", 1000, 10);
  auto untracked = variant("Service", "Standard", 500, 0, /*tracks=*/false);
  const std::string id =
      sell({{tracked.ProductID, tracked.ID, 3, 1000}, {untracked.ProductID, untracked.ID, 1, 500}});
  const models::Sale sale = loadSale(id);
  // Selling 3 of the 10 tracked kettles leaves 7; the untracked service has no stock to reduce.
  EXPECT_EQ(reload(tracked).Quantity, 7);

  // One restocked, one damaged (written off, stock unchanged), the untracked line damaged
  // (nothing to write off).
  auto done = pos_->ProcessPartialRefund(db_, refundOf(id, {{sale.Items[0].ID, 1, "restock"},
                                                            {sale.Items[0].ID, 1, "damaged"},
                                                            {sale.Items[1].ID, 1, "damaged"},
                                                            {sale.Items[0].ID, 0, ""}}));
  // The credit is 1000 + 1000 + 500 = 2500. Only the restocked kettle goes back on the shelf, from
  // 7 to 8. The damaged kettle is written off as one damaged record at its unit price, the damaged
  // service leaves no record, and the zero-quantity line is dropped, leaving three return items.
  ASSERT_TRUE(done.ok()) << done.error().Message();
  EXPECT_DOUBLE_EQ(*done, 2500);
  EXPECT_EQ(reload(tracked).Quantity, 8);
  EXPECT_EQ(count("SELECT count(*) FROM damaged_inventories WHERE variant_id = " +
                  std::to_string(tracked.ID) + " AND quantity = 1 AND unit_price = 1000"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM damaged_inventories"), 1);
  const auto ret = returnsOf(id).at(0);
  ASSERT_EQ(ret.Items.size(), 3u);
  EXPECT_EQ(ret.Items[0].Disposition, "restock");
  EXPECT_EQ(ret.Items[1].Disposition, "damaged");

  // Failures change nothing.
  const struct {
    std::vector<PartialReturnItemInput> items;
    std::string error;
  } refused[] = {
      {{{sale.Items[0].ID, 2, ""}}, "cannot return 2 of Kettle (only 1 remaining)"},
      {{{sale.Items[0].ID, 1, ""}, {sale.Items[0].ID, 1, ""}},
       "cannot return 1 of Kettle (only 0 remaining)"},
      {{{999, 1, ""}}, "sale item ID 999 not found in sale"},
      {{{sale.Items[0].ID, 0, ""}}, "no items selected for return"},
  };
  // Two of the three kettles are now returned, so one is left. Asking for 2 fails, and two lines
  // of 1 fail on the second line, because lines in one request add up against the same remaining
  // count.
  for (const auto& r : refused) {
    auto got = pos_->ProcessPartialRefund(db_, refundOf(id, r.items));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), r.error);
  }
  // The refusals wrote nothing: there is still one return, two units returned on the line, and
  // stock at 8.
  EXPECT_EQ(returnsOf(id).size(), 1u);
  EXPECT_EQ(loadSale(id).Items[0].ReturnedQuantity, 2);
  EXPECT_EQ(reload(tracked).Quantity, 8);

  auto missing = pos_->ProcessPartialRefund(db_, refundOf("nope", {{1, 1, ""}}));
  EXPECT_EQ(missing.error().Message(), "sale transaction not found");

  // The whole refund takes what is left, restocked, in the sale's own tender, credited to
  // the user who processed it.
  ASSERT_TRUE(pos_->RefundSale(db_, id, "faulty", "uid-1", 42, 43).ok());
  // RefundSale returned the one kettle left, since the service was already returned in full. It
  // credited 1000 and restocked the kettle to 9, the return carries the given client uid, rep 42
  // and approver 43, and the sale becomes Refunded.
  const auto all = returnsOf(id);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].ClientUID, "uid-1");
  EXPECT_EQ(all[1].SalesRepID, 42u);
  EXPECT_EQ(all[1].ApprovedByID, 43u);
  EXPECT_EQ(all[1].PaymentMethod, "cash");
  EXPECT_DOUBLE_EQ(all[1].TotalRefund, 1000);
  EXPECT_EQ(reload(tracked).Quantity, 9);
  EXPECT_EQ(loadSale(id).Status, "Refunded");
  // A second whole refund and a partial refund on the now fully refunded sale are both refused,
  // each with its own message.
  EXPECT_EQ(pos_->RefundSale(db_, id, "again", "", 42, 0).error().Message(),
            "sale has already been fully refunded");
  EXPECT_EQ(
      pos_->ProcessPartialRefund(db_, refundOf(id, {{sale.Items[0].ID, 1, ""}})).error().Message(),
      "this sale has already been fully refunded");
}

// Two tills return the last unit of one line at the same moment: one return wins, the other
// finds nothing left, and the line is never returned twice.
TEST_F(RefundsTest, TwoRefundsRacingForTheLastUnitCannotBothPass) {
  // Each round sells one kettle and lets two threads return it, so stock goes from 100 to 99 and
  // back to 100. After eight rounds it must be exactly 100, which a double restock would exceed.
  auto kettle = variant("Kettle", "Standard", 1000, 100);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const std::string id = sell({{kettle.ProductID, kettle.ID, 1, 1000}});
    const uint64_t line = loadSale(id).Items[0].ID;
    // The latch holds both threads until each has built its input, then releases them together so
    // their refunds overlap as closely as possible.
    std::latch start(2);
    // Each thread writes only its own slot, and the joins make those writes visible before they
    // are read.
    Result<double> results[2] = {0.0, 0.0};
    std::vector<std::thread> tills;
    for (int t = 0; t < 2; ++t) {
      tills.emplace_back([&, t] {
        auto input = refundOf(id, {{line, 1, "restock"}});
        start.arrive_and_wait();
        results[t] = pos_->ProcessPartialRefund(db_, input);
      });
    }
    for (auto& t : tills) t.join();
    const int won = results[0].ok() + results[1].ok();
    EXPECT_EQ(won, 1);
    for (const auto& r : results) {
      if (!r.ok()) {
        // Either refusal is accepted, since the loser may meet the winner's committed return at
        // either of the two checks.
        EXPECT_TRUE(r.error().Message() == "cannot return 1 of Kettle (only 0 remaining)" ||
                    r.error().Message() == "this sale has already been fully refunded")
            << r.error().Message();
      }
    }
    EXPECT_EQ(returnsOf(id).size(), 1u);
    EXPECT_EQ(loadSale(id).Items[0].ReturnedQuantity, 1);
  }
  EXPECT_EQ(reload(kettle).Quantity, 100);
}

// The worked exchange: a 2000 line (a 300 upsell over its 1700 catalogue price) swapped for
// a 1500 variant of the same product gives back 200, not 500.
TEST_F(RefundsTest, ExchangeKeepsTheUpsellAndHandsBackNoMoneyThroughItsReturn) {
  // Jacket Large lists at 1700 and Small at 1500, both under one product, while Scarf is another
  // product at 2500. Each case sells one Large at 2000.
  auto large = variant("Jacket", "Large", 1700, 5);
  models::ProductVariant small;
  small.ProductID = large.ProductID;
  small.Name = "Small";
  small.SKU = "Jacket-Small";
  small.Price = 1500;
  small.CostPrice = 700;
  small.Quantity = 4;
  small.TrackInventory = true;
  small.IsAvailable = true;
  small = create(small);
  auto other = variant("Scarf", "Red", 2500, 3);

  // A swap within the same product credits the returned line at its catalogue price, so due is
  // 1500 - 1700 = -200 and the 300 upsell stays. A swap to another product credits the 2000 paid,
  // so due is 2500 - 2000 = 500.
  const struct {
    const char* name;
    uint64_t replacement;
    double due;
    double credited;
  } cases[] = {
      {"same product, cheaper: the upsell is kept", small.ID, -200, 1700},
      {"another product, dearer: the customer pays", other.ID, 500, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = sell({{large.ProductID, large.ID, 1, 2000}});
    const int before = reload(c.replacement).Quantity;
    ProcessItemExchangeInput in;
    in.SaleID = id;
    in.SalesRepID = rep_.ID;
    in.Reason = "wrong size";
    in.PaymentMethod = "cash";
    in.ReturnedItems = {{loadSale(id).Items[0].ID, 1, "restock"}};
    in.ReplacementVariantID = c.replacement;
    in.ReplacementQuantity = 1;
    // A negative answer is money owed to the customer, and a positive one is money the customer
    // pays.
    auto due = pos_->ProcessItemExchange(db_, in);
    ASSERT_TRUE(due.ok()) << due.error().Message();
    EXPECT_DOUBLE_EQ(*due, c.due);

    const auto ret = returnsOf(id).at(0);
    EXPECT_DOUBLE_EQ(ret.TotalRefund, c.credited);
    // The return itself hands back no cash; the money moves through the exchange sale instead.
    EXPECT_DOUBLE_EQ(ret.CashRefunded, 0);
    EXPECT_EQ(ret.Reason, "wrong size (Item Exchange Swap)");
    ASSERT_EQ(ret.ReplacementItems.size(), 1u);
    EXPECT_EQ(ret.ReplacementItems[0].VariantID, c.replacement);
    EXPECT_EQ(loadSale(id).Status, "Exchanged");
    EXPECT_EQ(reload(c.replacement).Quantity, before - 1);

    auto l = lease();
    // Exchange sales have ids starting with EXC-. Taking the newest rowid first picks this round's
    // exchange sale, whose id ends with the return's client uid.
    auto exc = db::Query<models::Sale>(*l)
                   .Where("id LIKE 'EXC-%'")
                   .Order("rowid DESC")
                   .Preload("Items")
                   .First();
    ASSERT_TRUE(exc.ok());
    EXPECT_EQ(exc->ID, "EXC-" + ret.ClientUID);
    // The exchange sale records the difference as both its total and its amount paid, the credit
    // as its discount, and the rep's username.
    EXPECT_DOUBLE_EQ(exc->TotalAmount, c.due);
    EXPECT_DOUBLE_EQ(exc->Discount, c.credited);
    EXPECT_DOUBLE_EQ(exc->AmountPaid, c.due);
    EXPECT_EQ(exc->SalesRepName, "tunde");
    ASSERT_EQ(exc->Items.size(), 1u);
    EXPECT_EQ(exc->Items[0].VariantID, c.replacement);
  }
}

// A sale discounted to nothing took nothing: its goods come back on the shelf and credit
// nothing, and no money goes back.
TEST_F(RefundsTest, SaleDiscountedToNothingCreditsNothing) {
  // A 1000 discount on a 1000 line makes the total 0. The kettle goes from 10 to 9 at the sale and
  // back to 10 on the return, with nothing credited and nothing paid out.
  auto kettle = variant("Kettle", "Standard", 1000, 10);
  const std::string id = sell({{kettle.ProductID, kettle.ID, 1, 1000}}, 1000);
  ASSERT_DOUBLE_EQ(loadSale(id).TotalAmount, 0);
  ASSERT_TRUE(pos_->RefundSale(db_, id, "gift returned", "uid-free", rep_.ID, 0).ok());
  const auto ret = returnsOf(id).at(0);
  EXPECT_DOUBLE_EQ(ret.TotalRefund, 0);
  EXPECT_DOUBLE_EQ(ret.CashRefunded, 0);
  EXPECT_EQ(reload(kettle).Quantity, 10);
}

// Exchanges credit what the customer paid, sell the replacements with their own VAT, take
// the difference like a sale, and hand money back only as far as the sale took money.
TEST_F(RefundsTest, ExchangeMoneyFollowsWhatTheSaleTook) {
  exec("UPDATE tenant_configs SET vat_rate = 7.5");
  auto kettle = variant("Kettle", "Standard", 1000, 20);
  auto mug = variant("Mug", "Standard", 500, 20);
  auto oven = variant("Oven", "Standard", 7000, 5);
  models::Customer kemi;
  kemi.Name = "Kemi";
  kemi.Phone = "08030000000";
  kemi = create(kemi);

  // In the first case, (1000 - 500) × 1.075 = 537.50 is credited. The oven carries its own VAT of
  // 7000 × 0.075 = 525, so the exchange sale totals 7000 + 525 - 537.50 = 6987.50, all paid in
  // cash.
  const struct {
    const char* name;
    int units;                         // kettles sold at 1000
    double discount;
    const char* saleTender;
    std::optional<uint64_t> customer;
    int returned;                      // kettles brought back
    const models::ProductVariant* to;  // one of these goes out
    const char* tender;                // the exchange's tender
    double answer;                     // money: + the customer pays, - the customer gets
    double credited, excVAT, excTotal, excPaid;
    const char* excMethod;
  } cases[] = {
      {"discounted line for a dearer item: credited at 537.50, the oven carries its own VAT", 1,
       500, "cash", std::nullopt, 1, &oven, "cash", 6987.50, 537.50, 525, 6987.50, 6987.50,
       "cash"},
      {"credit sale 2150 with 500 paid, both kettles for a mug: 375 back, the rest off the "
       "balance",
       2, 0, R"(account:{"paid":500,"tender":"cash"})", kemi.ID, 2, &mug, "cash", -375, 2150,
       37.50, -1612.50, -375, "account"},
      {"credit sale with nothing paid: nothing back", 2, 0, "account", kemi.ID, 2, &mug, "cash", 0,
       2150, 37.50, -1612.50, 0, "account"},
      {"difference put on the customer's account", 1, 0, "cash", kemi.ID, 1, &oven, "account", 0,
       1075, 525, 6450, 0, "account"},
      {"cash sale downgraded: the whole difference back", 1, 0, "card", std::nullopt, 1, &mug,
       "card", -537.50, 1075, 37.50, -537.50, -537.50, "card"},
  };
  // In the credit sale, two kettles make 2150 with 500 paid. A mug with VAT is 537.50, so the
  // exchange totals 537.50 - 2150 = -1612.50. Cash back is that credit scaled by what was paid,
  // 1612.50 × 500 / 2150 = 375. With nothing paid, nothing goes back. An oven on account after a
  // 1075 cash sale totals 7525 - 1075 = 6450 with 0 paid. A card sale swapped down to a mug
  // returns the full 537.50.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sold = pos_->CompleteSale(db_, rep_.ID, c.customer,
                                   {{kettle.ProductID, kettle.ID, c.units, 1000}}, c.discount,
                                   c.saleTender);
    ASSERT_TRUE(sold.ok()) << sold.error().Message();
    ProcessItemExchangeInput in;
    in.SaleID = *sold;
    in.SalesRepID = rep_.ID;
    in.Reason = "swap";
    in.PaymentMethod = c.tender;
    in.ReturnedItems = {{loadSale(*sold).Items[0].ID, c.returned, "restock"}};
    in.ReplacementVariantID = c.to->ID;
    in.ReplacementQuantity = 1;
    auto answer = pos_->ProcessItemExchange(db_, in);
    ASSERT_TRUE(answer.ok()) << answer.error().Message();
    EXPECT_DOUBLE_EQ(*answer, c.answer);
    const auto ret = returnsOf(*sold).at(0);
    EXPECT_DOUBLE_EQ(ret.TotalRefund, c.credited);
    EXPECT_DOUBLE_EQ(ret.CashRefunded, 0);
    const models::Sale exc = loadSale("EXC-" + ret.ClientUID);
    EXPECT_DOUBLE_EQ(exc.VAT, c.excVAT);
    EXPECT_DOUBLE_EQ(exc.TotalAmount, c.excTotal);
    EXPECT_DOUBLE_EQ(exc.AmountPaid, c.excPaid);
    EXPECT_EQ(exc.PaymentMethod, c.excMethod);
    // In every case the exchange sale adds up like any sale: subtotal minus discount plus VAT,
    // rounded to kobo, equals its total.
    EXPECT_DOUBLE_EQ(RoundKobo(exc.Subtotal - exc.Discount + exc.VAT), exc.TotalAmount);
  }
}

// The difference of an exchange is taken like a sale's payment: a credit tender needs a
// customer who passes the credit checks, unknown words are refused, and a cash sale's
// credit cannot go on a balance. A refusal leaves nothing behind.
TEST_F(RefundsTest, ExchangeTendersAreCheckedLikeASale) {
  // No VAT is set here, so swapping the 1000 kettle for the 7000 oven leaves 6000 for the customer
  // to pay, while the mug leaves the customer owed 500. Each tender below is refused for one of
  // those two directions.
  auto kettle = variant("Kettle", "Standard", 1000, 20);
  auto mug = variant("Mug", "Standard", 500, 20);
  auto oven = variant("Oven", "Standard", 7000, 5);
  models::Customer silent;
  silent.Name = "Chi";
  silent = create(silent);
  const struct {
    const char* name;
    std::optional<uint64_t> customer;
    const models::ProductVariant* to;
    const char* tender;
    const char* error;
  } cases[] = {
      {"account with no customer on the sale", std::nullopt, &oven, "account",
       "cannot process 'on account' credit sale without a registered customer attached"},
      {"credit word for a customer without contact", silent.ID, &oven, "credit",
       "cannot process credit sale: customer must have a valid phone number or email address on "
       "file"},
      {"unknown word", std::nullopt, &oven, "voucher",
       "unknown payment method \"voucher\" — use cash, card, transfer, online, split or account"},
      {"split that does not cover the difference", std::nullopt, &oven,
       R"(split:{"cash":100,"card":100})",
       "the split amounts add up to 200.00, not the total of 6000.00"},
      {"a cash sale's credit on a balance", std::nullopt, &mug, "account",
       "only a credit sale's balance can take an exchange's credit"},
      {"money back in an unknown word", std::nullopt, &mug, "voucher",
       "money handed back in an exchange goes out in cash, card, transfer or online, not "
       "\"voucher\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sold =
        pos_->CompleteSale(db_, rep_.ID, c.customer, {{kettle.ProductID, kettle.ID, 1, 1000}}, 0,
                           "cash");
    ASSERT_TRUE(sold.ok()) << sold.error().Message();
    // Stock is read before the exchange so the check afterwards can show that the refusal took
    // nothing off the shelf.
    const int before = reload(*c.to).Quantity;
    ProcessItemExchangeInput in;
    in.SaleID = *sold;
    in.SalesRepID = rep_.ID;
    in.Reason = "swap";
    in.PaymentMethod = c.tender;
    in.ReturnedItems = {{loadSale(*sold).Items[0].ID, 1, "restock"}};
    in.ReplacementVariantID = c.to->ID;
    in.ReplacementQuantity = 1;
    auto answer = pos_->ProcessItemExchange(db_, in);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().Message(), c.error);
    // A refused exchange leaves no return, keeps the sale Completed and takes no stock, and after
    // the loop no EXC- sale exists at all.
    EXPECT_TRUE(returnsOf(*sold).empty());
    EXPECT_EQ(loadSale(*sold).Status, "Completed");
    EXPECT_EQ(reload(*c.to).Quantity, before);
  }
  EXPECT_EQ(count("SELECT count(*) FROM sales WHERE id LIKE 'EXC-%'"), 0);
}

// The refund and the exchange are one: when a replacement cannot be taken off the shelf,
// the goods are not taken back either.
TEST_F(RefundsTest, ExchangeThatCannotTakeItsReplacementLeavesNothingBehind) {
  // One of 5 kettles is sold, leaving 4 on the shelf, and the toaster has its last unit. Every
  // case must fail with the kettle still at 4 and the line unreturned, which shows the refund half
  // of the exchange is rolled back along with its replacements.
  auto kettle = variant("Kettle", "Standard", 1000, 5);
  auto lastOne = variant("Toaster", "Standard", 800, 1);
  const std::string id = sell({{kettle.ProductID, kettle.ID, 1, 1000}});
  const uint64_t line = loadSale(id).Items[0].ID;

  const struct {
    const char* name;
    std::vector<ReplacementItemInput> replacements;
    std::string error;
  } cases[] = {
      // Each line alone fits, together they take two of one: the second decrement finds too
      // little and the whole exchange, refund included, rolls back.
      {"two lines of the last unit",
       {{lastOne.ID, 1}, {lastOne.ID, 1}},
       "insufficient stock for Toaster-Standard (only 0 available)"},
      {"more than on hand",
       {{lastOne.ID, 2}},
       "insufficient stock for Toaster-Standard (only 1 available)"},
      {"no quantity", {{lastOne.ID, 0}}, "replacement quantity must be at least 1"},
      {"unknown variant", {{999, 1}}, "replacement variant #999 not found"},
      {"none at all", {}, "at least one replacement item must be selected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessItemExchangeInput in;
    in.SaleID = id;
    in.SalesRepID = rep_.ID;
    in.PaymentMethod = "cash";
    in.ReturnedItems = {{line, 1, "restock"}};
    // These cases pass a list of replacement lines instead of the single ReplacementVariantID that
    // the other exchange tests use.
    in.ReplacementItems = c.replacements;
    auto due = pos_->ProcessItemExchange(db_, in);
    ASSERT_FALSE(due.ok());
    EXPECT_EQ(due.error().Message(), c.error);
    EXPECT_TRUE(returnsOf(id).empty());
    const models::Sale sale = loadSale(id);
    EXPECT_EQ(sale.Status, "Completed");
    EXPECT_EQ(sale.Items[0].ReturnedQuantity, 0);
    EXPECT_EQ(reload(kettle).Quantity, 4);
    EXPECT_EQ(reload(lastOne).Quantity, 1);
    EXPECT_EQ(count("SELECT count(*) FROM sales WHERE id LIKE 'EXC-%'"), 0);
  }
}

TEST_F(RefundsTest, VoidPutsBackWhatWasNotReturnedAndRefusesSettledSales) {
  auto kettle = variant("Kettle", "Standard", 1000, 10);
  auto service = variant("Delivery", "Standard", 300, 0, /*tracks=*/false);
  // Selling 2 kettles and 1 untracked delivery takes the kettle from 10 to 8.
  const std::string id =
      sell({{kettle.ProductID, kettle.ID, 2, 1000}, {service.ProductID, service.ID, 1, 300}});
  EXPECT_EQ(reload(kettle).Quantity, 8);

  // A reason of only spaces counts as no reason, and the next call's reason is stored trimmed.
  EXPECT_EQ(pos_->VoidSale(db_, id, "ada", "  ").error().Message(),
            "a reason is required to void a sale");
  ASSERT_TRUE(pos_->VoidSale(db_, id, "ada", " rung up twice ").ok());
  const models::Sale voided = loadSale(id);
  EXPECT_EQ(voided.Status, "Voided");
  EXPECT_EQ(voided.VoidedBy, "ada");
  EXPECT_EQ(voided.VoidReason, "rung up twice");
  ASSERT_TRUE(voided.VoidedAt.has_value());
  // The voided row is left unsynced with SyncVersion 1. Both kettles go back, returning stock to
  // 10, while the untracked line stays at 0.
  EXPECT_FALSE(voided.SyncedAt.has_value());
  EXPECT_EQ(voided.SyncVersion, 1);
  EXPECT_EQ(reload(kettle).Quantity, 10);
  EXPECT_EQ(reload(service).Quantity, 0);

  // A voided sale cannot be voided again or refunded, and an unknown id yields a message that
  // starts with "sale not found: ".
  EXPECT_EQ(pos_->VoidSale(db_, id, "ada", "again").error().Message(),
            "this sale has already been voided");
  EXPECT_EQ(pos_->ProcessPartialRefund(db_, refundOf(id, {{voided.Items[0].ID, 1, ""}}))
                .error()
                .Message(),
            "this sale was voided — its stock has already gone back, so there is nothing to "
            "refund");
  EXPECT_TRUE(
      pos_->VoidSale(db_, "nope", "ada", "x").error().Message().starts_with("sale not found: "));

  // A sale with any partial refund cannot be voided. The refund's empty disposition restocks the
  // kettle, so stock ends at 10 - 2 + 1 = 9.
  const std::string partly = sell({{kettle.ProductID, kettle.ID, 2, 1000}});
  ASSERT_TRUE(
      pos_->ProcessPartialRefund(db_, refundOf(partly, {{loadSale(partly).Items[0].ID, 1, ""}}))
          .ok());
  EXPECT_EQ(pos_->VoidSale(db_, partly, "ada", "oops").error().Message(),
            "this sale was already partially refunded — its stock has been settled, so it "
            "cannot be voided");
  EXPECT_EQ(reload(kettle).Quantity, 9);
}

}  // namespace
}  // namespace zentrel::services
