// Refunds, exchanges and voids as the till calls them: who may hand money back, who may void,
// and what reaches the ledger, on a database file the App opens itself.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "accounting/postings.h"
#include "accounting/reconcile.h"
#include "app/refund_rules.h"
#include "app_fixture.h"
#include "core/money.h"
#include "db/mapper.h"
#include "models/catalogue.h"
#include "models/sales.h"
#include "services/staff_service.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;

class RefundsAppTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    configure();
    kettle_ = variant("Kettle", "Standard", 1000, 500, 100);
  }

  std::string sell(const SessionPtr& s, const models::ProductVariant& v, double price,
                   const std::string& tender = "cash", int quantity = 1) {
    json line = {{"product_id", v.ProductID},
                 {"variant_id", v.ID},
                 {"quantity", quantity},
                 {"price", price}};
    json items = json::array({line});
    return call(s, "CompleteSale", json{nullptr, 0, items, 0, tender}).get<std::string>();
  }

  uint64_t firstLine(const std::string& saleID) {
    auto lease = app_->currentDB()->Acquire();
    auto v = (*lease)->Scalar("SELECT min(id) FROM sale_items WHERE sale_id = ?", {db::V(saleID)});
    return v.ok() ? static_cast<uint64_t>(std::get<int64_t>(*v)) : 0;
  }

  models::SaleReturn lastReturn(const std::string& saleID) {
    auto lease = app_->currentDB()->Acquire();
    auto r = db::Query<models::SaleReturn>(**lease)
                 .Where("sale_id = ?", {db::V(saleID)})
                 .Order("id DESC")
                 .First();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : models::SaleReturn{};
  }

  std::string saleField(const std::string& saleID, const std::string& column) {
    auto lease = app_->currentDB()->Acquire();
    auto v = (*lease)->Scalar("SELECT " + column + " FROM sales WHERE id = ?", {db::V(saleID)});
    return v.ok() && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : "";
  }

  // Entries with exactly this reference.
  int64_t entries(const std::string& reference) {
    auto lease = app_->currentDB()->Acquire();
    auto v = (*lease)->Scalar("SELECT count(*) FROM journal_entries WHERE reference = ?",
                              {db::V(reference)});
    return v.ok() ? std::get<int64_t>(*v) : -1;
  }

  // Debits minus credits on an account over the counted entries whose reference is one of
  // `references` (every entry when empty).
  double net(const std::string& code, const std::vector<std::string>& references = {}) {
    std::string sql =
        "SELECT COALESCE(sum(l.debit - l.credit), 0) FROM journal_lines l"
        " JOIN journal_entries e ON e.id = l.journal_entry_id"
        " JOIN accounts a ON a.id = l.account_id"
        " WHERE a.code = ? AND e.status = 'posted'";
    std::vector<db::Value> args = {db::V(code)};
    if (!references.empty()) {
      sql += " AND e.reference IN (";
      for (size_t i = 0; i < references.size(); ++i) {
        sql += i ? ",?" : "?";
        args.push_back(db::V(references[i]));
      }
      sql += ")";
    }
    auto lease = app_->currentDB()->Acquire();
    auto v = (*lease)->Scalar(sql, args);
    if (!v.ok()) return -1e9;
    if (auto* d = std::get_if<double>(&*v)) return RoundKobo(*d);
    return static_cast<double>(std::get<int64_t>(*v));
  }

  void waitForBackgroundWork() { app_->tasks().WaitIdle(); }

  models::ProductVariant kettle_;
};

