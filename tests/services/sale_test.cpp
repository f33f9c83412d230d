// Sale completion against a real database file: pricing, tenders, credit checks, stock, the
// all-or-nothing transaction, and two tills selling the last units at once.
#include <gtest/gtest.h>

#include <latch>
#include <limits>
#include <map>
#include <thread>

#include "core/money.h"
#include "service_fixture.h"
#include "services/pos_service.h"

namespace zentrel::services {
namespace {

using testing::ManualClock;

// The rep sits on branch 4, used when the config names no branch. POSService reads the manual
// clock, so every sale's CreatedAt equals clock_.Now().
class SaleTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    cfg_ = config();
    models::User rep;
    rep.Username = "tunde";
    rep.BranchID = 4;
    rep_ = create(rep);
    pos_ = std::make_unique<POSService>(clock_.Ptr());
  }

  // Rewrites vat_rate on every tenant config row. Each case sets its own rate before selling.
  void setVat(double rate) { exec("UPDATE tenant_configs SET vat_rate = " + std::to_string(rate)); }

  // Loads a sale with its items. On failure it returns an empty Sale, so the assertions after it
  // fail instead of dereferencing an error.
  models::Sale loadSale(const std::string& id) {
    auto l = lease();
    auto s = db::Query<models::Sale>(*l).Where("id = ?", {db::V(id)}).Preload("Items").First();
    EXPECT_TRUE(s.ok()) << id;
    return s.ok() ? *s : models::Sale{};
  }

  ManualClock clock_{Time::Local(2026, 3, 2, 10, 10)};
  models::TenantConfig cfg_;
  models::User rep_;
  std::unique_ptr<POSService> pos_;
};

