// The accounting documents as the front end reaches them: through the App's registry, with
// the acting user taken from the session and each write behind "accounting:write".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/ledger.h"
#include "app/app_fixture.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;

class BooksDocsAppTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    configure();
    owner_ = user("owner", adminRole(), "1234", 2);
    clerk_ = user("clerk", role("Books reader", {"accounting:read"}), "1234", 2);
  }
  uint64_t acct(const char* code) {
    return accounting::Ledger(app_->currentDB()).LookupAccount(code)->ID;
  }
  models::User owner_, clerk_;
};

TEST_F(BooksDocsAppTest, WritesActAsTheSignedInUserAndNeedTheWritePermission) {
  SessionPtr owner = signIn(owner_);
  SessionPtr clerk = signIn(clerk_);
  json vendor = call(owner, "CreateVendor", {"Acme", "", "", "", "", ""});
  json bill = call(owner, "CreateBill",
                   {vendor["id"], "Paper", "", json::array({{{"description", "Paper"},
                                                             {"quantity", 2},
                                                             {"unit_price", 50},
                                                             {"account_id", acct("5700")}}}),
                    nullptr});
  EXPECT_EQ(bill["total_amount"].get<double>(), 100);

  EXPECT_EQ(refusal(owner, "PostBill", {bill["id"], clerk_.ID}),
            "you can act only as the signed-in user");
  json posted = call(owner, "PostBill", {bill["id"], nullptr});
  EXPECT_EQ(posted["status"], "posted");
  EXPECT_EQ(posted["posted_by_id"].get<uint64_t>(), owner_.ID);

  EXPECT_EQ(call(clerk, "GetBills", {nullptr, "all", "", 0}).size(), 1u);
  EXPECT_EQ(refusal(clerk, "PayBill", {bill["id"], 10, "cash", ""}),
            "your role does not allow this");
  EXPECT_EQ(call(owner, "PayBill", {bill["id"], 10, "cash", ""})["status"], "partially_paid");

  json in = {{"account_id", acct("5760")}, {"amount", 40}, {"paid_from", "cash"},
             {"recorded_by", 0}, {"branch_id", nullptr}};
  json expense = call(owner, "RecordExpense", json::array({in}));
  EXPECT_EQ(expense["recorded_by_id"].get<uint64_t>(), owner_.ID);
  in["recorded_by"] = clerk_.ID;
  EXPECT_EQ(refusal(owner, "RecordExpense", json::array({in})), "you can act only as the signed-in user");

  json bank = call(owner, "CreateBankAccount", {"Main", acct("1060"), 0});
  EXPECT_EQ(call(owner, "ImportBankTransactionsCSV",
                 {bank["id"], "Date,Description,Reference,Out,In\n2026-01-05,Fuel,T1,\"1,250.00\",\n"
                              "2026-01-06,Takings,T2,,300\n"}),
            2);
  json summary = call(clerk, "GetReconciliationSummary", {bank["id"], 0, "2026-01-31"});
  EXPECT_EQ(summary["unreconciled_count"].get<int>(), 2);
}

}  // namespace
}  // namespace zentrel::testing
