// The analytics and the refund audit on a real database: returns netted out of sales, sold rows
// kept apart by variant, the hour profile and the day trend in local time, customers' spend and
// inactivity, and the audit's flags for cash paid out, swaps and self-approval.
#include "services/analytics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/staff.h"
#include "services/service_fixture.h"

namespace zentrel::services {
namespace {

using testing::ServiceTest;

// The limit cases show the rule: zero or below falls back to 5, 1 to 500 are kept, and anything
// above 500 is capped at 500.
TEST(AnalyticsRules, LimitsNetValuesAndReportDates) {
  for (auto [given, used] : std::vector<std::pair<int, int>>{{0, 5}, {-3, 5}, {1, 1}, {500, 500}, {1000, 500}})
    EXPECT_EQ(analyticsLimit(given), used) << given;

  // total is the sale's amount with VAT, gross the value of its priced lines, kept the value of
  // what was not returned, and want the expected net.
  struct Net {
    double total, gross, kept, want;
  };
  // The cases fit total scaled by kept over gross: 1075 × 600 / 1000 = 645. With gross 0 there is
  // nothing to scale by, so the total of 50 stands.
  for (const Net& c : std::vector<Net>{{1075, 1000, 600, 645},   // 4 of 10 returned
                                       {1075, 1000, 1000, 1075},  // nothing returned
                                       {1075, 1000, 0, 0},        // all returned
                                       {50, 0, 0, 50}})           // no priced lines
    EXPECT_DOUBLE_EQ(saleNetOfReturns(c.total, c.gross, c.kept), c.want);

  // A plain date as a start bound is that day's UTC midnight.
  EXPECT_EQ(*parseReportDate("2026-03-31", false), *Time::Parse("2026-03-31T00:00:00Z"));
  // The day's end is the next UTC midnight, exclusive: 23:59:59.5 still belongs to it.
  EXPECT_EQ(*parseReportDate(" 2026-03-31 ", true), *Time::Parse("2026-04-01T00:00:00Z"));
  // A full timestamp is taken as given, even as an end bound: 10:00 at +01:00 becomes 09:00 UTC,
  // with no rounding to the day's end.
  EXPECT_EQ(*parseReportDate("2026-03-31T10:00:00+01:00", true), *Time::Parse("2026-03-31T09:00:00Z"));
  // Dates in any other layout, and an empty string, give no value instead of a guess.
  EXPECT_FALSE(parseReportDate("31/03/2026", false));
  EXPECT_FALSE(parseReportDate("", true));
}

// Builds sales, returns and users straight into the tables, then reads them back through the
// analytics and audit queries.
class AnalyticsTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // 7.5 matches the VAT in the totals below: 1,000.00 of goods plus 7.5% is 1,075.00.
    config(7.5);
  }

  // Each tuple is a variant, the quantity sold and the quantity already returned. Lines are priced
  // at the variant's price, while the sale total is passed in separately, so a test sets both
  // consistently.
  models::Sale sale(const std::vector<std::tuple<models::ProductVariant, int, int>>& lines,
                    double total, Time at, const std::string& method = "cash",
                    uint64_t branch = 1, std::optional<uint64_t> customer = std::nullopt,
                    const std::string& status = "Completed") {
    // The sale is filled in first; its lines are inserted later, once the stored sale exists.
    models::Sale s;
    s.ID = models::NewUUID();
    s.BranchID = branch;
    s.TerminalID = "T1";
    s.Channel = "terminal";
    s.Status = status;
    s.PaymentMethod = method;
    s.CustomerID = customer;
    s.TotalAmount = total;
    s.CreatedAt = at;
    // Each line copies the product and variant names onto itself, so reports read names from the
    // sale lines.
    for (const auto& [v, qty, returned] : lines) {
      models::SaleItem i;
      i.VariantID = v.ID;
      i.ProductName = productName(v);
      i.VariantName = v.Name;
      i.Quantity = qty;
      i.ReturnedQuantity = returned;
      i.Price = v.Price;
      s.Items.push_back(i);
    }
    // The lines are taken out so that creating the sale does not write them. Clearing leaves the
    // moved-from vector in a known empty state.
    std::vector<models::SaleItem> items = std::move(s.Items);
    s.Items.clear();
    // The sale is replaced by what create returns, and each line takes its ID from that stored
    // sale.
    s = create(s);
    for (auto& i : items) {
      i.SaleID = s.ID;
      create(i);
    }
    return s;
  }