// All cases sell from the same stock of 100 per variant in turn. Each one therefore compares the
// stock after against the count just before it.
TEST_F(SaleTest, WorkedExamplesPriceTheSale) {
  auto shirt = variant("Shirt", "Blue", 1000, 100);
  auto socks = variant("Socks", "Standard", 500, 100);
  auto gift = variant("Gift wrap", "Standard", 0, 100);
  models::Customer phoneOnly;
  phoneOnly.Name = "Ada";
  phoneOnly.Phone = "08030000000";
  phoneOnly = create(phoneOnly);
  models::Customer emailOnly;
  emailOnly.Name = "Bola";
  emailOnly.Email = "bola@example.com";
  emailOnly = create(emailOnly);

  // First case: 2 × 1000 + 500 = 2500, less 500 discount gives 2000. VAT at 7.5 % is 150, so the
  // total is 2150. A discount above the subtotal leaves total and VAT at 0.
  const struct {
    const char* name;
    double vat;
    // Each line gives {id, variant, quantity, price}. A variant of 0 is a line not tied to stock.
    std::vector<SaleItemInput> lines;
    double discount;
    std::string payment;
    std::optional<uint64_t> customer;
    // Expected stored amounts. Upsell is quantity times the excess over the variant price: 2 ×
    // (1200 − 1000) = 400. Account part payments are clamped to between 0 and the total: 5000
    // becomes 3000 and −20 becomes 0.
    double subtotal, vatAmount, total, paid, upsell;
    // The stored method word. Credit, on_account and any casing of account are all stored as
    // "account", and "Card:Visa" is kept as typed once trimmed.
    const char* method;
    // The text after the method's colon is stored verbatim, even when it was clamped. Split
    // amounts may differ from the total by under a kobo, so 600.004 + 400 is accepted.
    const char* breakdown;
  } cases[] = {
      {"2 x 1000 + 1 x 500, discount 500, VAT 7.5",
       7.5,
       {{0, shirt.ID, 2, 1000}, {0, socks.ID, 1, 500}},
       500,
       "cash",
       std::nullopt,
       2500,
       150,
       2150,
       2150,
       0,
       "cash",
       ""},
      {"discount above subtotal",
       7.5,
       {{0, shirt.ID, 1, 1000}},
       1500,
       "cash",
       std::nullopt,
       1000,
       0,
       0,
       0,
       0,
       "cash",
       ""},
      {"line above variant price is upsold",
       0,
       {{0, shirt.ID, 2, 1200}},
       0,
       "card",
       std::nullopt,
       2400,
       0,
       2400,
       2400,
       400,
       "card",
       ""},
      {"variant price 0 takes the line price",
       0,
       {{0, gift.ID, 1, 750}},
       0,
       "cash",
       std::nullopt,
       750,
       0,
       750,
       750,
       0,
       "cash",
       ""},
      {"account paid above total is clamped",
       0,
       {{0, shirt.ID, 3, 1000}},
       0,
       "account:{\"paid\":5000}",
       phoneOnly.ID,
       3000,
       0,
       3000,
       3000,
       0,
       "account",
       "{\"paid\":5000}"},
      {"account negative paid stores 0",
       0,
       {{0, shirt.ID, 3, 1000}},
       0,
       "account:{\"paid\":-20}",
       phoneOnly.ID,
       3000,
       0,
       3000,
       0,
       0,
       "account",
       "{\"paid\":-20}"},
      // Every credit word is a credit sale, checked and stored as one: nothing paid unless
      // its breakdown says so.
      {"credit word", 0, {{0, shirt.ID, 1, 1000}}, 0, "credit", phoneOnly.ID, 1000, 0, 1000, 0,
       0, "account", ""},
      {"on_account word", 0, {{0, shirt.ID, 1, 1000}}, 0, " On_Account ", emailOnly.ID, 1000, 0,
       1000, 0, 0, "account", ""},
      {"account prefix in capitals with a part payment",
       0,
       {{0, shirt.ID, 1, 1000}},
       0,
       "Account:{\"paid\":400,\"tender\":\"card\"}",
       phoneOnly.ID,
       1000,
       0,
       1000,
       400,
       0,
       "account",
       "{\"paid\":400,\"tender\":\"card\"}"},
      {"online", 0, {{0, shirt.ID, 1, 1000}}, 0, "online", std::nullopt, 1000, 0, 1000, 1000, 0,
       "online", ""},
      {"card with its brand", 0, {{0, shirt.ID, 1, 1000}}, 0, " Card:Visa ", std::nullopt, 1000,
       0, 1000, 1000, 0, "Card:Visa", ""},
      {"account alone with email only",
       0,
       {{0, shirt.ID, 1, 1000}},
       0,
       "account",
       emailOnly.ID,
       1000,
       0,
       1000,
       0,
       0,
       "account",
       ""},
      {"split in capitals, amounts within a kobo of the total",
       0,
       {{0, socks.ID, 2, 500}},
       0,
       "SPLIT:{\"cash\":600.004,\"pos\":400,\"transfer\":0}",
       std::nullopt,
       1000,
       0,
       1000,
       1000,
       0,
       "split",
       "{\"cash\":600.004,\"pos\":400,\"transfer\":0}"},
      {"split with amounts",
       0,
       {{0, socks.ID, 4, 500}},
       0,
       "split:{\"cash\":500,\"card\":1500}",
       std::nullopt,
       2000,
       0,
       2000,
       2000,
       0,
       "split",
       "{\"cash\":500,\"card\":1500}"},
      {"line without a variant takes nothing off",
       0,
       {{0, 0, 1, 300}},
       0,
       "cash",
       std::nullopt,
       300,
       0,
       300,
       300,
       0,
       "cash",
       ""},
  };
  for (const auto& c : cases) {
    setVat(c.vat);
    std::map<uint64_t, int> before;
    for (const auto& l : c.lines) {
      // Lines without a variant are skipped because there is no stock row to reload.
      if (l.VariantID != 0) before[l.VariantID] = reload(l.VariantID).Quantity;
    }
    // Every sale here goes through the fixture's shared database connection and the same rep.
    auto id = pos_->CompleteSale(db_, rep_.ID, c.customer, c.lines, c.discount, c.payment);
    ASSERT_TRUE(id.ok()) << c.name << ": " << id.error().Message();
    models::Sale s = loadSale(*id);
    EXPECT_DOUBLE_EQ(s.Subtotal, c.subtotal) << c.name;
    EXPECT_DOUBLE_EQ(s.VAT, c.vatAmount) << c.name;
    EXPECT_DOUBLE_EQ(s.TotalAmount, c.total) << c.name;
    EXPECT_DOUBLE_EQ(s.AmountPaid, c.paid) << c.name;
    EXPECT_DOUBLE_EQ(s.TotalUpsell, c.upsell) << c.name;
    EXPECT_EQ(s.PaymentMethod, c.method) << c.name;
    EXPECT_EQ(s.PaymentBreakdown, c.breakdown) << c.name;
    EXPECT_EQ(s.Items.size(), c.lines.size()) << c.name;
    EXPECT_EQ(s.Status, "Completed") << c.name;
    EXPECT_EQ(s.Channel, "terminal") << c.name;
    // Branch 1 and "Till 1" come from the fixture's tenant config. The rep's name is copied onto
    // the sale.
    EXPECT_EQ(s.BranchID, 1u) << c.name;
    EXPECT_EQ(s.TerminalName, "Till 1") << c.name;
    EXPECT_EQ(s.SalesRepName, "tunde") << c.name;
    // A new sale is not yet synced, so it waits for upload.
    EXPECT_FALSE(s.SyncedAt.has_value()) << c.name;
    EXPECT_EQ(s.CreatedAt, clock_.Now()) << c.name;
    std::map<uint64_t, int> sold;
    // Quantities are summed per variant so a variant sold on two lines is checked against their
    // total.
    for (const auto& l : c.lines) sold[l.VariantID] += l.Quantity;
    for (const auto& [vid, q] : before) {
      EXPECT_EQ(reload(vid).Quantity, q - sold[vid]) << c.name << " variant " << vid;
    }
  }
}

