// The debtors book as the page calls it: what customers owe on credit sales, repayments with
// their ledger entries, and the safety of a repayment sent twice or cut short by a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_fixture.h"
#include "core/money.h"
#include "db/mapper.h"
#include "models/catalogue.h"
#include "models/sales.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;

class DebtorsAppTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    configure();
    s_ = signIn(user("owner", adminRole(), "9999"), "9999");
    item_ = variant("Cloth", "Yard", 500, 200, 1000);
    models::Customer c;
    c.Name = "Kemi";
    c.Phone = "08030000000";
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE(lease.ok());
    ASSERT_TRUE(db::Create(**lease, c).ok());
    kemi_ = c.ID;
  }

  // A sale on account of `yards` at 500 with `paid` taken in cash at the till, booked in the
  // ledger, dated `hoursAgo` hours back so that sales have a clear order.
  std::string creditSale(int yards, double paid, int hoursAgo) {
    json line = {{"product_id", item_.ProductID},
                 {"variant_id", item_.ID},
                 {"quantity", yards},
                 {"price", 500}};
    const std::string tender =
        paid > 0 ? "account:{\"paid\":" + std::to_string(static_cast<int>(paid)) +
                       ",\"tender\":\"cash\"}"
                 : "account";
    const std::string id =
        call(s_, "CompleteSale", json{nullptr, kemi_, json::array({line}), 0, tender})
            .get<std::string>();
    app_->tasks().WaitIdle();
    const Time when = Time::NowUTC().Add(std::chrono::hours(-hoursAgo));
    run("UPDATE sales SET created_at = ? WHERE id = ?", {db::V(when), db::V(id)});
    return id;
  }

  void run(const std::string& sql, const std::vector<db::Value>& args = {}) {
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE(lease.ok());
    auto r = (*lease)->Run(sql, args);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().Message();
  }

  double scalar(const std::string& sql, const std::vector<db::Value>& args = {}) {
    auto lease = app_->currentDB()->Acquire();
    auto v = (*lease)->Scalar(sql, args);
    if (!v.ok()) return -1e9;
    if (auto* d = std::get_if<double>(&*v)) return RoundKobo(*d);
    if (auto* i = std::get_if<int64_t>(&*v)) return static_cast<double>(*i);
    return 0;
  }

  // Debits minus credits on an account over all posted entries.
  double net(const std::string& code) {
    return scalar(
        "SELECT COALESCE(sum(l.debit - l.credit), 0) FROM journal_lines l"
        " JOIN journal_entries e ON e.id = l.journal_entry_id"
        " JOIN accounts a ON a.id = l.account_id WHERE a.code = ? AND e.status = 'posted'",
        {db::V(code)});
  }

  json repay(double amount, const std::string& method, const std::string& uid = "") {
    return call(s_, "RecordDebtorPayment", json{kemi_, amount, method, "", "", nullptr, uid});
  }

  double outstanding() {
    return call(s_, "GetDebtorDetail", json{nullptr, kemi_})["outstanding"].get<double>();
  }

  SessionPtr s_;
  models::ProductVariant item_;
  uint64_t kemi_ = 0;
};