// Who authorises money going back, as the staff of a shop grows.
TEST_F(RefundsAppTest, AuthoriserRules) {
  auto cashierRole = role("Cashier", {"pos:write"});
  auto managerRole = role("Manager", {"pos:write", "sales:refund"});
  auto cashier = user("cashier", cashierRole, "5555");
  services::PINThrottle throttle;
  auto lease = app_->currentDB()->Acquire();
  ASSERT_TRUE(lease.ok());
  auto resolve = [&](const models::User& rep, const std::string& pin) -> std::string {
    auto got = resolveRefundAuthoriser(**lease, throttle, rep.ID, pin);
    return got.ok() ? "user " + std::to_string(*got) : got.error().Message();
  };
  const std::string noOne =
      "no one here can authorise a refund — give a manager the 'refund sales' permission first";
  const std::string needPIN = "a manager PIN is required to authorise handing money back";
  const std::string needSecond =
      "handing money back needs a second authoriser — ask another manager to enter their PIN";
  const std::string notAuthoriser = "that PIN does not belong to anyone who can authorise a refund";

  EXPECT_EQ(resolve(cashier, "1111"), noOne);

  auto first = user("first", managerRole, "1111");
  const std::string byFirst = "user " + std::to_string(first.ID);
  EXPECT_EQ(resolve(cashier, " "), needPIN);
  EXPECT_EQ(resolve(cashier, "1111"), byFirst);
  EXPECT_EQ(resolve(cashier, "5555"), notAuthoriser);
  EXPECT_EQ(resolve(first, ""), byFirst) << "the only authoriser needs no PIN";

  auto second = user("second", managerRole, "2222");
  const std::string bySecond = "user " + std::to_string(second.ID);
  EXPECT_EQ(resolve(first, ""), needSecond);
  EXPECT_EQ(resolve(first, "1111"), notAuthoriser) << "one's own PIN is no second signature";
  EXPECT_EQ(resolve(first, "2222"), bySecond);
  EXPECT_EQ(resolve(cashier, "1111"), byFirst);

  ASSERT_TRUE(
      (*lease)->Run("UPDATE users SET status = 'suspended' WHERE id = ?", {db::V(second.ID)}).ok());
  EXPECT_EQ(resolve(first, ""), byFirst) << "a suspended manager authorises nothing";

  // Wrong approver PINs are throttled against the user entering them.
  for (int i = 1; i < services::PINThrottle::kFreeMisses; ++i)
    EXPECT_EQ(resolve(cashier, "0000"), notAuthoriser);
  EXPECT_EQ(resolve(cashier, "0000"), "too many wrong PINs — try again in 30 seconds");
  EXPECT_EQ(resolve(cashier, "1111"), "too many wrong PINs — try again in 30 seconds");
}

// The same, with time moved by hand.
class RefundsAppTimedTest : public RefundsAppTest {
 protected:
  bool manualTime() const override { return true; }
};

// Approver PINs are counted on their own, per terminal and per approver: the cashier's own
// sign-ins do not clear the count, a PIN is tried only for a sale that exists, and a PIN one
// knows does not reset the count that protects another approver's.
TEST_F(RefundsAppTimedTest, ApproverPINsHaveTheirOwnCount) {
  auto cashier = user("cashier", role("Cashier", {"pos:write"}), "5555");
  auto managers = role("Manager", {"pos:write", "sales:refund"});
  auto first = user("first", managers, "1111");
  auto second = user("second", managers, "2222");
  SessionPtr till = signIn(cashier, "5555");
  const std::string sale = sell(signIn(first, "1111"), kettle_, 1000, "cash", 10);
  auto refund = [&](const std::string& saleID, const std::string& pin) {
    json line = {{"sale_item_id", saleID == sale ? firstLine(sale) : 1}, {"quantity", 1}};
    json input = {{"sale_id", saleID},
                  {"reason", "faulty"},
                  {"payment_method", "cash"},
                  {"items", json::array({line})},
                  {"approver_pin", pin}};
    CallOutcome out = ops_.Call("ProcessPartialSaleRefund", json::array({input}), till);
    return out.kind == CallOutcome::Kind::kOk ? std::string("ok") : out.error;
  };
  const std::string notAuthoriser = "that PIN does not belong to anyone who can authorise a refund";
  const std::string locked30 = "too many wrong PINs — try again in 30 seconds";

  // No sale, no PIN tried: right and wrong PINs answer alike and count nothing.
  for (const char* pin : {"1111", "0000", "0001", "0002", "0003", "0004", "0005"})
    EXPECT_EQ(refund("no-such-sale", pin), "sale transaction not found") << pin;

  // Five wrong PINs lock approvals on this terminal ...
  for (int i = 1; i < services::PINThrottle::kFreeMisses; ++i)
    EXPECT_EQ(refund(sale, "000" + std::to_string(i)), notAuthoriser) << i;
  EXPECT_EQ(refund(sale, "0009"), locked30);
  // ... and the cashier signing in or clocking in again clears nothing.
  till = signIn(cashier, "5555");
  EXPECT_EQ(ops_.Call("ClockInByPin", json{cashier.ID, "5555"}).kind, CallOutcome::Kind::kOk);
  EXPECT_EQ(refund(sale, "1111"), locked30);

  // After the wait, a PIN the cashier knows (first's) works again, but it does not clear
  // what the guesses cost second: the next wrong guess locks second out at once, and second
  // is not even tried until that wait is over.
  clock_.Advance(std::chrono::seconds(30));
  EXPECT_EQ(refund(sale, "1111"), "ok");
  EXPECT_EQ(refund(sale, "0000"), notAuthoriser);
  EXPECT_EQ(refund(sale, "2222"), notAuthoriser) << "second's count still stands";
  EXPECT_EQ(refund(sale, "1111"), "ok");
  clock_.Advance(std::chrono::seconds(60));
  EXPECT_EQ(refund(sale, "2222"), "ok");
  waitForBackgroundWork();
}

