// The accounting operations as the front end calls them: positional JSON arguments in, JSON
// or an error message out, on a database the App opens itself.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/ledger.h"
#include "app/app.h"
#include "app/registry.h"
#include "app/session.h"
#include "db/mapper.h"
#include "models/config.h"
#include "models/sales.h"
#include "models/staff.h"
#include "services/cart_line.h"
#include "support/temp_dir.h"

namespace zentrel {
namespace {

using nlohmann::json;

// Each test gets its own App on a fresh database file in tmp_. Its operations are registered into
// ops_, and a configuration row is written with tenant 1, branch 2 and terminal "term-A". An owner
// whose role grants everything is signed in, and call() uses that owner's session unless a test
// passes another.
class AppAccountingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppOptions options;
    // tmp_ is declared before app_, so it is destroyed after it and the database file's directory
    // outlives the App.
    options.dbPath = tmp_.file("branch.db");
    app_ = std::make_unique<App>(std::move(options));
    app_->ensureDBConnected();
    ASSERT_TRUE(app_->currentDB()) << "the App could not open its database";
    // Operations are registered only after ensureDBConnected has produced a database, which the
    // assertion above checks.
    app_->RegisterOperations(ops_);
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE(lease.ok());
    models::TenantConfig cfg;
    cfg.TenantID = 1;
    cfg.BranchID = 2;
    cfg.TerminalID = "term-A";
    // Branch 2 here is the terminal's branch that the scope test expects for users who may not
    // pick a branch, even though those users belong to branch 5.
    ASSERT_TRUE(db::Create(**lease, cfg).ok());
    // The owner's role has an empty permission list and relies on the everything flag alone.
    owner_ = signInAs(makeUser("owner", makeRole("Store Admin", {}, /*everything=*/true), 2));
  }

  // A failed insert is only an EXPECT, so the test goes on with the returned role; makeUser then
  // reads its ID.
  models::Role makeRole(const std::string& name, std::vector<std::string> permissions,
                        bool everything = false) {
    auto lease = app_->currentDB()->Acquire();
    models::Role r;
    r.Name = name;
    r.Permissions = std::move(permissions);
    r.GrantsEverything = everything;
    EXPECT_TRUE(db::Create(**lease, r).ok());
    return r;
  }
  models::User makeUser(const std::string& name, const models::Role& role, uint64_t branch) {
    auto lease = app_->currentDB()->Acquire();
    models::User u;
    u.Username = name;
    u.RoleID = role.ID;
    u.BranchID = branch;
    u.PIN = "1234";
    // Every user gets PIN "1234", which signInAs sends to Login.
    EXPECT_TRUE(db::Create(**lease, u).ok());
    return u;
  }
  // A front end signed in as `u`.
  SessionPtr signInAs(const models::User& u) {
    // Each call makes a new session, so two users signed in this way never share one.
    auto session = std::make_shared<Session>();
    CallOutcome out = ops_.Call("Login", json{u.ID, "1234"}, session);
    EXPECT_EQ(out.kind, CallOutcome::Kind::kOk) << out.error;
    return session;
  }
  // The App is reset here, before the fixture's members are destroyed, so it goes away while ops_
  // and owner_ still exist.
  void TearDown() override { app_.reset(); }

  uint64_t acct(const char* code) {
    // The lookup result is dereferenced without a check, so `code` must exist in the chart the
    // database was seeded with.
    return accounting::Ledger(app_->currentDB()).LookupAccount(code)->ID;
  }

  // Calls an operation; returns the result JSON, or fails the test with the error.
  json call(const std::string& op, const json& args, SessionPtr session = nullptr) {
    CallOutcome out = ops_.Call(op, args, session ? session : owner_);
    EXPECT_EQ(out.kind, CallOutcome::Kind::kOk) << op << ": " << out.error;
    // A failed call records the failure and yields null JSON instead of parsing the error text.
    return out.kind == CallOutcome::Kind::kOk ? json::parse(out.result) : json();
  }

  testing::TempDir tmp_{"zentrel-app-ledger"};
  std::unique_ptr<App> app_;
  OperationRegistry ops_;
  SessionPtr owner_;
};