// The gift wrap's variant price is 0, so its base price becomes the line price of 750 and it has
// no upsell. The SKU is "product-variant".
TEST_F(SaleTest, LinesRecordBasePriceUpsellAndCopiedNames) {
  auto shirt = variant("Shirt", "Blue", 1000, 10);
  auto gift = variant("Gift wrap", "Standard", 0, 10);
  auto id = pos_->CompleteSale(db_, rep_.ID, std::nullopt,
                               {{0, shirt.ID, 2, 1200}, {0, gift.ID, 1, 750}}, 0, "cash");
  ASSERT_TRUE(id.ok()) << id.error().Message();
  models::Sale s = loadSale(*id);
  ASSERT_EQ(s.Items.size(), 2u);
  const struct {
    const char* name;
    const char* product;
    const char* sku;
    double base, price, upsell, cost;
  } want[] = {
      {"upsold line", "Shirt", "Shirt-Blue", 1000, 1200, 400, 500},
      {"price-0 variant", "Gift wrap", "Gift wrap-Standard", 750, 750, 0, 0},
  };
  // Items come back in cart order.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(s.Items[i].ProductName, want[i].product) << want[i].name;
    EXPECT_EQ(s.Items[i].SKU, want[i].sku) << want[i].name;
    EXPECT_DOUBLE_EQ(s.Items[i].BasePrice, want[i].base) << want[i].name;
    EXPECT_DOUBLE_EQ(s.Items[i].Price, want[i].price) << want[i].name;
    EXPECT_DOUBLE_EQ(s.Items[i].UpsellAmount, want[i].upsell) << want[i].name;
    // The unit cost is the one the variant carries: 500 for the shirt and 0 for the gift wrap.
    EXPECT_DOUBLE_EQ(s.Items[i].UnitCost, want[i].cost) << want[i].name;
  }
}