// Whole and partial refunds and exchanges through the App act as the signed-in user, and
// money going back needs an authoriser.
TEST_F(RefundsAppTest, RefundsActAsTheSignedInUserWithAnAuthoriser) {
  auto cashierRole = role("Cashier", {"pos:write"});
  auto managerRole = role("Manager", {"pos:write", "sales:refund"});
  auto cashier = user("cashier", cashierRole, "5555");
  auto manager = user("manager", managerRole, "1111");
  SessionPtr till = signIn(cashier, "5555");
  SessionPtr office = signIn(manager, "1111");

  // The whole refund: asks for the authoriser like a partial one and credits the cashier
  // who took it, not the manager who rang the sale up.
  const std::string sale = sell(office, kettle_, 1000);
  EXPECT_EQ(refusal(till, "ProcessSaleRefund", json{sale, "faulty", ""}),
            "a manager PIN is required to authorise handing money back");
  EXPECT_EQ(saleField(sale, "status"), "Completed");
  call(till, "ProcessSaleRefund", json{sale, "faulty", "1111"});
  models::SaleReturn whole = lastReturn(sale);
  EXPECT_EQ(whole.SalesRepID, cashier.ID);
  EXPECT_EQ(whole.ApprovedByID, manager.ID);
  EXPECT_DOUBLE_EQ(whole.CashRefunded, 1000);
  EXPECT_EQ(saleField(sale, "status"), "Refunded");

  // A partial refund cannot be taken in someone else's name.
  const std::string second = sell(office, kettle_, 1000, "cash", 2);
  json partialLine = {{"sale_item_id", firstLine(second)}, {"quantity", 1}};
  json partial = {{"sale_id", second},
                  {"sales_rep_id", manager.ID},
                  {"reason", "dented"},
                  {"payment_method", "cash"},
                  {"items", json::array({partialLine})},
                  {"approver_pin", "1111"},
                  // Fields the page cannot set are ignored.
                  {"ApprovedByID", cashier.ID},
                  {"client_uid", "forged"}};
  EXPECT_EQ(refusal(till, "ProcessPartialSaleRefund", json::array({partial})),
            "you can act only as the signed-in user");
  partial["sales_rep_id"] = cashier.ID;
  call(till, "ProcessPartialSaleRefund", json::array({partial}));
  models::SaleReturn part = lastReturn(second);
  EXPECT_EQ(part.SalesRepID, cashier.ID);
  EXPECT_EQ(part.ApprovedByID, manager.ID);
  EXPECT_NE(part.ClientUID, "forged");
  EXPECT_EQ(saleField(second, "status"), "Partially Refunded");

  // An exchange needs an authoriser only when money would go to the customer.
  auto dear = variant("Lamp", "Standard", 1500, 700, 10);
  auto cheap = variant("Mug", "Standard", 400, 200, 10);
  auto exchange = [&](const std::string& saleID, const models::ProductVariant& v,
                      const std::string& pin) {
    json line = {{"sale_item_id", firstLine(saleID)}, {"quantity", 1}, {"disposition", "restock"}};
    json input = {{"sale_id", saleID},
                  {"reason", "swap"},
                  {"payment_method", "cash"},
                  {"returned_items", json::array({line})},
                  {"replacement_variant_id", v.ID},
                  {"replacement_quantity", 1},
                  {"approver_pin", pin}};
    return json::array({input});
  };
  const std::string third = sell(office, kettle_, 1000);
  EXPECT_EQ(call(till, "ProcessItemExchange", exchange(third, dear, "")).get<double>(), 500);
  EXPECT_EQ(lastReturn(third).ApprovedByID, 0u);
  const std::string fourth = sell(office, kettle_, 1000);
  EXPECT_EQ(refusal(till, "ProcessItemExchange", exchange(fourth, cheap, "")),
            "a manager PIN is required to authorise handing money back");
  EXPECT_EQ(call(till, "ProcessItemExchange", exchange(fourth, cheap, "1111")).get<double>(), -600);
  EXPECT_EQ(lastReturn(fourth).ApprovedByID, manager.ID);
  EXPECT_EQ(lastReturn(fourth).SalesRepID, cashier.ID);
  waitForBackgroundWork();
}