  // Reads the current product name from the products table for the variant's product.
  std::string productName(const models::ProductVariant& v) {
    auto l = lease();
    auto st = l->Prepare("SELECT name FROM products WHERE id = ?");
    EXPECT_TRUE(st.ok() && st->BindAll({db::V(v.ProductID)}).ok() && st->Step().ok());
    return st->Text(0);
  }

  // Writes the category directly to the product row. Products left without a category are reported
  // as "Uncategorised".
  void setCategory(const models::ProductVariant& v, const std::string& category) {
    exec("UPDATE products SET category = '" + category + "' WHERE id = " + std::to_string(v.ProductID));
  }

  // A failed query is recorded as a test failure, and an empty result is returned so the later
  // checks fail without crashing.
  SalesAnalytics analytics(SalesAnalyticsFilter f = {}) {
    auto l = lease();
    auto got = GetSalesAnalytics(*l, f);
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.ok() ? *got : SalesAnalytics{};
  }

  // Creates a user with the given username and returns its ID. The audit shows these usernames as
  // operator and approver names.
  uint64_t user(const std::string& name) {
    models::User u;
    u.TenantID = 7;
    u.Username = name;
    u.PINHash = "x";
    return create(u).ID;
  }

  // Each returned or replacement variant is one unit at its current price. An approver of 0 means
  // nobody approved, and branch 0 stores the return without a branch.
  models::SaleReturn saleReturn(const models::Sale& s, double credit, const std::string& method,
                                uint64_t operatorID, uint64_t approver, Time at,
                                const std::vector<models::ProductVariant>& returned,
                                const std::vector<models::ProductVariant>& replacementsGiven = {},
                                uint64_t branch = 1) {
    models::SaleReturn r;
    r.ClientUID = models::NewUUID();
    r.SaleID = s.ID;
    r.BranchID = branch;
    r.SalesRepID = operatorID;
    r.ApprovedByID = approver;
    r.TotalRefund = credit;
    r.PaymentMethod = method;
    r.Reason = "customer changed mind";
    r.CreatedAt = at;
    for (const auto& v : returned) {
      models::SaleReturnItem i;
      i.VariantID = v.ID;
      i.ProductName = productName(v);
      i.VariantName = v.Name;
      i.Quantity = 1;
      i.UnitPrice = v.Price;
      r.Items.push_back(i);
    }
    for (const auto& v : replacementsGiven) {
      models::SaleExchangeItem i;
      i.VariantID = v.ID;
      i.ProductName = productName(v);
      i.VariantName = v.Name;
      i.Quantity = 1;
      i.UnitPrice = v.Price;
      r.ReplacementItems.push_back(i);
    }
    // As in sale(), the children are detached before the parent is created, then inserted with the
    // stored return's ID.
    auto items = std::move(r.Items);
    auto replacements = std::move(r.ReplacementItems);
    r.Items.clear();
    r.ReplacementItems.clear();
    r = create(r);
    for (auto& i : items) {
      i.ReturnID = r.ID;
      create(i);
    }
    for (auto& i : replacements) {
      i.ReturnID = r.ID;
      create(i);
    }
    return r;
  }

  // The from and to bounds are report dates in the form parseReportDate accepts.
  std::vector<RefundAuditRow> audit(const std::string& from, const std::string& to, uint64_t branch = 0) {
    auto l = lease();
    auto got = GetRefundAudit(*l, from, to, branch);
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.ok() ? *got : std::vector<RefundAuditRow>{};
  }
};

