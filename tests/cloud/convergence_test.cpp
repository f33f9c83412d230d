// Three tills of one tenant (two in one branch, one in another), each on its own database,
// trade through a proxy that loses, repeats, fails and delays their traffic to one
// zentrel-cloud, one of them offline for a while. Once the faults stop and every till has
// synced until quiet, they agree on one history.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/registry.h"
#include "app/session.h"
#include "db/mapper.h"
#include "fault_proxy.h"
#include "models/accounting.h"
#include "models/catalogue.h"
#include "models/config.h"
#include "models/sales.h"
#include "models/staff.h"
#include "server_fixture.h"
#include "support/temp_dir.h"

namespace zentrel::cloud::testing {
namespace {

using nlohmann::json;
using zentrel::testing::TempDir;

// Every till seeds one product and one variant for each of these SKUs, so `trade` and the transfer
// test can look any of them up by name in `Till::variants` on any till.
const std::vector<std::string> kSkus = {"TEE-S", "TEE-L", "MUG", "CAP"};

// One terminal under test: its App with a database of its own, the registry its operations run
// through, and a signed-in owner session passed to every call. All of the App's cloud traffic goes
// through `proxy`, so changing the proxy's plan or cutting its link shapes what that till can send
// and receive.
struct Till {
  std::string terminal;
  uint64_t branch = 0;
  std::unique_ptr<faultproxy::FaultProxy> proxy;
  std::unique_ptr<App> app;
  OperationRegistry ops;
  SessionPtr admin;
  uint64_t adminID = 0;
  // Rows as they were when created during set-up, so the IDs are that till's own. If a test
  // renumbers the rows in the database, these copies keep the old numbers.
  std::map<std::string, models::ProductVariant> variants;  // by SKU

  db::DbPtr db() { return app->currentDB(); }
  // A call that does not come back `kOk` is recorded as a non-fatal failure naming the terminal
  // and the operation, and yields a null `json` instead of a parsed result.
  json call(const std::string& op, const json& args) {
    CallOutcome out = ops.Call(op, args, admin);
    EXPECT_EQ(out.kind, CallOutcome::Kind::kOk) << terminal << " " << op << ": " << out.error;
    return out.kind == CallOutcome::Kind::kOk ? json::parse(out.result) : json();
  }
  template <typename T>
  std::vector<T> all(const std::string& where = "1 = 1") {
    auto lease = db()->Acquire();
    auto rows = db::Query<T>(**lease).Unscoped().Where(where).All();
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? *rows : std::vector<T>{};
  }
  // Gives -1 when the query fails or its first value is not an integer, for example the NULL from
  // `min()` over no rows. Expected counts are never negative, so such a failure cannot pass as a
  // real count.
  int64_t scalar(const std::string& sql) {
    auto lease = db()->Acquire();
    auto v = (*lease)->Scalar(sql);
    return v.ok() && std::holds_alternative<int64_t>(*v) ? std::get<int64_t>(*v) : -1;
  }
  // The outcome is returned, not asserted, because syncs made while faults are planned may fail;
  // later rounds and `syncUntilQuiet` retry them.
  bool sync() {
    CallOutcome out = ops.Call("SyncAllModules", json::array(), admin);
    return out.kind == CallOutcome::Kind::kOk;
  }
};

// Builds one local cloud, one signed-up account and three tills bound to that account's tenant.
// The tests pick tills by their position in `tills_`.
class ConvergenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_ = std::make_unique<LocalCloud>(dir_.file("cloud.db"));
    ASSERT_TRUE(cloud_->ok());
    account_ = cloud_->SignUp("owner@shop.test", "a long password 1");
    // A zero tenant ID means the sign-up did not succeed, and every till below would be bound to
    // nothing.
    ASSERT_NE(account_.tenantID, 0u);
    // The tests rely on this order: `tills_[0]` and `tills_[1]` are in branch 1, and `tills_[2]`
    // is in branch 2.
    addTill("till-a", 1);
    addTill("till-b", 1);
    addTill("till-c", 2);
  }
  // Each App is destroyed before the proxy that its cloud URL points to.
  void TearDown() override {
    for (auto& t : tills_) {
      t->app.reset();
      t->proxy.reset();
    }
  }