// Who may void is the signed-in user's stored role; the page sends only the sale and why.
TEST_F(RefundsAppTest, OnlyManagersAndAdminsVoid) {
  auto cashierRole = role("Cashier", {"pos:write", "sales:refund"});
  auto managerRole = role("Manager", {"pos:write"});
  auto cashier = user("cashier", cashierRole, "5555");
  auto manager = user("mgr", managerRole, "1111");
  SessionPtr till = signIn(cashier, "5555");
  SessionPtr office = signIn(manager, "1111");
  const std::string sale = sell(till, kettle_, 1000);

  EXPECT_EQ(refusal(till, "VoidSale", json{sale, "rung twice"}),
            "unauthorized: only managers and admins can void a sale");
  // The old shape with an acting user and a role name is refused outright.
  refusal(till, "VoidSale", json{manager.ID, "Manager", sale, "rung twice"});
  EXPECT_EQ(saleField(sale, "status"), "Completed");

  EXPECT_EQ(refusal(office, "VoidSale", json{sale, " "}), "a reason is required to void a sale");
  call(office, "VoidSale", json{sale, "rung twice"});
  EXPECT_EQ(saleField(sale, "status"), "Voided");
  EXPECT_EQ(saleField(sale, "voided_by"), "mgr");
  EXPECT_EQ(refusal(office, "VoidSale", json{sale, "again"}), "this sale has already been voided");
  waitForBackgroundWork();
}

// A scripted run of every kind of event: each reaches the ledger once, a second pass of the
// reconciliation books nothing more, and the drawer's cash is what was handed over.
TEST_F(RefundsAppTest, EveryEventReachesTheLedgerOnce) {
  auto admin = user("owner", adminRole(), "9999");
  SessionPtr s = signIn(admin, "9999");
  auto large = variant("Jacket", "Large", 1700, 850, 5);
  auto small = variant("Jacket", "Small", 1500, 700, 5, large.ProductID);

  const std::string refunded = sell(s, kettle_, 1000, "cash", 2);
  const std::string exchanged = sell(s, large, 2000);  // 300 above the catalogue price
  const std::string voided = sell(s, kettle_, 1000);
  const std::string byCard = sell(s, kettle_, 1000, "card");
  waitForBackgroundWork();  // every sale booked

  json refundLine = {{"sale_item_id", firstLine(refunded)}, {"quantity", 1}};
  json refund = {{"sale_id", refunded},
                 {"reason", "dented"},
                 {"payment_method", "cash"},
                 {"items", json::array({refundLine})},
                 {"approver_pin", ""}};
  call(s, "ProcessPartialSaleRefund", json::array({refund}));
  json returnedLine = {{"sale_item_id", firstLine(exchanged)}, {"quantity", 1}};
  json replacement = {{"variant_id", small.ID}, {"quantity", 1}};
  json swap = {{"sale_id", exchanged},
               {"reason", "too big"},
               {"payment_method", "cash"},
               {"returned_items", json::array({returnedLine})},
               {"replacement_items", json::array({replacement})}};
  EXPECT_EQ(call(s, "ProcessItemExchange", json::array({swap})).get<double>(), -200);
  call(s, "VoidSale", json{voided, "rung twice"});
  call(s, "ProcessSaleRefund", json{byCard, "faulty", ""});
  waitForBackgroundWork();

  // Late reconciliation passes find everything booked.
  const Time later = Time::Now().Add(std::chrono::minutes(5));
  (void)accounting::reconcileSalePostings(app_->currentDB(), later);
  (void)accounting::reconcileReturnPostings(app_->currentDB(), later);

  const std::string refundUID = lastReturn(refunded).ClientUID;
  const std::string exchangeUID = lastReturn(exchanged).ClientUID;
  const std::string cardUID = lastReturn(byCard).ClientUID;
  const struct {
    std::string reference;
    int64_t count;
  } expected[] = {
      {"POS-" + refunded, 1},         {"POS-" + exchanged, 1},
      {"POS-" + voided, 1},           {"POS-" + byCard, 1},
      {"RETURN-" + refundUID, 1},     {"RETURN-" + cardUID, 1},
      {"EXCHANGE-" + exchangeUID, 1}, {"EXCHANGE-" + exchangeUID + "-COGS", 1},
      {"VOID-" + voided, 1},          {"RETURN-" + exchangeUID, 0},
  };
  for (const auto& e : expected) EXPECT_EQ(entries(e.reference), e.count) << e.reference;
  auto lease = app_->currentDB()->Acquire();
  auto exc =
      (*lease)->Scalar("SELECT count(*) FROM journal_entries WHERE reference LIKE 'POS-EXC-%'");
  ASSERT_TRUE(exc.ok());
  EXPECT_EQ(std::get<int64_t>(*exc), 0) << "an exchange's own sale is booked through its return";

  auto trial = accounting::Ledger(app_->currentDB()).GetTrialBalance("", 0);
  ASSERT_TRUE(trial.ok());
  EXPECT_TRUE((*trial)["is_balanced"].get<bool>());
  // Cash: 2000 + 2000 + 1000 taken; 1000 refunded, 200 given back on the exchange, 1000
  // voided. The card sale was refunded to the card.
  EXPECT_DOUBLE_EQ(net("1030"), 2800);
  EXPECT_DOUBLE_EQ(net("1060"), 0);
  EXPECT_DOUBLE_EQ(net("4200"), -2800);
  // The voided sale leaves nothing on any account.
  for (const char* code : {"1030", "4200", "5020", "1520"})
    EXPECT_DOUBLE_EQ(net(code, {"POS-" + voided, "VOID-" + voided}), 0) << code;
}

