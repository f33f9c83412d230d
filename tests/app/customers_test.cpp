// Customers through the App's registry, and the one rule every answer to the page keeps: no
// PIN hash, whichever operation answers.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "services/staff_service.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;
using Kind = CallOutcome::Kind;

class CustomersTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    configure();
    admin_ = signIn(user("owner", adminRole("Store Admin")));
  }
  json add(const json& fields) { return call(admin_, "AddCustomer", fields); }
  void run(const std::string& sql) {
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE(lease.ok());
    Result<int64_t> done = (*lease)->Run(sql);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error().Message();
  }

  SessionPtr admin_;
};

TEST_F(CustomersTest, ContactCheckNormalisersAndHistory) {
  json ada = add({"Ada", "ada@example.com", "0803", "", " F ", "1990-02-29"});
  EXPECT_EQ(ada["gender"], "female");
  EXPECT_EQ(ada["birthday"], "02-29") << "a year-month-day birthday keeps month and day";
  EXPECT_TRUE(ada["synced_at"].is_null());

  EXPECT_EQ(refusal(admin_, "AddCustomer", json{"Bo", "", "0803", "", "", ""}),
            "that phone number is already on file for Ada");
  EXPECT_EQ(refusal(admin_, "AddCustomer", json{"Bo", "ada@example.com", "0803", "", "", ""}),
            "that email address is already on file for Ada");
  // Empty contacts are never compared, and values are compared as stored.
  add({"Bo", "", "", "", "", ""});
  add({"Cy", "", " 0803", "", "", ""});
  EXPECT_EQ(refusal(admin_, "AddCustomer", json{"Di", "", "", "", "x", ""}),
            "gender must be male or female, or left blank");
  EXPECT_EQ(refusal(admin_, "AddCustomer", json{"Di", "", "", "", "", "13-01"}),
            "birthday month must be 01-12");

  // Ada keeps her own phone; taking Bo's name is fine, taking Ada's phone for Bo is not.
  const uint64_t adaID = ada["id"].get<uint64_t>();
  json updated = call(admin_, "UpdateCustomer",
                      json{adaID, "Ada L", "ada@example.com", "0803", "vip", "", "12-10"});
  EXPECT_EQ(updated["name"], "Ada L");
  EXPECT_EQ(updated["birthday"], "12-10");
  json list = call(admin_, "GetCustomers", json::array());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "Ada L");
  EXPECT_EQ(refusal(admin_, "UpdateCustomer", json{list[1]["id"], "Bo", "", "0803", "", "", ""}),
            "that phone number is already on file for Ada L");
  EXPECT_EQ(refusal(admin_, "UpdateCustomer", json{999, "Nobody", "", "", "", "", ""}),
            "customer not found: record not found");

  EXPECT_EQ(call(admin_, "GetCustomerHistory", json{adaID}), json::array());
  run("INSERT INTO sales (id, customer_id, total_amount, payment_method, status, created_at) "
      "VALUES "
      "('s-old', " +
      std::to_string(adaID) +
      ", 10, 'cash', 'Completed', '2024-01-01T10:00:00Z'), "
      "('s-new', " +
      std::to_string(adaID) + ", 20, 'cash', 'Completed', '2024-03-01T10:00:00Z')");
  run("INSERT INTO sale_items (sale_id, product_name, quantity, price) VALUES ('s-new', 'Tea', 2, "
      "10)");
  json history = call(admin_, "GetCustomerHistory", json{adaID});
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["sale"]["id"], "s-new");
  EXPECT_EQ(history[0]["items"].size(), 1u);
  EXPECT_TRUE(history[0]["returns"].is_null());
  EXPECT_EQ(history[1]["items"], json::array());
}