  void addTill(const std::string& terminal, uint64_t branch) {
    auto t = std::make_unique<Till>();
    t->terminal = terminal;
    t->branch = branch;
    // The proxy starts with an empty plan, so it adds no faults. Its seed comes from the terminal
    // name, so each till draws its own sequence of faults.
    t->proxy = std::make_unique<faultproxy::FaultProxy>(cloud_->URL(), faultproxy::FaultPlan{},
                                                        std::hash<std::string>{}(terminal));
    ASSERT_TRUE(t->proxy->Start().ok());
    AppOptions options;
    options.dbPath = dir_.file(terminal + ".db");
    // The App is given the proxy's URL instead of the cloud's, so every request it makes passes
    // through the faults.
    options.cloudURL = t->proxy->BaseURL();
    t->app = std::make_unique<App>(options);
    t->app->ensureDBConnected();
    // `ensureDBConnected` must have opened the till's own database file before any rows are
    // written to it.
    ASSERT_TRUE(t->db());
    t->app->RegisterOperations(t->ops);

    // As set-up leaves a terminal: bound to the tenant and branch with a token of its own,
    // the catalogue downloaded (the same SKUs everywhere, each branch with its own stock).
    const std::string token = cloud_->SignIn("owner@shop.test", "a long password 1");
    ASSERT_FALSE(token.empty());
    {
    // Rows are written straight into the database, without the onboarding operations, to reproduce
    // the state a finished set-up leaves behind.
    auto lease = t->db()->Acquire();
    ASSERT_TRUE(lease.ok());
    models::TenantConfig cfg;
    cfg.TenantID = account_.tenantID;
    cfg.BranchID = branch;
    cfg.TerminalID = terminal;
    cfg.TerminalName = terminal;
    cfg.TerminalStatus = "active";
    cfg.IsActive = true;
    cfg.AccessToken = token;
    // The tenant row carries the signed-in token, which is what lets `SyncAllModules` reach the
    // cloud later.
    ASSERT_TRUE(db::Create(**lease, cfg).ok());
    models::Role owner;
    owner.TenantID = account_.tenantID;
    owner.Name = "Super Admin";
    // A role that grants everything, so the owner session can call every operation `trade` and the
    // tests use.
    owner.GrantsEverything = true;
    ASSERT_TRUE(db::Create(**lease, owner).ok());
    models::User u;
    u.TenantID = account_.tenantID;
    u.BranchID = branch;
    u.Username = "owner-" + terminal;
    // `db::Create` has filled in `owner.ID` by this point, which is why the user can refer to it.
    u.RoleID = owner.ID;
    // The same PIN is used for the `Login` call at the end of `addTill`.
    u.PIN = "2468";
    ASSERT_TRUE(db::Create(**lease, u).ok());
    t->adminID = u.ID;
    for (const auto& sku : kSkus) {
      models::Product p;
      p.Name = "Product " + sku;
      p.Category = "Shop";
      p.BasePrice = 1000;
      ASSERT_TRUE(db::Create(**lease, p).ok());
      models::ProductVariant v;
      v.ProductID = p.ID;
      v.Name = "Standard";
      v.SKU = sku;
      v.Price = 1000;
      v.CostPrice = 400;
      // Each till starts with 100 on hand per variant. The transfer test relies on this:
      // "available 100" in a refusal, and 93 left after 7 are taken.
      v.Quantity = 100;
      v.TrackInventory = true;
      v.IsAvailable = true;
      ASSERT_TRUE(db::Create(**lease, v).ok());
      // The copy is taken after `Create`, so the stored `ID` and `ProductID` are the ones the
      // database assigned.
      t->variants[sku] = v;
    }
    }
    t->admin = std::make_shared<Session>();
    // `Login` takes the user ID and the PIN, and marks `admin` as signed in for every later
    // `Till::call`.
    CallOutcome in = t->ops.Call("Login", json{t->adminID, "2468"}, t->admin);
    ASSERT_EQ(in.kind, CallOutcome::Kind::kOk) << in.error;
    tills_.push_back(std::move(t));
  }