// The void and the sale's own background booking race for the posting lock: whichever wins,
// the books end at zero for the sale.
TEST_F(RefundsAppTest, VoidRacingTheSalesBookingLeavesTheBooksAtZero) {
  auto admin = user("owner", adminRole(), "9999");
  SessionPtr s = signIn(admin, "9999");
  auto& lock = accounting::salePostingLock();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::string sale;
    std::thread voider;
    {
      std::unique_lock held(lock);
      sale = sell(s, kettle_, 1000);  // its booking now waits for the lock
      while (lock.Waiting() < 1) std::this_thread::yield();
      voider = std::thread([&] { call(s, "VoidSale", json{sale, "rung twice"}); });
      // The void has committed and its reversal waits for the lock too.
      while (lock.Waiting() < 2) std::this_thread::yield();
    }
    voider.join();
    waitForBackgroundWork();
    EXPECT_EQ(saleField(sale, "status"), "Voided");
    EXPECT_EQ(entries("POS-" + sale), entries("VOID-" + sale));
    EXPECT_LE(entries("VOID-" + sale), 1);
    for (const char* code : {"1030", "4200", "5020", "1520"})
      EXPECT_DOUBLE_EQ(net(code, {"POS-" + sale, "VOID-" + sale}), 0) << code;
  }
  // Left to run free, in whatever order the threads happen to take.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string sale = sell(s, kettle_, 1000);
    std::thread voider([&] { call(s, "VoidSale", json{sale, "rung twice"}); });
    voider.join();
    waitForBackgroundWork();
    EXPECT_EQ(entries("POS-" + sale), entries("VOID-" + sale));
    EXPECT_DOUBLE_EQ(net("4200", {"POS-" + sale, "VOID-" + sale}), 0);
  }
  // Booked first, voided after: reversed once.
  const std::string booked = sell(s, kettle_, 1000);
  waitForBackgroundWork();
  call(s, "VoidSale", json{booked, "rung twice"});
  EXPECT_EQ(entries("VOID-" + booked), 1);
  EXPECT_DOUBLE_EQ(net("4200", {"POS-" + booked, "VOID-" + booked}), 0);
  EXPECT_DOUBLE_EQ(net("4200"), 0);
}