// The worked cases, each on a fresh terminal, checked against the list, the detail and the
// receivables account of the ledger.
TEST_F(DebtorsAppTest, WorkedExamples) {
  enum class Case { kOldestFirst, kCutToBalance, kTenderAccount, kReturnHandsBackMoney };
  const struct {
    const char* name;
    Case which;
    double owed;  // what the customer owes at the end, also the 1200 balance
  } rows[] = {
      {"3000 then 2000 on credit, 4000 repaid: the older sale is paid first", Case::kOldestFirst,
       1000},
      {"9999 paid against 1500 records 1500, and again is refused", Case::kCutToBalance, 0},
      {"a transfer repayment goes to the bank, cash to the cash account", Case::kTenderAccount,
       1000},
      {"3000 with 1000 paid, 1500 returned with 500 handed back: 1000 owed",
       Case::kReturnHandsBackMoney, 1000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    ops_ = OperationRegistry();
    SetUp();
    switch (row.which) {
      case Case::kOldestFirst: {
        const std::string older = creditSale(6, 0, 48);
        const std::string newer = creditSale(4, 0, 2);
        EXPECT_DOUBLE_EQ(repay(4000, "cash")["amount"].get<double>(), 4000);
        json detail = call(s_, "GetDebtorDetail", json{nullptr, kemi_});
        ASSERT_EQ(detail["sales"].size(), 2u);
        EXPECT_EQ(detail["sales"][0]["sale_id"], older);
        EXPECT_DOUBLE_EQ(detail["sales"][0]["paid"].get<double>(), 3000);
        EXPECT_DOUBLE_EQ(detail["sales"][0]["outstanding"].get<double>(), 0);
        EXPECT_EQ(detail["sales"][1]["sale_id"], newer);
        EXPECT_DOUBLE_EQ(detail["sales"][1]["paid"].get<double>(), 1000);
        EXPECT_DOUBLE_EQ(detail["sales"][1]["outstanding"].get<double>(), 1000);
        json list = call(s_, "GetDebtors", json{nullptr, 0});
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]["name"], "Kemi");
        EXPECT_DOUBLE_EQ(list[0]["credit_total"].get<double>(), 5000);
        EXPECT_DOUBLE_EQ(list[0]["paid_total"].get<double>(), 4000);
        EXPECT_EQ(list[0]["credit_sale_count"], 2);
        EXPECT_EQ(list[0]["days_outstanding"], 2);
        break;
      }
      case Case::kCutToBalance: {
        creditSale(3, 0, 1);
        json p = repay(9999, "cash");
        EXPECT_DOUBLE_EQ(p["amount"].get<double>(), 1500);
        EXPECT_EQ(refusal(s_, "RecordDebtorPayment", json{kemi_, 10, "cash", "", "", nullptr, ""}),
                  "Kemi has no outstanding balance");
        EXPECT_EQ(call(s_, "GetDebtors", json{nullptr, 0}), json::array());
        break;
      }
      case Case::kTenderAccount: {
        creditSale(6, 0, 1);
        repay(1500, "Bank Transfer");
        EXPECT_DOUBLE_EQ(net("1060"), 1500);
        repay(500, "cash");
        EXPECT_DOUBLE_EQ(net("1030"), 500);
        EXPECT_EQ(refusal(s_, "RecordDebtorPayment", json{kemi_, 10, "account", "", "", nullptr, ""}),
                  "a repayment is taken in cash, card or transfer, not \"account\"");
        break;
      }
      case Case::kReturnHandsBackMoney: {
        const std::string sale = creditSale(6, 1000, 1);
        const double line = scalar("SELECT min(id) FROM sale_items WHERE sale_id = ?", {db::V(sale)});
        json refund = {{"sale_id", sale},
                       {"reason", "too much"},
                       {"payment_method", "cash"},
                       {"items", json::array({{{"sale_item_id", line}, {"quantity", 3}}})},
                       {"approver_pin", ""}};
        call(s_, "ProcessPartialSaleRefund", json::array({refund}));
        app_->tasks().WaitIdle();
        EXPECT_DOUBLE_EQ(scalar("SELECT cash_refunded FROM sale_returns WHERE sale_id = ?",
                                {db::V(sale)}),
                         500);
        break;
      }
    }
    EXPECT_DOUBLE_EQ(outstanding(), row.owed);
    EXPECT_DOUBLE_EQ(net("1200"), row.owed) << "what is owed is what receivables hold";
  }
}

// A repayment and its entry are written together, and sending the same repayment again
// (a retry after an error or a lost answer) records it once.
TEST_F(DebtorsAppTest, ARepaymentIsRecordedOnceWithItsEntry) {
  creditSale(10, 0, 1);
  // The repayment's own write fails after its entry was made: neither is kept.
  run("CREATE TRIGGER refuse_payment BEFORE INSERT ON debtor_payments "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  const std::string uid = "7d7e4c1e-0f5c-4d8a-9c53-0c2b9f1d2a11";
  const json args = {kemi_, 2000, "cash", "", "", nullptr, uid};
  EXPECT_NE(refusal(s_, "RecordDebtorPayment", args).find("disk full"), std::string::npos);
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries WHERE description LIKE 'Debtor repayment%'"),
            0);
  run("DROP TRIGGER refuse_payment");

  json first = call(s_, "RecordDebtorPayment", args);
  json again = call(s_, "RecordDebtorPayment", args);
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(scalar("SELECT count(*) FROM debtor_payments"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries WHERE description = 'Debtor repayment: Kemi'"),
            1);
  EXPECT_DOUBLE_EQ(outstanding(), 3000);
  // Its entry is the one it names, and it waits for upload like a sale.
  EXPECT_EQ(scalar("SELECT count(*) FROM debtor_payments p JOIN journal_entries e"
                   " ON e.id = p.journal_entry_id WHERE e.reference = p.reference"
                   " AND p.synced_at IS NULL AND p.client_uid = ?",
                   {db::V(uid)}),
            1);
}

// Receipt numbers carry the terminal's marker and count its own receipts, so two made in the
// same second differ, and a number another terminal made is never made here.
TEST_F(DebtorsAppTest, ReceiptNumbersAreTheTerminalsOwn) {
  creditSale(10, 0, 1);
  EXPECT_EQ(repay(100, "cash")["reference"], "DEBT-TERMA-0001");
  // A repayment pulled from another terminal, and a hand-made reference that took this
  // terminal's next number.
  run("INSERT INTO debtor_payments (client_uid, customer_id, amount, reference) VALUES"
      " ('other', ?, 100, 'DEBT-TERMB-0001')",
      {db::V(kemi_)});
  EXPECT_EQ(call(s_, "RecordDebtorPayment", json{kemi_, 100, "cash", "DEBT-TERMA-0002", "", nullptr, ""})["reference"],
            "DEBT-TERMA-0002");
  EXPECT_EQ(repay(100, "cash")["reference"], "DEBT-TERMA-0003");
  EXPECT_EQ(refusal(s_, "RecordDebtorPayment", json{kemi_, 100, "cash", "DEBT-TERMB-0001", "", nullptr, ""}),
            "the reference DEBT-TERMB-0001 is already in use");
}

}  // namespace
}  // namespace zentrel::testing