  // Rings up one line at the variant's price of 1000 and returns the sale ID that `CompleteSale`
  // gives back. A `customer` of 0 is used for a sale without a customer.
  std::string sell(Till& t, const std::string& sku, int quantity, int64_t customer = 0,
                   const std::string& tender = "cash") {
    const auto& v = t.variants.at(sku);
    json line = {{"product_id", v.ProductID}, {"variant_id", v.ID}, {"quantity", quantity}, {"price", 1000}};
    return t.call("CompleteSale", json{nullptr, customer, json::array({line}), 0, tender}).get<std::string>();
  }
  // Each sale rung up by `sell` has one line, so the lowest `sale_items` ID for that sale is its
  // only line.
  uint64_t firstLine(Till& t, const std::string& saleID) {
    return static_cast<uint64_t>(t.scalar("SELECT min(id) FROM sale_items WHERE sale_id = '" + saleID + "'"));
  }
  // Takes the first account that is not deleted, has type `G`, and whose category matches in lower
  // case. The manual entry in `trade` uses this for its expense and asset sides.
  uint64_t accountID(Till& t, const std::string& category) {
    return static_cast<uint64_t>(
        t.scalar("SELECT min(id) FROM accounts WHERE lower(category) = '" + category + "' AND account_type = 'G' AND deleted_at IS NULL"));
  }

  // A day's trading at one till: sales (one to a customer), a partial refund, an exchange,
  // a void, a clock-in and out, a delivery and a manual journal entry.
  void trade(Till& t, int round) {
    // The tag differs for every till and round, so customer names, delivery references and journal
    // references never clash between tills.
    const std::string tag = t.terminal + "-" + std::to_string(round);
    // The phone is "080" followed by the tag's hash modulo 100000000; a hash ending in 12345 gives
    // "08012345". The duplicate-phone check relies on the nine tags giving nine different phones.
    const std::string phone = "080" + std::to_string(std::hash<std::string>{}(tag) % 100000000);
    json customer = t.call("AddCustomer", json{"Customer " + tag, "", phone, "", "", ""});
    // If `AddCustomer` failed, the customer ID is 0, and sale `a` goes through without a customer.
    const int64_t customerID = customer.is_object() ? customer.value("id", int64_t{0}) : 0;
    // Four sales per round: `a` is partly refunded, `b` is left alone, `c` is exchanged and `d` is
    // voided.
    const std::string a = sell(t, "TEE-S", 3, customerID);
    const std::string b = sell(t, "MUG", 2, 0, "card");
    const std::string c = sell(t, "TEE-L", 1);
    const std::string d = sell(t, "CAP", 1);
    // Refunds 1 of the 3 items on sale `a`'s only line.
    json refund = {{"sale_id", a}, {"reason", "too small"}, {"payment_method", "cash"},
                   {"items", json::array({{{"sale_item_id", firstLine(t, a)}, {"quantity", 1}}})},
                   {"approver_pin", ""}};
    t.call("ProcessPartialSaleRefund", json::array({refund}));
    // Returns the one TEE-L from sale `c` and hands out a TEE-S in its place. The count check in
    // the test treats this as one more sale per round.
    json swap = {{"sale_id", c}, {"reason", "wrong size"}, {"payment_method", "cash"},
                 {"returned_items", json::array({{{"sale_item_id", firstLine(t, c)}, {"quantity", 1}}})},
                 {"replacement_items", json::array({{{"variant_id", t.variants.at("TEE-S").ID}, {"quantity", 1}}})}};
    t.call("ProcessItemExchange", json::array({swap}));
    t.call("VoidSale", json{d, "rung twice"});
    (void)b;
    t.call("ClockIn", json{t.adminID});
    t.call("ClockOut", json{t.adminID});
    // Receives 5 CAP into stock, which shows up in the fingerprint's stock total and in the shelf
    // comparison.
    json delivery = {{"reference", "DEL-" + tag}, {"supplier", "Wholesaler"},
                     {"items", json::array({{{"variant_id", t.variants.at("CAP").ID}, {"quantity", 5}}})}};
    t.call("ReceiveDelivery", json::array({delivery}));
    // The entry debits 250 to an expense account and credits 250 to an asset account, so it
    // balances. The trial-balance checks expect this.
    json lines = json::array({{{"account_id", accountID(t, "expense")}, {"debit", 250}},
                              {{"account_id", accountID(t, "asset")}, {"credit", 250}}});
    t.call("PostJournalEntry", json{"", "MAN-" + tag, "Petty cash " + tag, lines});
  }