// Cola has only 2 on hand, so the stock cases can run short. Every case must leave the sale count,
// line count and all three stocks as they were.
TEST_F(SaleTest, FailuresLeaveTheDatabaseUnchanged) {
  auto shirt = variant("Shirt", "Blue", 1000, 10);
  auto cola = variant("Cola", "Large", 300, 2);
  // Bread has 10 in stock but is marked unavailable. The service variant holds 0 and does not
  // track stock.
  auto bread = variant("Bread", "Standard", 200, 10, true, /*available=*/false);
  auto untracked = variant("Service", "Default", 100, 0, /*tracks=*/false);
  models::Customer silent;
  silent.Name = "Chi";
  // A phone of only spaces counts as no contact, as the credit-check cases show.
  silent.Phone = "  ";
  silent = create(silent);

  const struct {
    const char* name;
    std::vector<SaleItemInput> lines;
    std::string payment;
    std::optional<uint64_t> customer;
    const char* error;
    // The default lets most cases leave the discount out. Only the three discount cases set it, as
    // the last field.
    double discount = 0;
  } cases[] = {
      {"no items", {}, "cash", std::nullopt, "cannot complete a sale with no items"},
      {"account in capitals without customer",
       {{0, shirt.ID, 1, 1000}},
       "Account",
       std::nullopt,
       "cannot process 'on account' credit sale without a registered customer attached"},
      {"account with spaces, contactless customer",
       {{0, shirt.ID, 1, 1000}},
       " ACCOUNT ",
       silent.ID,
       "cannot process credit sale: customer must have a valid phone number or email address on "
       "file"},
      {"negative discount",
       {{0, shirt.ID, 1, 1000}},
       "cash",
       std::nullopt,
       "the discount must be zero or more",
       -5},
      {"NaN discount",
       {{0, shirt.ID, 1, 1000}},
       "cash",
       std::nullopt,
       "the discount must be zero or more",
       std::numeric_limits<double>::quiet_NaN()},
      {"infinite discount",
       {{0, shirt.ID, 1, 1000}},
       "cash",
       std::nullopt,
       "the discount must be zero or more",
       std::numeric_limits<double>::infinity()},
      {"quantity zero",
       {{0, shirt.ID, 0, 1000}},
       "cash",
       std::nullopt,
       "cart line 1: quantity must be at least 1"},
      {"negative quantity would restock",
       {{0, shirt.ID, 1, 1000}, {0, cola.ID, -5, 300}},
       "cash",
       std::nullopt,
       "cart line 2: quantity must be at least 1"},
      {"negative price",
       {{0, shirt.ID, 1, 1000}, {0, cola.ID, 1, -300}},
       "cash",
       std::nullopt,
       "cart line 2: price cannot be negative"},
      {"account without customer",
       {{0, shirt.ID, 1, 1000}},
       "account",
       std::nullopt,
       "cannot process 'on account' credit sale without a registered customer attached"},
      {"account with customer 0",
       {{0, shirt.ID, 1, 1000}},
       "account:{\"paid\":1}",
       0,
       "cannot process 'on account' credit sale without a registered customer attached"},
      {"account customer missing",
       {{0, shirt.ID, 1, 1000}},
       "account",
       999,
       "customer record not found for credit sale"},
      {"credit word without customer",
       {{0, shirt.ID, 1, 1000}},
       "credit",
       std::nullopt,
       "cannot process 'on account' credit sale without a registered customer attached"},
      {"account prefix in capitals without customer",
       {{0, shirt.ID, 1, 1000}},
       "Account:{\"paid\":1}",
       std::nullopt,
       "cannot process 'on account' credit sale without a registered customer attached"},
      {"on_account for a contactless customer",
       {{0, shirt.ID, 1, 1000}},
       "on_account",
       silent.ID,
       "cannot process credit sale: customer must have a valid phone number or email address on "
       "file"},
      {"unknown word",
       {{0, shirt.ID, 1, 1000}},
       "voucher",
       std::nullopt,
       "unknown payment method \"voucher\" — use cash, card, transfer, online, split or account"},
      {"empty payment method",
       {{0, shirt.ID, 1, 1000}},
       "",
       std::nullopt,
       "unknown payment method \"\" — use cash, card, transfer, online, split or account"},
      {"split short of the total",
       {{0, shirt.ID, 1, 1000}},
       "split:{\"cash\":500,\"card\":400}",
       std::nullopt,
       "the split amounts add up to 900.00, not the total of 1000.00"},
      {"split above the total",
       {{0, shirt.ID, 1, 1000}},
       "split:{\"cash\":2000}",
       std::nullopt,
       "the split amounts add up to 2000.00, not the total of 1000.00"},
      {"split naming an unknown tender",
       {{0, shirt.ID, 1, 1000}},
       "split:{\"cash\":500,\"voucher\":500}",
       std::nullopt,
       "the split names \"voucher\", which is not cash, card, transfer or online"},
      {"split with a negative amount",
       {{0, shirt.ID, 1, 1000}},
       "split:{\"cash\":1500,\"card\":-500}",
       std::nullopt,
       "the split amounts must be numbers of zero or more"},
      {"split with nothing after it",
       {{0, shirt.ID, 1, 1000}},
       "split:",
       std::nullopt,
       "the payment details after \"split\" are not readable"},
      {"credit breakdown not JSON",
       {{0, shirt.ID, 1, 1000}},
       "account:{oops",
       std::nullopt,
       "the payment details after \"account\" are not readable"},
      {"part payment in an unknown tender",
       {{0, shirt.ID, 1, 1000}},
       "account:{\"paid\":100,\"tender\":\"voucher\"}",
       std::nullopt,
       "\"voucher\" is not a tender the part payment can be made in"},
      {"layaway deposit is not a sale",
       {{0, shirt.ID, 1, 1000}},
       "layaway:{\"paid\":100,\"tender\":\"cash\"}",
       std::nullopt,
       "goods put aside on a deposit are a layaway, not a sale — use the layaway screen"},
      {"account customer without contact",
       {{0, shirt.ID, 1, 1000}},
       "account",
       silent.ID,
       "cannot process credit sale: customer must have a valid phone number or email address on "
       "file"},
      {"more than on hand",
       {{0, cola.ID, 3, 300}},
       "cash",
       std::nullopt,
       "insufficient stock for Cola (Large) (requested 3, available 2)"},
      {"second line short rolls back the first",
       {{0, shirt.ID, 4, 1000}, {0, cola.ID, 3, 300}},
       "cash",
       std::nullopt,
       "insufficient stock for Cola (Large) (requested 3, available 2)"},
      {"same variant twice counts what the first took",
       {{0, cola.ID, 2, 300}, {0, cola.ID, 1, 300}},
       "cash",
       std::nullopt,
       "insufficient stock for Cola (Large) (requested 1, available 0)"},
      {"unavailable Standard names only the product",
       {{0, shirt.ID, 1, 1000}, {0, bread.ID, 1, 200}},
       "cash",
       std::nullopt,
       "cannot sell Bread: item is currently marked sold out / unavailable"},
  };
  // The row counts are taken before each attempt, so earlier cases cannot hide a leak.
  for (const auto& c : cases) {
    const int64_t sales = count("SELECT count(*) FROM sales");
    const int64_t lines = count("SELECT count(*) FROM sale_items");
    auto id = pos_->CompleteSale(db_, rep_.ID, c.customer, c.lines, c.discount, c.payment);
    ASSERT_FALSE(id.ok()) << c.name;
    EXPECT_EQ(id.error().Message(), c.error) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM sales"), sales) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM sale_items"), lines) << c.name;
    // "Second line short" would have taken 4 shirts had the transaction not rolled back. "Same
    // variant twice" shows the second line sees the 0 that the first left.
    EXPECT_EQ(reload(shirt).Quantity, 10) << c.name;
    EXPECT_EQ(reload(cola).Quantity, 2) << c.name;
    EXPECT_EQ(reload(bread).Quantity, 10) << c.name;
  }
  // An untracked variant sells whatever its count says.
  auto id = pos_->CompleteSale(db_, rep_.ID, std::nullopt, {{0, untracked.ID, 5, 100}}, 0, "cash");
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(reload(untracked).Quantity, 0);
}