TEST_F(AppAccountingTest, LedgerOperationsRoundTrip) {
  // The two lines balance: 100 is debited to 1030 and 100 is credited to 4200.
  const json lines = json::array({{{"account_id", acct("1030")}, {"debit", 100}},
                                  {{"account_id", acct("4200")}, {"credit", 100}}});
  // The arguments are positional: date, reference, description, then the lines.
  json posted = call("PostJournalEntry", {"2019-05-13", "INV-1", "first sale", lines});
  EXPECT_EQ(posted["reference"].get<std::string>(), "INV-1");
  EXPECT_EQ(posted["lines"].size(), 2u);
  EXPECT_EQ(posted["lines"][0]["account_code"].get<std::string>(), "1030");
  const uint64_t id = posted["id"].get<uint64_t>();

  json reversal = call("ReverseJournalEntry", {id, "keyed twice"});
  EXPECT_EQ(reversal["reference"].get<std::string>(), "REV-INV-1");
  // Voiding the reversal returns no result, and the test checks that it is null.
  EXPECT_TRUE(call("VoidJournalEntry", {reversal["id"], "wrong reversal"}).is_null());
  json ob = call("PostOpeningBalances",
                 {"2019-01-01", json::array({{{"account_id", acct("1030")}, {"debit", 5}},
                                             {{"account_id", acct("3010")}, {"credit", 5}}})});
  EXPECT_TRUE(ob["is_opening_balance"].get<bool>());
  EXPECT_EQ(
      call("CreateCustomAccount", {"6100", "Tips", "expense", "operating_expense", "G"})["code"],
      "6100");
  // Three entries are expected after the posting, the reversal, the void and the opening balances.
  EXPECT_EQ(call("GetJournalEntries", {"", "", 0}).size(), 3u);
  EXPECT_EQ(call("GetJournalEntrySource", {id})["source_kind"].get<std::string>(), "journal");
  json chart = call("GetChartOfAccounts", json::array());
  ASSERT_TRUE(chart.is_array());
  for (const auto& a : chart) {
    if (a["code"] == "1030") {
      // 1030 ends at 105: +100 from INV-1, −100 from the reversal, +100 back when that reversal is
      // voided, and +5 from the opening balances.
      EXPECT_EQ(a["current_balance"].get<double>(), 105);
    }
  }

  // kBadArguments marks arguments that fail to decode, here a debit given as text. The error text
  // is compared only when the table gives one.
  struct {
    const char* op;
    json args;
    CallOutcome::Kind kind;
    std::string error;
  } refusals[] = {
      {"PostJournalEntry",
       {"2019-05-13", "X", "x", json::array({lines[0]})},
       CallOutcome::Kind::kFailed,
       "a journal entry must contain at least 2 lines (debit and credit)"},
      {"PostJournalEntry",
       {"2019-05-13", "X", "x", json::array({{{"account_id", 1}, {"debit", "ten"}}, lines[1]})},
       CallOutcome::Kind::kBadArguments,
       ""},
      {"ReverseJournalEntry",
       {id, "again"},
       CallOutcome::Kind::kFailed,
       "entry is already reversed"},
      {"CreateCustomAccount",
       {"6200", "Odd", "income", "", "G"},
       CallOutcome::Kind::kFailed,
       "account category \"income\" is not one of asset, liability, equity, revenue, expense"},
      {"PostDailySalesSummary",
       {"2019-05-20"},
       CallOutcome::Kind::kFailed,
       "no sales recorded for this date"},
  };
  for (const auto& r : refusals) {
    // Every refusal runs as the owner, who may do anything, so each one comes from the operation's
    // own checks and none from permissions.
    CallOutcome out = ops_.Call(r.op, r.args, owner_);
    EXPECT_EQ(out.kind, r.kind) << r.op << " " << r.args.dump();
    if (!r.error.empty()) {
      EXPECT_EQ(out.error, r.error) << r.op;
    }
  }
}