  // Every till syncs, round after round, until a round changes nothing anywhere.
  void syncUntilQuiet() {
    // `before` starts empty, so the first round can never count as quiet, and quiet needs at least
    // two rounds.
    std::string before;
    // Stops after 12 rounds even if the tills have not gone quiet. Leftovers then show up in the
    // test's own expectations.
    for (int round = 0; round < 12; ++round) {
      for (auto& t : tills_) {
        // Waits for each till's background tasks before it syncs, so work they start is counted in
        // that round.
        t->app->tasks().WaitIdle();
        t->sync();
      }
      std::string now;
      for (auto& t : tills_) now += fingerprint(*t) + "|";
      // A round is quiet only when no till's fingerprint changed since the previous round and no
      // till has unsynced rows in the five tables checked.
      if (now == before && unsyncedEverywhere() == 0) return;
      before = now;
    }
  }
  // Totals, across all tills, the rows in five tables whose `synced_at` is still NULL.
  int64_t unsyncedEverywhere() {
    int64_t n = 0;
    for (auto& t : tills_) {
      for (const char* table : {"sales", "customers", "sale_returns", "stock_movements", "journal_entries"})
        n += t->scalar(std::string("SELECT count(*) FROM ") + table + " WHERE synced_at IS NULL");
    }
    return n;
  }
  // Counts of sales, returns, journal entries and customers, plus total stock. This is a cheap
  // signal that nothing moved, not proof that the tills agree.
  std::string fingerprint(Till& t) {
    return std::to_string(t.scalar("SELECT count(*) FROM sales")) + "/" +
           std::to_string(t.scalar("SELECT count(*) FROM sale_returns")) + "/" +
           std::to_string(t.scalar("SELECT count(*) FROM journal_entries")) + "/" +
           std::to_string(t.scalar("SELECT count(*) FROM customers")) + "/" +
           std::to_string(t.scalar("SELECT coalesce(sum(quantity), 0) FROM product_variants"));
  }

  // What a till knows of the tenant's shared history, as comparable text.
  static std::set<std::string> salesOf(Till& t, uint64_t branch) {
    // Each sale becomes one line of text with its ID, status, total, and each item as SKU, "x",
    // quantity, "-", returned quantity. Using a set means the order of rows does not matter.
    std::set<std::string> out;
    auto lease = t.db()->Acquire();
    // `Preload("Items")` fills `s.Items`, which the loop below reads.
    auto sales = db::Query<models::Sale>(**lease).Where("branch_id = ?", {db::V(branch)}).Preload("Items").All();
    EXPECT_TRUE(sales.ok());
    for (const auto& s : *sales) {
      std::string line = s.ID + " " + s.Status + " " + std::to_string(s.TotalAmount);
      for (const auto& it : s.Items)
        line += " " + it.SKU + "x" + std::to_string(it.Quantity) + "-" + std::to_string(it.ReturnedQuantity);
      out.insert(line);
    }
    return out;
  }
  // Collects the first column of every row as text. Because it is a set, repeated values collapse
  // into one, so comparisons are between distinct values.
  static std::set<std::string> column(Till& t, const std::string& sql) {
    std::set<std::string> out;
    auto lease = t.db()->Acquire();
    auto st = (*lease)->Prepare(sql);
    EXPECT_TRUE(st.ok()) << sql;
    while (st.ok()) {
      auto row = st->Step();
      // Stops on a step error or when there are no rows left.
      if (!row.ok() || !*row) break;
      out.insert(st->Text(0));
    }
    return out;
  }

  // Every database (the cloud's and each till's) lives in this temporary directory.
  TempDir dir_{"zentrel-converge"};
  std::unique_ptr<LocalCloud> cloud_;
  // `account_.token` is used by the tests to read the cloud's API directly.
  LocalCloud::Account account_;
  std::vector<std::unique_ptr<Till>> tills_;
};

