// Layaways as the till calls them: amounts, the ledger entries of each step, the stock set
// aside and given back, and what a retry or a failed posting leaves behind, on a database
// file the App opens itself.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "accounting/reconcile.h"
#include "app_fixture.h"
#include "core/money.h"
#include "db/mapper.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;

// Each test starts on a configured terminal with a signed-in store admin and one customer, Ada,
// created through the same operation the till uses.
class LayawaysAppTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    configure();
    admin_ = signIn(user("owner", adminRole("Store Admin")));
    // The id is kept as json so it can go straight into later argument arrays.
    customer_ = call(admin_, "AddCustomer", json{"Ada", "", "0803", "", "", ""})["id"];
  }

  void run(const std::string& sql) {
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE(lease.ok());
    Result<int64_t> done = (*lease)->Run(sql);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error().Message();
  }

  // Returns -1 when the query fails; a result that is not an integer would throw from std::get
  // instead.
  int64_t count(const std::string& sql) {
    auto lease = app_->currentDB()->Acquire();
    auto v = (*lease)->Scalar(sql);
    return v.ok() ? std::get<int64_t>(*v) : -1;
  }

  // Reads stock straight from the table, so goods set aside are seen as they were written.
  int stock(const models::ProductVariant& v) {
    return static_cast<int>(
        count("SELECT quantity FROM product_variants WHERE id = " + std::to_string(v.ID)));
  }

  // Builds one line for the variant. A price of 0 leaves the catalogue price in force, as the
  // worked totals show.
  json lines(const models::ProductVariant& v, int quantity, double price = 0) {
    return json::array({{{"variant_id", v.ID}, {"quantity", quantity}, {"price", price}}});
  }

  json create(const json& items, double discount, double deposit, const std::string& method,
              const std::string& clientUID = "") {
    return call(admin_, "CreateLayaway",
                json{nullptr, customer_, items, discount, deposit, method, clientUID});
  }

  // Debits minus credits on an account in the posted entries with this reference (every
  // posted entry when empty).
  double net(const std::string& code, const std::string& reference = "") {
    std::string sql =
        "SELECT COALESCE(sum(l.debit - l.credit), 0) FROM journal_lines l"
        " JOIN journal_entries e ON e.id = l.journal_entry_id"
        " JOIN accounts a ON a.id = l.account_id WHERE a.code = ? AND e.status = 'posted'";
    std::vector<db::Value> args = {db::V(code)};
    if (!reference.empty()) {
      sql += " AND e.reference = ?";
      args.push_back(db::V(reference));
    }
    auto lease = app_->currentDB()->Acquire();
    auto v = (*lease)->Scalar(sql, args);
    // A failed query returns -1e9 so that no expected amount can match. Doubles are rounded to
    // kobo to absorb floating-point sums.
    if (!v.ok()) return -1e9;
    if (auto* d = std::get_if<double>(&*v)) return RoundKobo(*d);
    return static_cast<double>(std::get<int64_t>(*v));
  }

  // Counts journal entries by reference with LIKE, so callers may pass an exact reference or a
  // pattern with %.
  int64_t entries(const std::string& referencePattern) {
    auto lease = app_->currentDB()->Acquire();
    auto v = (*lease)->Scalar("SELECT count(*) FROM journal_entries WHERE reference LIKE ?",
                              {db::V(referencePattern)});
    return v.ok() ? std::get<int64_t>(*v) : -1;
  }

  SessionPtr admin_;
  json customer_;
};