TEST_F(AppAccountingTest, StatementsFollowTheUsersBranchScope) {
  // Both users belong to branch 5, but only the accountant's role has "branches:read_all".
  models::User accountant = makeUser(
      "acc", makeRole("Accountant", {"accounting:read", "reports:read", "branches:read_all"}), 5);
  models::User cashier = makeUser("cash", makeRole("Cashier", {"pos:read", "accounting:read"}), 5);
  SessionPtr asAccountant = signInAs(accountant), asCashier = signInAs(cashier);

  struct {
    const char* op;
    uint64_t user;
    uint64_t wantBranch;  // the terminal's branch (2) when the user may not choose
  } cases[] = {
      {"GetTrialBalance", accountant.ID, 0},  {"GetTrialBalance", cashier.ID, 2},
      {"GetBalanceSheet", accountant.ID, 0},  {"GetBalanceSheet", cashier.ID, 2},
      {"GetProfitAndLoss", accountant.ID, 0}, {"GetCashFlowStatement", cashier.ID, 2},
      {"GetVATReport", accountant.ID, 0},
  };
  for (const auto& c : cases) {
    // The trial balance and balance sheet take a single as-at date; the other statements take a
    // from and a to date.
    const bool window =
        std::string(c.op) != "GetTrialBalance" && std::string(c.op) != "GetBalanceSheet";
    // The first argument names the acting user, and the trailing 0 is the requested branch.
    json args =
        window ? json{c.user, "2019-01-01", "2019-12-31", 0} : json{c.user, "2019-12-31", 0};
    json out = call(c.op, args, c.user == accountant.ID ? asAccountant : asCashier);
    EXPECT_EQ(out["branch_id"].get<uint64_t>(), c.wantBranch) << c.op << " user " << c.user;
  }

  // The scope is the signed-in user's: a cashier who names the accountant is refused, and
  // one who names nobody gets the home branch.
  EXPECT_EQ(ops_.Call("GetVATReport", json{accountant.ID, "2019-01-01", "2019-12-31", 0}, asCashier)
                .error,
            "you can act only as the signed-in user");
  EXPECT_EQ(
      call("GetVATReport", json{nullptr, "2019-01-01", "2019-12-31", 0}, asCashier)["branch_id"],
      2);
}

// Sales as the till sends them, in a burst: the one poster books each exactly once, as a
// balanced entry, and nothing is left waiting once the background work is done.
TEST_F(AppAccountingTest, ABurstOfSalesIsBookedByThePoster) {
  struct {
    const char* name;
    std::string paymentMethod;
    double wantDebit;  // of the entry's settlement side, all lines together
  } kinds[] = {
      {"cash", "cash", 1000},
      {"split with a zero tender", R"(split:{"cash": 600, "card": 0, "transfer": 400})", 1000},
      {"part payment with a fraction of a kobo", R"(account:{"paid": 300.125, "tender": "cash"})",
       1000},
  };
  auto lease = app_->currentDB()->Acquire();
  ASSERT_TRUE(lease.ok());
  models::Customer customer;
  customer.Name = "Ada";
  customer.Phone = "0800";
  ASSERT_TRUE(db::Create(**lease, customer).ok());
  // Each sale uses this one-line cart, and every sale's entry must balance at 1000 on each side.
  const std::vector<services::SaleItemInput> cart = {{0, 0, 2, 500}};
  int sold = 0;
  // 20 rounds of the three payment kinds make 60 sales.
  for (int round = 0; round < 20; ++round) {
    for (const auto& k : kinds) {
      auto s = app_->CompleteSale(1, static_cast<int64_t>(customer.ID), cart, 0, k.paymentMethod);
      ASSERT_TRUE(s.ok()) << k.name << ": " << s.error().Message();
      ++sold;
    }
  }
  // Postings happen in background tasks, so the pending count and the journal are checked only
  // once the task queue is idle.
  app_->tasks().WaitIdle();
  EXPECT_EQ(app_->pendingSalePostings(), 0u);
  auto sales = db::Query<models::Sale>(**lease).All();
  ASSERT_TRUE(sales.ok());
  ASSERT_EQ(static_cast<int>(sales->size()), sold);
  for (const auto& sale : *sales) {
    auto found = db::Query<models::JournalEntry>(**lease)
                     .Where("reference = ?", {db::V("POS-" + sale.ID)})
                     .Preload("Lines")
                     .All();
    ASSERT_TRUE(found.ok());
    // Exactly one entry per sale shows each sale was booked once, with no duplicates across the
    // burst.
    ASSERT_EQ(found->size(), 1u) << sale.PaymentMethod << " " << sale.PaymentBreakdown;
    double debit = 0, credit = 0;
    for (const auto& l : found->front().Lines) {
      debit += l.Debit;
      credit += l.Credit;
    }
    // Both sides must reach 1000 within 0.001. This holds for the zero tender in the split and for
    // the 300.125 part payment too.
    EXPECT_NEAR(debit, 1000, 0.001) << sale.PaymentMethod;
    EXPECT_NEAR(credit, 1000, 0.001) << sale.PaymentMethod;
  }
}

}  // namespace
}  // namespace zentrel