// A credit sale of 3000 with 1000 paid: money goes back only up to what was paid, from the
// tender that took it, and the rest of the credit comes off what the customer owes.
TEST_F(RefundsAppTest, RefundingACreditSaleReducesTheReceivable) {
  auto admin = user("owner", adminRole(), "9999");
  SessionPtr s = signIn(admin, "9999");
  models::Customer customer;
  customer.Name = "Kemi";
  customer.Phone = "08030000000";
  {
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE(db::Create(**lease, customer).ok());
  }
  auto creditSale = [&] {
    json line = {{"product_id", kettle_.ProductID},
                 {"variant_id", kettle_.ID},
                 {"quantity", 3},
                 {"price", 1000}};
    return call(s, "CompleteSale",
                json{nullptr, customer.ID, json::array({line}), 0,
                     R"(account:{"paid":1000,"tender":"cash"})"})
        .get<std::string>();
  };
  const struct {
    const char* name;
    int quantity;  // 0: the whole sale through ProcessSaleRefund
    double credited, cash, receivable;
  } rows[] = {
      {"whole sale", 0, 3000, 1000, 2000},
      {"one of three, paid in cash", 1, 1000, 333.33, 666.67},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string sale = creditSale();
    if (row.quantity == 0) {
      call(s, "ProcessSaleRefund", json{sale, "not needed", ""});
    } else {
      json line = {{"sale_item_id", firstLine(sale)}, {"quantity", row.quantity}};
      json refund = {{"sale_id", sale},
                     {"reason", "not needed"},
                     {"payment_method", "cash"},
                     {"items", json::array({line})},
                     {"approver_pin", ""}};
      call(s, "ProcessPartialSaleRefund", json::array({refund}));
    }
    waitForBackgroundWork();
    const std::string reference = "RETURN-" + lastReturn(sale).ClientUID;
    EXPECT_EQ(entries(reference), 1);
    EXPECT_DOUBLE_EQ(net("4200", {reference}), row.credited);
    EXPECT_DOUBLE_EQ(net("1030", {reference}), -row.cash);
    EXPECT_DOUBLE_EQ(net("1200", {reference}), -row.receivable);
  }
  auto trial = accounting::Ledger(app_->currentDB()).GetTrialBalance("", 0);
  ASSERT_TRUE(trial.ok());
  EXPECT_TRUE((*trial)["is_balanced"].get<bool>());
}