// The worked examples, each checked against the ledger.
TEST_F(LayawaysAppTest, WorkedExamplesAgainstTheLedger) {
  // Each case creates one layaway and checks its total, the amount paid, the stock set aside and
  // the deposit entry.
  struct Case {
    const char* name;
    double vatRate;
    double price;
    int quantity;
    double discount;
    double deposit;
    const char* method;
    double total;
    double paid;
    const char* moneyAccount;
  } cases[] = {
      {"discount and VAT, deposit cut to the total", 7.5, 5000, 2, 500, 20000, "cash", 10212.50,
       10212.50, "1030"},
      {"deposit by bank transfer", 0, 3000, 1, 0, 1000, "Bank Transfer", 3000, 1000, "1060"},
      {"deposit by card", 0, 3000, 1, 0, 1000, "card", 3000, 1000, "1030"},
      {"no deposit", 0, 3000, 1, 0, 0, "cash", 3000, 0, "1030"},
  };
  // First case: 2 × 5000 = 10000, less the 500 discount is 9500, and 7.5% VAT (712.50) brings it
  // to 10212.50; the 20000 deposit is cut to that total. A bank transfer lands in 1060, while cash
  // and card both land in 1030.
  for (const auto& c : cases) {
    // The VAT rate is rewritten before each case, so only the first case carries VAT.
    run("UPDATE tenant_configs SET vat_rate = " + std::to_string(c.vatRate));
    // A distinct product name per case keeps the variants apart; each variant starts with 10 in
    // stock.
    auto v = variant(std::string("Item ") + c.name, "Standard", c.price, 100, 10);
    json l = create(lines(v, c.quantity), c.discount, c.deposit, c.method);
    const std::string ref = l["reference"];
    EXPECT_DOUBLE_EQ(l["total_amount"].get<double>(), c.total) << c.name;
    EXPECT_DOUBLE_EQ(l["amount_paid"].get<double>(), c.paid) << c.name;
    EXPECT_EQ(stock(v), 10 - c.quantity) << c.name << ": the goods are set aside";
    EXPECT_EQ(ref.rfind("LAY-TERMA-", 0), 0u) << c.name << ": " << ref;
    // The deposit entry, referenced as DEP- plus the layaway reference, debits the money account
    // and credits 2460 by the same amount. With nothing paid, both nets are 0.
    EXPECT_DOUBLE_EQ(net(c.moneyAccount, "DEP-" + ref), c.paid) << c.name;
    EXPECT_DOUBLE_EQ(net("2460", "DEP-" + ref), -c.paid) << c.name;
    // A payment record exists only when a deposit was taken.
    EXPECT_EQ(l["payments"].size(), c.paid > 0 ? 1u : 0u) << c.name;
  }
  // Across all four cases, 2460 holds 10212.50 + 1000 + 1000 + 0 as deposits.
  EXPECT_DOUBLE_EQ(net("2460"), -(10212.50 + 1000 + 1000));
}

TEST_F(LayawaysAppTest, CancellationRefundsPartAndKeepsTheRest) {
  auto v = variant("Sofa", "Standard", 6000, 3000, 4);
  // A 6000 sofa is set aside as two at 3000 each with a 5000 deposit. Refunding 2000 on
  // cancellation forfeits the other 3000.
  json l = create(lines(v, 2, 3000), 0, 5000, "cash");
  const std::string ref = l["reference"];
  // The owner is the only one who may hand money back, so their own word authorises it.
  json cancelled = call(admin_, "CancelLayaway", json{l["id"], 2000, "", "changed mind", "", nullptr});
  EXPECT_EQ(cancelled["status"], "cancelled");
  EXPECT_DOUBLE_EQ(cancelled["cancel_refunded"].get<double>(), 2000);
  EXPECT_DOUBLE_EQ(cancelled["cancel_forfeited"].get<double>(), 3000);
  EXPECT_EQ(stock(v), 4) << "the goods are back on the shelf";
  // The CXL- entry empties the deposit held (2460 debited 5000), pays 2000 out of cash (1030) and
  // books the 3000 kept to 4460.
  EXPECT_DOUBLE_EQ(net("2460", "CXL-" + ref), 5000);
  EXPECT_DOUBLE_EQ(net("1030", "CXL-" + ref), -2000);
  EXPECT_DOUBLE_EQ(net("4460", "CXL-" + ref), -3000);
  EXPECT_DOUBLE_EQ(net("2460"), 0) << "nothing is left held as a deposit";
  // A second cancellation is refused rather than posted again.
  EXPECT_EQ(refusal(admin_, "CancelLayaway", json{l["id"], 0, "", "", "", nullptr}),
            "this layaway is already cancelled");

  // With nothing paid, no authoriser is asked and nothing is posted.
  json unpaid = create(lines(v, 1), 0, 0, "cash");
  // With nothing paid, the 100 refund asked for leads to no CXL- entry at all.
  call(admin_, "CancelLayaway", json{unpaid["id"], 100, "", "", "", nullptr});
  EXPECT_EQ(entries("CXL-" + unpaid["reference"].get<std::string>()), 0);
}