TEST_F(CustomersTest, DeleteIsRefusedWhileTheCustomerOwesOrHoldsALayaway) {
  const uint64_t ada = add({"Ada", "", "0803", "", "", ""})["id"].get<uint64_t>();
  const uint64_t bo = add({"Bo", "", "", "", "", ""})["id"].get<uint64_t>();
  const std::string a = std::to_string(ada);

  // 100 on account, 30 paid at the till, 20 refunded: 50 owed.
  run("INSERT INTO sales (id, customer_id, total_amount, amount_paid, payment_method, status, "
      "created_at) "
      "VALUES ('credit-1', " +
      a +
      ", 100, 30, 'Account', 'Completed', '2024-01-01T10:00:00Z'), "
      "('voided', " +
      a + ", 500, 0, 'account', 'Voided', '2024-01-02T10:00:00Z')");
  run("INSERT INTO sale_returns (client_uid, sale_id, total_refund) VALUES ('r-1', 'credit-1', "
      "20)");
  EXPECT_EQ(
      refusal(admin_, "DeleteCustomer", json{ada}),
      "Ada still owes 50.00 on credit sales — record the repayment before deleting this customer");
  run("INSERT INTO debtor_payments (client_uid, customer_id, sale_id, amount) VALUES ('p-1', " + a +
      ", 'credit-1', 50)");

  run("INSERT INTO layaways (client_uid, customer_id, status) VALUES ('l-1', " + a + ", 'active')");
  EXPECT_EQ(refusal(admin_, "DeleteCustomer", json{ada}),
            "Ada has an active layaway — complete or cancel it before deleting this customer");
  run("UPDATE layaways SET status = 'completed'");
  call(admin_, "DeleteCustomer", json{ada});
  call(admin_, "DeleteCustomer", json{ada});  // already gone: not an error

  // Deleting needs its own permission.
  SessionPtr manager = signIn(user("mo", role("Manager", {"customers:read", "customers:write"})));
  EXPECT_EQ(refusal(manager, "DeleteCustomer", json{bo}), "your role does not allow this");
  EXPECT_EQ(call(admin_, "GetCustomers", json::array()).size(), 1u);
}

TEST_F(CustomersTest, AUniquenessRuleOfTheDatabaseAnswersWithTheContactMessage) {
  // A rule looser than the check (case-blind emails) refuses what the check let through.
  run("CREATE UNIQUE INDEX idx_test_customers_email ON customers (email COLLATE NOCASE) WHERE "
      "email <> ''");
  add({"Ada", "ada@example.com", "", "", "", ""});
  EXPECT_EQ(refusal(admin_, "AddCustomer", json{"Bo", "ADA@example.com", "", "", "", ""}),
            "that email address is already on file for Ada");
  const uint64_t bo = add({"Bo", "bo@example.com", "", "", "", ""})["id"].get<uint64_t>();
  EXPECT_EQ(refusal(admin_, "UpdateCustomer", json{bo, "Bo", "Ada@Example.com", "", "", "", ""}),
            "that email address is already on file for Ada");
}

// No answer to the page carries a PIN hash: every bound operation is called on a database
// with staff, customers, a product, a sale and a held cart.
TEST_F(CustomersTest, NoAnswerCarriesAPINHash) {
  models::Role cashiers = role("Cashier", {"pos:read", "pos:write"});
  models::User cara = user("cara", cashiers);
  add({"Ada", "ada@example.com", "0803", "", "", ""});
  json product = call(admin_, "AddProduct", json{"Tea", "T-1", "Drinks", 2.5, 10});
  const json variant = product["variants"][0];
  const json line = {{"product_id", product["id"]},
                     {"variant_id", variant["id"]},
                     {"quantity", 1},
                     {"price", 2.5}};
  call(admin_, "CompleteSale", json{nullptr, 1, json::array({line}), 0, "cash"});
  call(admin_, "HoldCart", json{"later", json::array({line}), 1, "cash"});
  app_->tasks().WaitIdle();

  // Operations whose answers carry staff records get arguments that make them answer.
  const std::map<std::string, json> args = {
      {"Login", {cara.ID, "1234"}},  {"CreateUser", {"zed", "9999", cashiers.ID, 0}},
      {"AutoCreateAdmin", {"2468"}}, {"GetAppLogs", {500}},
      {"GetCustomerHistory", {1}},   {"CreateRole", {"Stock", json::array({"inventory:read"})}},
  };
  int answered = 0;
  for (const auto& name : ops_.Names()) {
    if (name == "ResetTerminalData") continue;  // wipes the database this test reads
    // Login and Logout run on a session of their own, so the walk stays signed in.
    SessionPtr session =
        (name == "Login" || name == "Logout") ? std::make_shared<Session>() : admin_;
    auto it = args.find(name);
    CallOutcome out = ops_.Call(name, it == args.end() ? json::array() : it->second, session);
    if (it != args.end()) {
      EXPECT_EQ(out.kind, Kind::kOk) << name << ": " << out.error;
    }
    EXPECT_NE(out.kind, Kind::kNotAllowed) << name;
    const std::string text = out.result + out.error;
    EXPECT_EQ(text.find("pin_hash"), std::string::npos) << name << ": " << text;
    EXPECT_EQ(text.find("$2b$"), std::string::npos) << name << ": " << text;
    if (out.kind == Kind::kOk) ++answered;
  }
  EXPECT_GT(answered, 15);
  // The hash is still kept for the cloud's copy.
  auto lease = app_->currentDB()->Acquire();
  ASSERT_TRUE(lease.ok());
  auto stored = db::FindByID<models::User>(**lease, cara.ID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->PINHash.rfind("$2b$", 0), 0u);
}

}  // namespace
}  // namespace zentrel::testing