// Revenue is 645 + 215 = 860 over 2 sales, so the average is 430. The fully returned, voided and
// branch 2 sales are all left out. Items are 6 kept shirts + 1 rice = 7.
TEST_F(AnalyticsTest, SalesAreCountedAtWhatTheyKeptAfterReturns) {
  const auto shirt = variant("Shirt", "Standard", 100, 50);
  const auto rice = variant("Rice", "Standard", 200, 50);
  const auto wine = variant("Wine", "Red", 300, 50);
  setCategory(shirt, "Clothing");
  setCategory(rice, "Food");
  // 10 shirts at 100.00, 1,075.00 with VAT, 4 returned: 645.00 and 6 units.
  sale({{shirt, 10, 4}}, 1075, Time::Local(2026, 3, 10, 9, 15));
  // Fully returned: not counted at all.
  sale({{rice, 2, 2}}, 430, Time::Local(2026, 3, 10, 10, 0), "card");
  // Late in the evening, by card, on the next day.
  sale({{rice, 1, 0}}, 215, Time::Local(2026, 3, 11, 23, 30), "card");
  // Voided and another branch's: left out.
  sale({{rice, 5, 0}}, 1075, Time::Local(2026, 3, 11, 12, 0), "cash", 1, std::nullopt, "Voided");
  sale({{rice, 5, 0}}, 1075, Time::Local(2026, 3, 11, 12, 0), "cash", 2);

  SalesAnalyticsFilter f;
  f.From = "2026-03-10";
  f.To = "2026-03-11";
  f.BranchID = 1;
  const SalesAnalytics a = analytics(f);
  EXPECT_EQ(a.TotalSalesCount, 2);
  EXPECT_DOUBLE_EQ(a.TotalRevenue, 860);
  EXPECT_DOUBLE_EQ(a.AvgOrderValue, 430);
  EXPECT_EQ(a.TotalItemsSold, 7);
  EXPECT_DOUBLE_EQ(a.CashRevenue, 645);
  EXPECT_EQ(a.CashCount, 1);
  EXPECT_DOUBLE_EQ(a.CardPosRevenue, 215);
  EXPECT_EQ(a.CardPosCount, 1);

  // Trends are grouped by local day, labelled as month and day.
  ASSERT_EQ(a.SalesTrends.size(), 2u);
  EXPECT_EQ(a.SalesTrends[0].Date, "Mar 10");
  EXPECT_DOUBLE_EQ(a.SalesTrends[0].Revenue, 645);
  EXPECT_EQ(a.SalesTrends[1].Date, "Mar 11");

  // 08:00 to 21:00 only: the 23:30 sale counts but has no row shown.
  ASSERT_EQ(a.HourlyStats.size(), 14u);
  EXPECT_EQ(a.HourlyStats.front().HourLabel, "08:00");
  // Row 1 is 09:00, which holds the shirt sale made at 09:15 and worth 645.
  EXPECT_EQ(a.HourlyStats[1].Sales, 1);
  EXPECT_DOUBLE_EQ(a.HourlyStats[1].Revenue, 645);
  EXPECT_EQ(a.HourlyStats.back().Hour, 21);

  // One row per variant: two products whose only variant is "Standard" stay apart, and a
  // catalogue item never sold is among the lowest with 0.
  ASSERT_EQ(a.TopProducts.size(), 3u);
  EXPECT_EQ(a.TopProducts[0].ProductName, "Shirt");
  EXPECT_EQ(a.TopProducts[0].ProductID, shirt.ID);
  EXPECT_EQ(a.TopProducts[0].TotalQty, 6);
  // Product revenue is the lines' price times kept quantity, 6 × 100 = 600, without the VAT that
  // TotalRevenue includes.
  EXPECT_DOUBLE_EQ(a.TopProducts[0].TotalRev, 600);
  EXPECT_EQ(a.TopProducts[1].ProductName, "Rice");
  EXPECT_EQ(a.TopProducts[1].TotalQty, 1);
  // A variant that is not named "Standard" is shown as "Product (Variant)".
  EXPECT_EQ(a.LowestProducts[0].ProductName, "Wine (Red)");
  EXPECT_EQ(a.LowestProducts[0].TotalQty, 0);
  EXPECT_EQ(a.LowestProducts[0].Category, "Uncategorised");
  (void)wine;

  // A category filter keeps the sales with a matching item; the hour profile still counts all.
  f.Category = "FOOD";
  const SalesAnalytics food = analytics(f);
  EXPECT_EQ(food.TotalSalesCount, 2);
  // Only the rice sale of 215 is kept: the other rice sale was fully returned, and the shirt is
  // not food.
  EXPECT_DOUBLE_EQ(food.TotalRevenue, 215);
  EXPECT_EQ(food.TotalItemsSold, 1);
  ASSERT_EQ(food.TopProducts.size(), 1u);
  EXPECT_EQ(food.TopProducts[0].ProductName, "Rice");
  // The 09:00 shirt sale is still in row 1 even though the filter excludes clothing.
  EXPECT_EQ(food.HourlyStats[1].Sales, 1);
}