TEST_F(LayawaysAppTest, CompletionNeedsTheBalancePaidToTheKobo) {
  auto v = variant("Lamp", "Standard", 1000, 400, 5);
  // A deposit of 999.98 against a 1000 total leaves 0.02, which blocks completion.
  json l = create(lines(v, 1), 0, 999.98, "cash");
  EXPECT_EQ(refusal(admin_, "CompleteLayaway", json{l["id"], nullptr}),
            "₦0.02 is still outstanding on this layaway");
  // After one more kobo, the remaining 0.01 no longer blocks completion.
  call(admin_, "RecordLayawayPayment", json{l["id"], 0.01, "cash", "", "", nullptr});
  // Completion makes a sale whose method is 'layaway' and whose breakdown names the layaway
  // reference.
  json sale = call(admin_, "CompleteLayaway", json{l["id"], nullptr});
  const std::string saleID = sale["id"];
  EXPECT_EQ(sale["payment_method"], "layaway");
  EXPECT_EQ(sale["payment_breakdown"], l["reference"]);
  EXPECT_EQ(stock(v), 4) << "completion takes no stock again";
  // The deposits account clears exactly: the kobo never paid is not revenue.
  EXPECT_DOUBLE_EQ(net("2460"), 0);
  // Revenue (4200) is the 999.99 actually held, so 2460 nets to 0. The cost of 400 moves from 1520
  // to 5020.
  EXPECT_DOUBLE_EQ(net("4200", "POS-" + saleID), -999.99);
  EXPECT_DOUBLE_EQ(net("5020", "POS-" + saleID), 400);
  EXPECT_DOUBLE_EQ(net("1520", "POS-" + saleID), -400);

  // A reconciliation pass finds the sale booked and books nothing more.
  accounting::reconcileSalePostings(app_->currentDB(), app_->currentDB()->Now());
  EXPECT_EQ(entries("POS-" + saleID), 1);
  EXPECT_EQ(refusal(admin_, "CompleteLayaway", json{l["id"], nullptr}),
            "this layaway is already completed");
  // Neither the refused second completion nor the reconciliation adds a sale.
  EXPECT_EQ(count("SELECT count(*) FROM sales"), 1);
}

TEST_F(LayawaysAppTest, PaymentsAreCutToTheBalanceWithReferencesOfTheirOwn) {
  auto v = variant("Bike", "Red", 900, 400, 5);
  // No deposit and no method, so the whole 900 is still owed before the first payment.
  json l = create(lines(v, 1), 0, 0, "");
  call(admin_, "RecordLayawayPayment", json{l["id"], 100, "cash", "", "", nullptr});
  call(admin_, "RecordLayawayPayment", json{l["id"], 100, "transfer", "TX-9", "", nullptr});
  // After 100 + 100, this 5000 is cut to the 700 left, bringing the paid amount to 900.
  json last = call(admin_, "RecordLayawayPayment", json{l["id"], 5000, "cash", "", "", nullptr});
  EXPECT_DOUBLE_EQ(last["amount_paid"].get<double>(), 900) << "the last payment is cut";
  EXPECT_EQ(refusal(admin_, "RecordLayawayPayment", json{l["id"], 1, "cash", "", "", nullptr}),
            "this layaway is already fully paid");
  // Three payments within a second, three entries that can each be found again.
  const std::string stem = "PMT-" + l["reference"].get<std::string>() + "-TERMA-";
  EXPECT_EQ(entries(stem + "%"), 3);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(entries(stem + std::to_string(n)), 1) << n;
  // Only the 100 paid by transfer lands in the bank account 1060.
  EXPECT_DOUBLE_EQ(net("1060"), 100);

  json detail = call(admin_, "GetLayawayDetail", json{nullptr, l["id"]});
  EXPECT_EQ(detail["payments"].size(), 3u);
  EXPECT_EQ(detail["items"][0]["name"], "Bike (Red)");
  json list = call(admin_, "GetLayaways", json{nullptr, "", 0});
  ASSERT_EQ(list.size(), 1u);
  // The list summary gives the quantity and 'product (variant)' for each line.
  EXPECT_EQ(list[0]["item_summary"], "1× Bike (Red)");
  EXPECT_DOUBLE_EQ(list[0]["balance"].get<double>(), 0);
}