TEST_F(SaleTest, BranchFallsBackToTheSalesRepsBranch) {
  // With no branch in the tenant config, the sale takes the rep's branch 4.
  exec("UPDATE tenant_configs SET branch_id = 0");
  auto shirt = variant("Shirt", "Blue", 1000, 10);
  auto id = pos_->CompleteSale(db_, rep_.ID, std::nullopt, {{0, shirt.ID, 1, 1000}}, 0, "cash");
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(loadSale(*id).BranchID, 4u);
}

TEST_F(SaleTest, MarkSaleDirtyQueuesTheSaleForUploadAgain) {
  auto shirt = variant("Shirt", "Blue", 1000, 10);
  auto id = pos_->CompleteSale(db_, rep_.ID, std::nullopt, {{0, shirt.ID, 1, 1000}}, 0, "cash");
  ASSERT_TRUE(id.ok());
  // Marks the sale as uploaded at version 3 so the call below can be seen to undo it.
  exec("UPDATE sales SET synced_at = '2026-03-02 10:11:00+00:00', sync_version = 3");
  // Clearing synced_at and moving sync_version from 3 to 4 queues the sale again. An unknown ID is
  // not an error.
  ASSERT_TRUE(POSService::MarkSaleDirty(db_, *id).ok());
  EXPECT_EQ(count("SELECT count(*) FROM sales WHERE synced_at IS NULL AND sync_version = 4"), 1);
  EXPECT_TRUE(POSService::MarkSaleDirty(db_, "no-such-sale").ok());
}