// Inactivity is measured against the given now, 30 March at noon, rather than the wall clock.
TEST_F(AnalyticsTest, CustomersSpendAndInactivity) {
  const auto shirt = variant("Shirt", "Standard", 100, 50);
  const Time now = Time::Local(2026, 3, 30, 12, 0);
  auto customer = [&](const std::string& name) {
    models::Customer c;
    c.Name = name;
    return create(c).ID;
  };
  const uint64_t ada = customer("Ada"), bola = customer("Bola"), chi = customer("Chi"),
                 dayo = customer("Dayo");
  sale({{shirt, 1, 0}}, 100, Time::Local(2026, 3, 16, 12, 0), "cash", 1, ada);  // 14 days ago
  sale({{shirt, 3, 0}}, 300, Time::Local(2026, 3, 17, 12, 0), "cash", 1, bola);  // 13 days ago
  const auto refunded = sale({{shirt, 2, 0}}, 200, Time::Local(2026, 3, 29, 12, 0), "cash", 1, bola);
  saleReturn(refunded, 200, "cash", 0, 0, Time::Local(2026, 3, 29, 13, 0), {shirt});
  sale({{shirt, 9, 0}}, 900, Time::Local(2026, 3, 1, 12, 0), "cash", 2, dayo);  // another branch

  auto l = lease();
  // Branch 1 is asked for, so Dayo's 900 in branch 2 does not count.
  auto got = GetCustomerAnalytics(*l, 1, 0, now);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->TotalCustomers, 4);
  // Bola's second sale is refunded in full, so spend is Ada 100 + Bola 300 = 400 over 2 orders.
  // The average of 100 divides by all 4 customers.
  EXPECT_DOUBLE_EQ(got->TotalSpentAll, 400);
  EXPECT_EQ(got->TotalOrdersAll, 2);
  EXPECT_DOUBLE_EQ(got->AvgCustomerSpend, 100);
  ASSERT_EQ(got->TopCustomers.size(), 4u);
  EXPECT_EQ(got->TopCustomers[0].Name, "Bola");
  EXPECT_EQ(got->TopCustomers[0].OrderCount, 1);  // the refunded sale is no order
  EXPECT_EQ(got->TopCustomers[0].LastPurchaseAt, "Mar 17, 2026");
  // 30 March minus 17 March is 13 days.
  EXPECT_EQ(got->TopCustomers[0].DaysInactive, 13);

  // Never bought (in this branch): "Never", 999 days; 14 days ago is dormant, 13 is not.
  std::vector<std::string> dormant;
  for (const auto& c : got->DormantCustomers) dormant.push_back(c.Name + "/" + std::to_string(c.DaysInactive));
  // Customers who never bought come first, at 999 days, ahead of Ada at 14.
  EXPECT_EQ(dormant, (std::vector<std::string>{"Chi/999", "Dayo/999", "Ada/14"}));
  EXPECT_EQ(got->DormantCustomers[0].LastPurchaseAt, "Never");
  (void)chi;
  (void)dayo;
}