// A retry after an error, or of an attempt whose answer was lost, never holds the goods
// twice; a posting that fails leaves the layaway as it was.
TEST_F(LayawaysAppTest, RetriesAndFailedPostingsLeaveNothingHalfDone) {
  auto v = variant("Chair", "Standard", 500, 200, 3);
  // Two lines of 2 each for a variant with 3 in stock: each line fits alone but 4 together do not.
  // The refusal leaves both the stock and the layaways table untouched.
  json twoLines = json::array({{{"variant_id", v.ID}, {"quantity", 2}, {"price", 0}},
                               {{"variant_id", v.ID}, {"quantity", 2}, {"price", 0}}});
  EXPECT_EQ(refusal(admin_, "CreateLayaway", json{nullptr, customer_, twoLines, 0, 0, "cash", ""}),
            "not enough stock to set aside for Chair-Standard");
  EXPECT_EQ(stock(v), 3);
  EXPECT_EQ(count("SELECT count(*) FROM layaways"), 0);

  // Renaming the deposit account makes the deposit posting fail, and the layaway and its stock
  // hold are undone with it.
  run("UPDATE accounts SET code = 'X2460' WHERE code = '2460'");
  EXPECT_EQ(refusal(admin_, "CreateLayaway",
                    json{nullptr, customer_, lines(v, 1), 0, 100, "cash", "till-try-1"}),
            "deposit posting failed: chart of accounts is missing the cash or deposit account");
  EXPECT_EQ(stock(v), 3) << "the failed deposit left no goods set aside";
  run("UPDATE accounts SET code = '2460' WHERE code = 'X2460'");
  // After the account is restored, the same client uid creates the layaway once. The repeat
  // returns the first layaway and sets nothing aside.
  json first = create(lines(v, 1), 0, 100, "cash", "till-try-1");
  json again = create(lines(v, 1), 0, 100, "cash", "till-try-1");
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(stock(v), 2) << "the retry set nothing aside again";

  // Hiding the forfeit account makes cancellation fail; the layaway stays active and the goods
  // stay held.
  run("UPDATE accounts SET code = 'X4460' WHERE code = '4460'");
  EXPECT_NE(refusal(admin_, "CancelLayaway", json{first["id"], 0, "", "", "", nullptr})
                .find("cancellation posting failed"),
            std::string::npos);
  EXPECT_EQ(stock(v), 2);
  EXPECT_EQ(call(admin_, "GetLayawayDetail", json{nullptr, first["id"]})["status"], "active");
  run("UPDATE accounts SET code = '4460' WHERE code = 'X4460'");
  // Refunding 0 forfeits the whole 100 deposit to 4460, and the chair's stock goes back to 3.
  call(admin_, "CancelLayaway", json{first["id"], 0, "", "", "", nullptr});
  EXPECT_DOUBLE_EQ(net("4460"), -100);
  EXPECT_EQ(stock(v), 3);
}

TEST_F(LayawaysAppTest, OnlyTheBranchHoldingTheGoodsManagesThem) {
  auto v = variant("Desk", "Standard", 800, 300, 5);
  json l = create(lines(v, 1), 0, 0, "cash");
  // Moves every layaway to branch 9, so this terminal no longer holds the goods.
  run("UPDATE layaways SET branch_id = 9");
  EXPECT_EQ(refusal(admin_, "RecordLayawayPayment", json{l["id"], 10, "cash", "", "", nullptr}),
            "this layaway belongs to another branch — manage it at the branch holding the goods");
  // With the terminal's branch set to 0, the same payment is accepted.
  run("UPDATE tenant_configs SET branch_id = 0");
  call(admin_, "RecordLayawayPayment", json{l["id"], 10, "cash", "", "", nullptr});
}

TEST_F(LayawaysAppTest, ADiscountOrAPriceCutNeedsWhatItNeedsOnASale) {
  auto v = variant("Rug", "Standard", 800, 300, 5);
  // A cashier with only pos:read and pos:write, signed in with a PIN of their own.
  SessionPtr cashier = signIn(user("cashier", role("Cashier", {"pos:read", "pos:write"}), "5555"), "5555");
  // A 50 discount without permission is refused before any stock is taken.
  EXPECT_EQ(refusal(cashier, "CreateLayaway", json{nullptr, customer_, lines(v, 1), 50, 0, "", ""}),
            "giving a discount needs the 'sales:discount' permission or a manager's approval");
  EXPECT_EQ(stock(v), 5);
  // A manager's approval at the till for the discount; the retry then gives 800 − 50 = 750.
  call(cashier, "ApproveAtTill", json{"sales:discount", "1234"});
  json l = call(cashier, "CreateLayaway", json{nullptr, customer_, lines(v, 1), 50, 0, "", ""});
  EXPECT_DOUBLE_EQ(l["total_amount"].get<double>(), 750);

  // So does a line below its catalogue price; the catalogue price itself needs nothing.
  EXPECT_EQ(refusal(cashier, "CreateLayaway", json{nullptr, customer_, lines(v, 1, 500), 0, 0, "", ""}),
            "selling below the catalogue price (line 1: 500.00 instead of 800.00) needs the "
            "'sales:price_override' permission or a manager's approval");
  // The refused below-price line took nothing: 4 are left after the one layaway above.
  EXPECT_EQ(stock(v), 4);
  // At exactly the catalogue price no approval is needed, and stock goes to 3.
  call(cashier, "CreateLayaway", json{nullptr, customer_, lines(v, 1, 800), 0, 0, "", ""});
  call(cashier, "ApproveAtTill", json{"sales:price_override", "1234"});
  l = call(cashier, "CreateLayaway", json{nullptr, customer_, lines(v, 1, 500), 0, 0, "", ""});
  EXPECT_DOUBLE_EQ(l["total_amount"].get<double>(), 500);
  // Each successful layaway held one rug, so 5 − 3 = 2 are left.
  EXPECT_EQ(stock(v), 2);
}

}  // namespace
}  // namespace zentrel::testing