// Exchanges over the bridge: money goes back only as far as the sale took money (and only
// then is an authoriser asked for), the rest of a credit sale's credit comes off the
// balance, and a difference taken on account passes the credit-sale checks.
TEST_F(RefundsAppTest, ExchangesHandBackOnlyTheMoneyTheSaleTook) {
  auto cashier = user("cashier", role("Cashier", {"pos:write"}), "5555");
  auto managerRole = role("Manager", {"pos:write", "sales:refund"});
  user("first", managerRole, "1111");
  user("second", managerRole, "2222");
  SessionPtr s = signIn(cashier, "5555");
  const auto mug = variant("Mug", "Standard", 400, 150, 50);
  models::Customer customer;
  customer.Name = "Kemi";
  customer.Phone = "08030000000";
  {
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE(db::Create(**lease, customer).ok());
  }
  const struct {
    const char* name;
    const char* saleTender;
    int64_t customer;
    const char* exchangeTender;
    const char* pin;
    const char* refusal;  // or nullptr
    double answer, cash, receivable;
  } rows[] = {
      {"credit sale, 500 of 2000 paid: a quarter of the 1600 back", R"(account:{"paid":500})",
       static_cast<int64_t>(customer.ID), "cash", "1111", nullptr, -400, -400, -1200},
      {"the same without a PIN is refused", R"(account:{"paid":500})",
       static_cast<int64_t>(customer.ID), "cash", "",
       "handing money back needs a second authoriser — ask another manager to enter their PIN", 0,
       0, 0},
      {"credit sale with nothing paid: no money, no PIN", "account",
       static_cast<int64_t>(customer.ID), "cash", "", nullptr, 0, 0, -1600},
      {"cash sale: the whole difference back", "cash", 0, "cash", "1111", nullptr, -1600, -1600,
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    json line = {{"product_id", kettle_.ProductID},
                 {"variant_id", kettle_.ID},
                 {"quantity", 2},
                 {"price", 1000}};
    const std::string sale =
        call(s, "CompleteSale",
             json{nullptr, row.customer, json::array({line}), 0, row.saleTender})
            .get<std::string>();
    json input = {
        {"sale_id", sale},
        {"reason", "swap"},
        {"payment_method", row.exchangeTender},
        {"returned_items", json::array({{{"sale_item_id", firstLine(sale)}, {"quantity", 2}}})},
        {"replacement_items", json::array({{{"variant_id", mug.ID}, {"quantity", 1}}})},
        {"approver_pin", row.pin}};
    if (row.refusal != nullptr) {
      EXPECT_EQ(refusal(s, "ProcessItemExchange", json::array({input})), row.refusal);
      continue;
    }
    EXPECT_DOUBLE_EQ(call(s, "ProcessItemExchange", json::array({input})).get<double>(),
                     row.answer);
    waitForBackgroundWork();
    const std::string reference = "EXCHANGE-" + lastReturn(sale).ClientUID;
    EXPECT_EQ(entries(reference), 1);
    EXPECT_DOUBLE_EQ(net("4200", {reference}), 1600);
    EXPECT_DOUBLE_EQ(net("1030", {reference}), row.cash);
    EXPECT_DOUBLE_EQ(net("1200", {reference}), row.receivable);
  }

  // A difference the customer pays on account needs a customer who passes the credit checks.
  const std::string walkIn = sell(s, kettle_, 1000);
  json upgrade = {
      {"sale_id", walkIn},
      {"reason", "swap"},
      {"payment_method", "account"},
      {"returned_items", json::array({{{"sale_item_id", firstLine(walkIn)}, {"quantity", 1}}})},
      {"replacement_items", json::array({{{"variant_id", mug.ID}, {"quantity", 3}}})},
      {"approver_pin", ""}};
  EXPECT_EQ(refusal(s, "ProcessItemExchange", json::array({upgrade})),
            "cannot process 'on account' credit sale without a registered customer attached");
  auto trial = accounting::Ledger(app_->currentDB()).GetTrialBalance("", 0);
  ASSERT_TRUE(trial.ok());
  EXPECT_TRUE((*trial)["is_balanced"].get<bool>());
}

// An exchange's own sale is settled through the exchange: no void or refund of it alone.
TEST_F(RefundsAppTest, AnExchangesOwnSaleIsNeitherVoidedNorRefunded) {
  auto admin = user("owner", adminRole(), "9999");
  SessionPtr s = signIn(admin, "9999");
  auto lamp = variant("Lamp", "Standard", 1500, 700, 10);
  const std::string sale = sell(s, kettle_, 1000);
  json line = {{"sale_item_id", firstLine(sale)}, {"quantity", 1}};
  json swap = {{"sale_id", sale},
               {"reason", "swap"},
               {"payment_method", "cash"},
               {"returned_items", json::array({line})},
               {"replacement_items", json::array({{{"variant_id", lamp.ID}, {"quantity", 1}}})}};
  call(s, "ProcessItemExchange", json::array({swap}));
  waitForBackgroundWork();
  std::string exc;
  {
    auto lease = app_->currentDB()->Acquire();
    auto v = (*lease)->Scalar("SELECT id FROM sales WHERE id LIKE 'EXC-%'");
    ASSERT_TRUE(v.ok());
    exc = std::get<std::string>(*v);
  }
  const std::string refused =
      "this is an exchange's replacement sale — it cannot be voided or refunded on its own";
  EXPECT_EQ(refusal(s, "VoidSale", json{exc, "rung twice"}), refused);
  EXPECT_EQ(refusal(s, "ProcessSaleRefund", json{exc, "faulty", ""}), refused);
  json refundLine = {{"sale_item_id", firstLine(exc)}, {"quantity", 1}};
  json refund = {{"sale_id", exc},
                 {"reason", "faulty"},
                 {"payment_method", "cash"},
                 {"items", json::array({refundLine})},
                 {"approver_pin", ""}};
  EXPECT_EQ(refusal(s, "ProcessPartialSaleRefund", json::array({refund})), refused);
  EXPECT_EQ(saleField(exc, "status"), "Completed");
  EXPECT_EQ(entries("VOID-" + exc), 0);
}

}  // namespace
}  // namespace zentrel::testing