TEST_F(ConvergenceTest, ThreeTillsAgreeAfterAFaultyDay) {
  // Fault rates per request: 10% of answers dropped, 10% of requests sent twice, 5% answered with
  // status 500, and 10% delayed by up to 2000 ms.
  faultproxy::FaultPlan faulty;
  faulty.dropAnswer = 0.10;
  faulty.duplicateRequest = 0.10;
  faulty.status500 = 0.05;
  faulty.delay = 0.10;
  faulty.maxDelay = std::chrono::milliseconds(2000);
  for (auto& t : tills_) t->proxy->SetPlan(faulty);

  Till& a = *tills_[0];
  Till& b = *tills_[1];
  Till& c = *tills_[2];
  // Till `c` (branch 2) has no link in rounds 0 and 1, so its first two rounds of work pile up
  // locally.
  c.proxy->SetLinkCut(true);  // the other branch trades offline for the first two rounds
  for (int round = 0; round < 3; ++round) {
    // The link comes back before round 2's trading, so `c`'s backlog goes up in that round's sync
    // or in `syncUntilQuiet`.
    if (round == 2) c.proxy->SetLinkCut(false);
    for (auto& t : tills_) trade(*t, round);
    for (auto& t : tills_) t->sync();
  }
  // An empty plan turns every fault off. The tills then converge over a clean link.
  for (auto& t : tills_) t->proxy->SetPlan({});
  syncUntilQuiet();

  // Nothing is left behind.
  EXPECT_EQ(unsyncedEverywhere(), 0);
  // The two tills of branch 1 agree on its sales, returns and shelf.
  EXPECT_EQ(salesOf(a, 1), salesOf(b, 1));
  // 2 tills in branch 1 × 3 rounds × 5 sales (4 sold, plus 1 from the exchange) = 30.
  EXPECT_EQ(salesOf(a, 1).size(), 2u * 3u * 5u);  // 4 sales and an exchange's sale per round, per till
  const std::string branchReturns = "SELECT client_uid FROM sale_returns WHERE branch_id = 1";
  EXPECT_EQ(column(a, branchReturns), column(b, branchReturns));
  // The two tills of branch 1 share one branch's stock, so every variant's quantity must match
  // between them.
  const std::string shelf = "SELECT sku || ':' || quantity FROM product_variants";
  EXPECT_EQ(column(a, shelf), column(b, shelf));
  // All three agree on the customers and on the tenant's journal.
  const std::string customers = "SELECT name || '/' || phone FROM customers";
  // Each entry becomes text of its UID, status, reversal flag and debit total rounded to two
  // decimals, so the comparison is between text and not floating-point values.
  const std::string journal =
      "SELECT e.uid || ' ' || e.status || ' ' || e.is_reversed || ' ' || "
      "printf('%.2f', (SELECT sum(debit) FROM journal_lines l WHERE l.journal_entry_id = e.id)) "
      "FROM journal_entries e WHERE e.deleted_at IS NULL";
  // Customers and the journal belong to the whole tenant, so branch 2's till is compared too.
  // Sales and shelf are compared within branch 1 only.
  EXPECT_EQ(column(a, customers), column(c, customers));
  EXPECT_EQ(column(b, customers), column(c, customers));
  EXPECT_EQ(column(a, journal), column(c, journal));
  EXPECT_EQ(column(b, journal), column(c, journal));
  // One customer per till per round: 3 × 3 = 9.
  EXPECT_EQ(column(a, customers).size(), 9u);

  for (auto& t : tills_) {
    SCOPED_TRACE(t->terminal);
    // No record stored twice.
    EXPECT_EQ(t->scalar("SELECT count(*) FROM (SELECT phone FROM customers GROUP BY phone HAVING count(*) > 1)"), 0);
    // A time card repeated for the same user and clock-in time would mean a repeated request was
    // stored twice.
    EXPECT_EQ(t->scalar("SELECT count(*) FROM (SELECT user_id, clock_in FROM time_cards GROUP BY 1, 2 HAVING count(*) > 1)"), 0);
    // The trial balance balances.
    EXPECT_EQ(t->scalar("SELECT count(*) FROM journal_entries e WHERE e.deleted_at IS NULL AND "
                        "abs((SELECT coalesce(sum(debit) - sum(credit), 0) FROM journal_lines l "
                        "WHERE l.journal_entry_id = e.id)) > 0.001"),
              0);
    // The same balance check, as the till's own trial-balance operation reports it.
    json trial = t->call("GetTrialBalance", json{nullptr, "", 0});
    EXPECT_EQ(trial.value("is_balanced", false), true) << trial.dump();
  }

  // Everything a till had acknowledged is in the cloud, once each.
  auto pulled = cloud_->Call("GET", "/api/v1/tenant/sales?limit=500", account_.token);
  ASSERT_TRUE(pulled && pulled->status == 200);
  // Reads the sales the cloud holds for the tenant; the limit of 500 is well above the 30+ sales
  // rung up here.
  json cloudSales = json::parse(pulled->body)["sales"];
  std::set<std::string> ids;
  // `insert` returns false for an ID it already holds, so a sale stored twice in the cloud fails
  // here.
  for (const auto& s : cloudSales) EXPECT_TRUE(ids.insert(s["id"].get<std::string>()).second);
  // Every sale a till has marked as synced must be among the cloud's sales.
  for (auto& t : tills_)
    for (const auto& id : column(*t, "SELECT id FROM sales WHERE synced_at IS NOT NULL")) EXPECT_TRUE(ids.count(id)) << id;
}