// Two tills, each on its own database connection (the second opens the file afresh, as a
// second process would), sell the last units of one variant at the same moment.
TEST_F(SaleTest, TwoTillsRacingForTheLastUnitsNeverOversell) {
  // The cake starts at 0 and is reset to 3 each round. Two sales of 2 can then not both succeed.
  auto last = variant("Cake", "Whole", 2500, 0);
  // The second till opens the same database file on its own connection.
  auto other = store::OpenLocalDB(dbPath(), testing::TestSchema());
  ASSERT_TRUE(other.ok()) << other.error().Message();
  db::DbPtr tills[2] = {db_, *other};
  POSService second(clock_.Ptr());
  POSService* services[2] = {pos_.get(), &second};

  // The race is repeated many times because a single round may not overlap the two sales.
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    exec("UPDATE product_variants SET quantity = 3 WHERE id = " + std::to_string(last.ID));
    // Both threads wait at the latch and leave it together so their sales overlap.
    std::latch start(2);
    // Results start as errors, so a thread that never stores one counts as a loss.
    Result<std::string> results[2] = {Error("not run"), Error("not run")};
    std::thread racers[2];
    for (int t = 0; t < 2; ++t) {
      racers[t] = std::thread([&, t] {
        start.arrive_and_wait();
        results[t] = services[t]->CompleteSale(tills[t], rep_.ID, std::nullopt,
                                               {{0, last.ID, 2, 2500}}, 0, "cash");
      });
    }
    for (auto& r : racers) r.join();
    // Exactly one sale may succeed. The loser must see 3 − 2 = 1 unit left.
    const int won = (results[0].ok() ? 1 : 0) + (results[1].ok() ? 1 : 0);
    ASSERT_EQ(won, 1) << "round " << round;
    const Result<std::string>& lost = results[0].ok() ? results[1] : results[0];
    EXPECT_EQ(lost.error().Message(),
              "insufficient stock for Cake (Whole) (requested 2, available 1)")
        << "round " << round;
    // Stock must be 1 after every round, never −1.
    ASSERT_EQ(reload(last).Quantity, 1) << "round " << round;
  }
  // One sale per round is stored, and no variant's quantity goes below zero.
  EXPECT_EQ(count("SELECT count(*) FROM sales"), kRounds);
  EXPECT_EQ(count("SELECT min(quantity) >= 0 FROM product_variants"), 1);
}

}  // namespace
}  // namespace zentrel::services