// Returns and a layaway cancellation on one day, listed newest first, with the flags read from
// each row.
TEST_F(AnalyticsTest, RefundAuditFlagsCashSwapsAndSelfApproval) {
  const uint64_t cashier = user("ngozi"), manager = user("tunde");
  const auto red = variant("Shirt", "Red", 500, 10);
  // A second variant of the shirt's own product, priced 150 above red, so swapping red for blue is
  // a same-product swap.
  auto blueProduct = [&] {
    models::ProductVariant v;
    v.ProductID = red.ProductID;
    v.Name = "Blue";
    v.SKU = "Shirt-Blue";
    v.Price = 650;
    v.Quantity = 10;
    return create(v);
  }();
  const auto rice = variant("Rice", "Standard", 500, 10);
  const Time day = *Time::Parse("2026-03-31T10:00:00Z");
  // The sale is made the day before, so the audit picks rows by when the refund happened, not when
  // the sale was made.
  const auto s = sale({{red, 2, 0}, {rice, 2, 0}}, 2000, day.Add(std::chrono::hours(-24)));
  // A cash refund of 500.00 with nothing in exchange, approved by its own cashier.
  saleReturn(s, 500, "cash", cashier, cashier, day, {rice});
  // The same by card, approved by the manager.
  saleReturn(s, 500, "card", cashier, manager, day.Add(std::chrono::hours(1)), {rice});
  // Red for blue of the same shirt: the customer pays the difference.
  saleReturn(s, 500, "cash", cashier, 0, day.Add(std::chrono::hours(2)), {red}, {blueProduct});
  // Made at the last second of the day, stored without a branch: its sale's branch applies.
  saleReturn(s, 500, "cash", cashier, manager, *Time::Parse("2026-03-31T23:59:59.5Z"), {red}, {}, 0);

  // 5,000 was paid on the layaway: 2,000 is refunded on cancelling and 3,000 is forfeited.
  models::Layaway lay;
  lay.Reference = "LAY-T1-1";
  lay.BranchID = 1;
  lay.CustomerID = 1;
  lay.SalesRepID = cashier;
  lay.AmountPaid = 5000;
  lay.Status = "cancelled";
  lay.CancelledAt = day.Add(std::chrono::hours(3));
  lay.CancelledByID = manager;
  lay.CancelReason = "changed plans";
  lay.CancelRefunded = 2000;
  lay.CancelForfeited = 3000;
  models::LayawayItem li;
  li.VariantID = rice.ID;
  li.ProductName = "Rice";
  li.VariantName = "Standard";
  li.Quantity = 10;
  li.Price = 500;
  li.LayawayID = create(lay).ID;
  create(li);

  const auto rows = audit("2026-03-31", "2026-03-31", 1);
  // Times fix the order: 23:59:59.5 return, 13:00 layaway, 12:00 swap, 11:00 card, 10:00 cash.
  ASSERT_EQ(rows.size(), 5u);
  const RefundAuditRow& last = rows[0];
  EXPECT_EQ(last.Kind, "return");
  EXPECT_TRUE(last.PaidCash);
  EXPECT_FALSE(last.SelfApproved);

  const RefundAuditRow& layaway = rows[1];
  EXPECT_EQ(layaway.Kind, "layaway_cancel");
  EXPECT_EQ(layaway.SaleID, "LAY-T1-1");
  // The layaway row shows the whole amount paid as its credit, and NetToCustomer as the 2,000
  // actually given back, negative because it goes to the customer.
  EXPECT_DOUBLE_EQ(layaway.ReturnCredit, 5000);
  EXPECT_DOUBLE_EQ(layaway.NetToCustomer, -2000);
  EXPECT_TRUE(layaway.PaidCash);
  EXPECT_EQ(layaway.ReturnedItems, "10\u00d7 Rice");
  EXPECT_EQ(layaway.ApproverName, "tunde");

  const RefundAuditRow& swap = rows[2];
  EXPECT_TRUE(swap.IsExchange);
  EXPECT_TRUE(swap.SameProductSwap);
  // Blue at 650 replaces red at 500, so the customer pays 150 and the net is positive.
  EXPECT_DOUBLE_EQ(swap.NetToCustomer, 150);
  EXPECT_FALSE(swap.PaidCash);
  EXPECT_TRUE(swap.SelfApproved);  // nobody approved it
  EXPECT_EQ(swap.ReturnedItems, "1\u00d7 Shirt (Red)");
  EXPECT_EQ(swap.ReplacementItems, "1\u00d7 Shirt (Blue)");

  const RefundAuditRow& card = rows[3];
  EXPECT_FALSE(card.PaidCash);
  EXPECT_FALSE(card.SelfApproved);
  EXPECT_EQ(card.OperatorName, "ngozi");

  const RefundAuditRow& cash = rows[4];
  EXPECT_TRUE(cash.PaidCash);
  EXPECT_TRUE(cash.SelfApproved);
  EXPECT_DOUBLE_EQ(cash.NetToCustomer, -500);

  // Branch 2 has none of these rows.
  EXPECT_TRUE(audit("2026-03-31", "2026-03-31", 2).empty());
  // Nothing from 1 April on: the return at 23:59:59.5 belongs to 31 March.
  EXPECT_EQ(audit("2026-04-01", "", 0).size(), 0u);
  // Nothing through 30 March either, though the sale itself is dated then.
  EXPECT_EQ(audit("", "2026-03-30", 0).size(), 0u);
}

}  // namespace
}  // namespace zentrel::services