// Stock sent from branch 1 to branch 2 through the cloud: taken off once at the sender,
// booked in once at the receiver, matched there by SKU although the receiver numbers its
// variants otherwise.
TEST_F(ConvergenceTest, AStockTransferMovesStockOnceOnEachSide) {
  // `sender` is in branch 1 and `receiver` in branch 2, following the order set up in the fixture.
  Till& sender = *tills_[0];    // branch 1
  Till& receiver = *tills_[2];  // branch 2
  {
    // Talks to the cloud directly, not through a proxy, to create two branches for the tenant with
    // the owner's token.
    httplib::Client c(cloud_->URL());
    const httplib::Headers owner = {{"Authorization", "Bearer " + account_.token}};
    for (const char* name : {"Ikeja", "Lekki"})
      ASSERT_EQ(c.Post("/api/v1/tenant/branches", owner, json{{"name", name}}.dump(), "application/json")->status, 201);
  }
  // The receiver's variants get numbers of their own.
  ASSERT_GE(receiver.scalar("SELECT count(*) FROM product_variants"), 1);
  {
    auto lease = receiver.db()->Acquire();
    // Shifts every variant ID at the receiver by 100, so an ID of 1 becomes 101. The receiver can
    // then only find the variant by SKU.
    ASSERT_TRUE((*lease)->Exec("UPDATE product_variants SET id = id + 100").ok());
  }
  const uint64_t sent = sender.variants.at("TEE-S").ID;
  // `variants` still holds the ID from before the shift, so 100 is added back here.
  const uint64_t local = receiver.variants.at("TEE-S").ID + 100;
  auto quantity = [](Till& t, uint64_t id) {
    return t.scalar("SELECT quantity FROM product_variants WHERE id = " + std::to_string(id));
  };
  // Returns "accepted" when the call went through; none of the expected error texts is found in
  // that word, so the check fails.
  auto refusal = [](Till& t, const std::string& op, const json& args) {
    CallOutcome out = t.ops.Call(op, args, t.admin);
    return out.kind == CallOutcome::Kind::kOk ? std::string("accepted") : out.error;
  };
  auto line = [](uint64_t id, int n) { return json{{"variant_id", id}, {"expected_quantity", n}}; };

  struct Refused {
    json args;
    const char* error;
  } refused[] = {
      {json{1, json::array({line(sent, 1)})}, "destination branch cannot be the same as origin branch"},
      {json{2, json::array({line(sent, 0)})}, "transfer quantity must be greater than 0"},
      {json{2, json::array({line(sent, 60), line(sent, 50)})},
       "insufficient stock for 'Product TEE-S' (SKU: TEE-S): requested 110, available 100"},
      {json{0, json::array({line(sent, 1)})}, "please select a valid destination branch"},
  };
  for (const auto& r : refused) {
    EXPECT_NE(refusal(sender, "InitiateStockTransfer", r.args).find(r.error), std::string::npos) << r.error;
  }
  // Every refusal leaves the stock where it was.
  EXPECT_EQ(quantity(sender, sent), 100) << "a refused transfer takes nothing";

  // Two lines of one variant: checked, and taken off, as 7.
  sender.call("InitiateStockTransfer", json{2, json::array({line(sent, 3), line(sent, 4)})});
  // Lines of 3 and 4 of the same variant: 100 - 7 = 93.
  EXPECT_EQ(quantity(sender, sent), 93);
  // Exactly one movement of -7 shows the two lines are booked together as one.
  EXPECT_EQ(sender.scalar("SELECT count(*) FROM stock_movements WHERE kind = 'transfer_out' AND delta = -7"), 1);

  // The receiver sees it with its own variant, and books what arrived.
  json pending = receiver.call("GetPendingStockTransfers", json::array());
  ASSERT_EQ(pending.size(), 1u) << pending;
  ASSERT_EQ(pending[0]["items"].size(), 2u);
  // Each item carries the sender's `variant_id` alongside the receiver's own variant, found by
  // SKU, whose ID is the shifted one.
  EXPECT_EQ(pending[0]["items"][0]["variant"].value("id", uint64_t{0}), local);
  EXPECT_EQ(pending[0]["items"][0]["variant_id"], sent);
  const uint64_t id = pending[0].value("id", uint64_t{0});
  // The receipt names the sender's variant ID and books 6 of the 7 sent.
  receiver.call("ReceiveStockTransfer",
                json{id, json::array({{{"variant_id", sent}, {"received_quantity", 6}}})});
  // 100 + 6 = 106 on the receiver's own row.
  EXPECT_EQ(quantity(receiver, local), 106);
  // A second receipt is refused and books nothing.
  EXPECT_NE(refusal(receiver, "ReceiveStockTransfer",
                    json{id, json::array({{{"variant_id", sent}, {"received_quantity", 6}}})})
                .find("received already"),
            std::string::npos);
  // The refused second receipt leaves the quantity at 106.
  EXPECT_EQ(quantity(receiver, local), 106);
  EXPECT_TRUE(receiver.call("GetPendingStockTransfers", json::array()).empty());

  // The history holds it as received, with what came.
  json history = sender.call("GetTenantStockTransferHistory", json::array());
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["status"], "received");
  // The first transfer of the tenant gets the first reference number.
  EXPECT_EQ(history[0]["reference"], "TRF-000001");
  // Only the total received across the two lines is checked, not how the 6 are split between them.
  EXPECT_EQ(history[0]["items"][0]["received_quantity"].get<int>() +
                history[0]["items"][1]["received_quantity"].get<int>(),
            6);
}

