// A manager's PIN at the till: what a cashier may not do alone (a discount, a price below the
// catalogue's, a void) is refused until a manager approves it, once, and the approval is
// recorded with the sale. And the carts each user keeps open across reloads and sign-outs.
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;

class TillApprovalsTest : public AppFixture {
 protected:
  bool manualTime() const override { return true; }

  void SetUp() override {
    AppFixture::SetUp();
    configure();
    kettle_ = variant("Kettle", "Standard", 9500, 4000, 50);
    cashier_ = user("ada", role("Cashier", {"pos:read", "pos:write"}), "1111");
    manager_ = user("mo", role("Manager", {"pos:read", "pos:write", "sales:discount",
                                           "sales:price_override"}),
                    "4321");
    till_ = signIn(cashier_, "1111");
  }

  json items(double price) {
    return json::array({{{"product_id", kettle_.ProductID},
                         {"variant_id", kettle_.ID},
                         {"quantity", 1},
                         {"price", price}}});
  }
  json sale(double price, double discount = 0) {
    return json{nullptr, 0, items(price), discount, "cash"};
  }
  int64_t approvals(const std::string& action) {
    auto lease = app_->currentDB()->Acquire();
    auto v = (*lease)->Scalar(
        "SELECT count(*) FROM till_approvals WHERE action = ? AND approver_id = ? AND user_id = ?",
        {db::V(action), db::V(manager_.ID), db::V(cashier_.ID)});
    return v.ok() ? std::get<int64_t>(*v) : -1;
  }

  models::ProductVariant kettle_;
  models::User cashier_, manager_;
  SessionPtr till_;
};

// Each thing a cashier may not do alone is refused, then done once with a manager's PIN.
TEST_F(TillApprovalsTest, AManagersPINApprovesOneSaleAndIsRecorded) {
  struct Case {
    const char* name;
    const char* action;
    double price, discount;
    const char* refused;
    const char* code;
  } cases[] = {
      {"price cut", "sales:price_override", 500, 0,
       "selling below the catalogue price (line 1: 500.00 instead of 9500.00) needs the "
       "'sales:price_override' permission or a manager's approval",
       "needs_price_approval"},
      {"discount", "sales:discount", 9500, 1000,
       "giving a discount needs the 'sales:discount' permission or a manager's approval",
       "needs_discount_approval"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallOutcome refused = ops_.Call("CompleteSale", sale(c.price, c.discount), till_);
    EXPECT_EQ(refused.error, c.refused);
    EXPECT_EQ(refused.code, c.code) << "the till asks for a manager's PIN on this code";
    EXPECT_EQ(refusal(till_, "ApproveAtTill", json{c.action, "1111"}),
              "that PIN does not belong to anyone who can approve this");
    EXPECT_EQ(call(till_, "ApproveAtTill", json{c.action, "4321"})["approver"], "mo");
    const std::string saleID = call(till_, "CompleteSale", sale(c.price, c.discount));
    EXPECT_FALSE(saleID.empty());
    EXPECT_EQ(approvals(c.action), 1);
    // Used up: the next sale needs approving again.
    EXPECT_EQ(refusal(till_, "CompleteSale", sale(c.price, c.discount)), c.refused);
  }
  // Above the catalogue price is an upsell, and the manager's own role needs no approval.
  EXPECT_FALSE(call(till_, "CompleteSale", sale(9800)).get<std::string>().empty());
  EXPECT_FALSE(call(signIn(manager_, "4321"), "CompleteSale", sale(500, 100)).get<std::string>().empty());
}

// An approval survives a sale that fails for another reason, but not a sign-out, and is for
// one action only.
TEST_F(TillApprovalsTest, AnApprovalIsKeptUntilUsedAndDroppedAtSignOut) {
  call(till_, "ApproveAtTill", json{"sales:discount", "4321"});
  // A price cut is not a discount.
  EXPECT_NE(refusal(till_, "CompleteSale", sale(500)), "");
  // A sale the service refuses (more than is in stock) leaves the approval for the retry.
  json tooMany = sale(9500, 100);
  tooMany[2][0]["quantity"] = 500;
  EXPECT_NE(refusal(till_, "CompleteSale", tooMany), "");
  EXPECT_FALSE(call(till_, "CompleteSale", sale(9500, 100)).get<std::string>().empty());

  call(till_, "ApproveAtTill", json{"sales:discount", "4321"});
  call(till_, "Logout", json::array());
  till_ = signIn(cashier_, "1111");
  EXPECT_NE(refusal(till_, "CompleteSale", sale(9500, 100)), "");

  EXPECT_EQ(refusal(till_, "ApproveAtTill", json{"teams:write", "4321"}),
            "nothing called \"teams:write\" can be approved at the till");
  EXPECT_EQ(refusal(till_, "ApproveAtTill", json{"sales:discount", " "}), "enter a manager's PIN");
}

// Wrong PINs at the till count with refund approvals' and lock everyone out after five.
TEST_F(TillApprovalsTest, WrongPINsAreThrottled) {
  for (int i = 0; i < 5; ++i) (void)refusal(till_, "ApproveAtTill", json{"sales:discount", "0000"});
  EXPECT_NE(refusal(till_, "ApproveAtTill", json{"sales:discount", "4321"}).find("too many wrong PINs"),
            std::string::npos);
}

TEST_F(TillApprovalsTest, AVoidNeedsAManagerOrTheirApproval) {
  const std::string saleID = call(till_, "CompleteSale", sale(9500));
  EXPECT_EQ(ops_.Call("VoidSale", json{saleID, "rung twice"}, till_).code, "needs_void_approval");
  // Only a stored role that may void can approve one.
  EXPECT_EQ(call(till_, "ApproveAtTill", json{"void", "4321"})["approver"], "mo");
  call(till_, "VoidSale", json{saleID, "rung twice"});
  EXPECT_EQ(approvals("void"), 1);
  EXPECT_EQ(refusal(till_, "VoidSale", json{call(till_, "CompleteSale", sale(9500)), "again"}),
            "unauthorized: only managers and admins can void a sale");
}

// Each user's open carts come back as they were saved; an empty list forgets them.
TEST_F(TillApprovalsTest, OpenCartsAreKeptPerUser) {
  const std::string carts = R"([{"label":"Sale 1","lines":[{"variant_id":1,"quantity":2}]}])";
  call(till_, "SaveOpenCarts", json{carts});
  EXPECT_EQ(call(signIn(manager_, "4321"), "GetOpenCarts", json::array()), "[]");
  call(till_, "Logout", json::array());
  till_ = signIn(cashier_, "1111");
  EXPECT_EQ(call(till_, "GetOpenCarts", json::array()), carts);
  EXPECT_EQ(refusal(till_, "SaveOpenCarts", json{"{not json"}), "open carts must be a JSON list");
  call(till_, "SaveOpenCarts", json{"[]"});
  EXPECT_EQ(call(till_, "GetOpenCarts", json::array()), "[]");
}

}  // namespace
}  // namespace zentrel::testing