// A repayment taken at one till reaches the cloud and the other tills once, with its entry,
// though the link loses and repeats requests on the way.
TEST_F(ConvergenceTest, ARepaymentReachesEveryTillOnce) {
  faultproxy::FaultPlan faulty;
  // Only lost answers and repeated requests, each at 25%: the two faults that could store a
  // payment twice or not at all.
  faulty.dropAnswer = 0.25;
  faulty.duplicateRequest = 0.25;
  for (auto& t : tills_) t->proxy->SetPlan(faulty);
  Till& a = *tills_[0];
  json customer = a.call("AddCustomer", json{"Debtor", "", "08035550142", "", "", ""});
  const int64_t customerID = customer.value("id", int64_t{0});
  // Sold on "account" to the customer, so there is a debt for the repayment to settle.
  sell(a, "TEE-S", 3, customerID, "account");
  // The last argument is a client-side UID fixed by the test, so every till and the cloud can be
  // checked for exactly that payment.
  json paid = a.call("RecordDebtorPayment",
                     json{customerID, 1200, "transfer", "", "", nullptr, "5b0c8f7e-3d2a-4c61-9e8f-1a2b3c4d5e6f"});
  // One sync while faults are planned, then a clean link until quiet.
  for (auto& t : tills_) t->sync();
  for (auto& t : tills_) t->proxy->SetPlan({});
  syncUntilQuiet();

  const std::string payments = "SELECT client_uid || ' ' || printf('%.2f', amount) || ' ' || reference FROM debtor_payments";
  // The only expected row: the fixed UID, the amount 1200.00, and the reference the recording call
  // returned.
  const std::set<std::string> want = {"5b0c8f7e-3d2a-4c61-9e8f-1a2b3c4d5e6f 1200.00 " +
                                      paid.value("reference", std::string())};
  const std::string entry = "SELECT e.uid FROM journal_entries e WHERE e.description = 'Debtor repayment: Debtor'";
  for (auto& t : tills_) {
    SCOPED_TRACE(t->terminal);
    EXPECT_EQ(column(*t, payments), want);
    EXPECT_EQ(t->scalar("SELECT count(*) FROM debtor_payments WHERE synced_at IS NULL"), 0);
    // Every till must hold the same entry UID as till `a`, and only one, so the repayment's
    // journal entry is neither missing nor doubled.
    EXPECT_EQ(column(*t, entry), column(a, entry));
    EXPECT_EQ(column(*t, entry).size(), 1u);
  }
  auto pulled = cloud_->Call("GET", "/api/v1/tenant/debtor-payments?limit=500", account_.token);
  ASSERT_TRUE(pulled && pulled->status == 200);
  // Despite repeated requests, the cloud holds one payment.
  EXPECT_EQ(json::parse(pulled->body)["payments"].size(), 1u);
}

}  // namespace
}  // namespace zentrel::cloud::testing
