// Shifts, time cards, operating hours and the day close through the App's registry, as the
// front end calls them, on the App's own database with its real ledger: who may act for
// whom, the auto-close passes run by stepping a manual clock, one till posting however a
// shift is closed, and a whole trading day checked against hand-worked figures.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "accounting/ledger.h"
#include "app_fixture.h"
#include "core/text.h"
#include "logger/logger.h"
#include "logger/logger_testing.h"
#include "models/catalogue.h"
#include "models/sales.h"
#include "services/shift_service.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;

class ShiftsAppTest : public AppFixture {
 protected:
  bool manualTime() const override { return true; }

  void SetUp() override {
    ::setenv("CLOUD_SERVER_URL", closedLoopbackURL().c_str(), 1);
    clock_.Set(Time::Local(2026, 3, 10, 9, 0));
    AppFixture::SetUp();
    cfg_ = configure();
    cashierRole_ = role("Cashier", {"pos:read", "pos:write", "sales:discount"});
    managerRole_ =
        role("Manager", {"pos:read", "pos:write", "teams:write", "teams:read", "reports:read"});
    adminRole_ = adminRole();
    cashier_ = user("ada", cashierRole_, "1234", cfg_.BranchID);
    manager_ = user("mo", managerRole_, "4321", cfg_.BranchID);
    admin_ = user("root", adminRole_, "9999", cfg_.BranchID);
  }
  void TearDown() override {
    AppFixture::TearDown();
    ::unsetenv("CLOUD_SERVER_URL");
  }

  void setNow(Time t) { clock_.Set(t); }

  // A product with one tracked, available variant in stock.
  models::ProductVariant stocked(const std::string& name, const std::string& sku, double price,
                                 double cost, int quantity) {
    return variant(name, "Standard", price, cost, quantity, 0, sku);
  }

  int64_t scalar(const std::string& sql, std::vector<db::Value> args = {}) {
    auto lease = app_->currentDB()->Acquire();
    auto v = (*lease)->Scalar(sql, args);
    EXPECT_TRUE(v.ok()) << sql;
    if (!v.ok()) return -1;
    if (auto* i = std::get_if<int64_t>(&*v)) return *i;
    if (auto* d = std::get_if<double>(&*v)) return static_cast<int64_t>(std::llround(*d * 100));
    return -1;
  }

  void branchHours(const std::string& opening, const std::string& closing) {
    auto lease = app_->currentDB()->Acquire();
    models::Branch b;
    b.ID = cfg_.BranchID;
    b.TenantID = 1;
    b.OpeningTime = opening;
    b.ClosingTime = closing;
    b.AutoCloseEnabled = true;
    b.AutoCloseGraceMinutes = 30;
    ASSERT_TRUE(db::Save(**lease, b).ok() || db::Create(**lease, b).ok());
  }

  models::TenantConfig cfg_;
  models::Role cashierRole_, managerRole_, adminRole_;
  models::User cashier_, manager_, admin_;
};

TEST_F(ShiftsAppTest, WhoMayActForWhom) {
  SessionPtr ada = signIn(cashier_);
  SessionPtr mo = signIn(manager_, "4321");

  EXPECT_EQ(refusal(ada, "ClockIn", json{manager_.ID}), "you can act only as the signed-in user");
  EXPECT_EQ(refusal(ada, "OpenShift", json{manager_.ID, 100}),
            "you can act only as the signed-in user");
  EXPECT_EQ(call(ada, "ClockIn", json{cashier_.ID})["user_id"], cashier_.ID);
  EXPECT_EQ(call(mo, "ClockOut", json{cashier_.ID})["user_id"], cashier_.ID);  // teams:write
  EXPECT_EQ(call(ada, "OpenShift", json{nullptr, 100})["user_id"], cashier_.ID);
  EXPECT_EQ(refusal(ada, "UpdateBranchOperatingHours", json{2, "08:00", "21:00", true, 15}),
            "your role does not allow this");
  EXPECT_EQ(refusal(ada, "GetDayClose", json{nullptr, 2, "2026-03-10"}),
            "your role does not allow this");

  // The PIN pad needs no session, but wrong PINs lock the user out, the right one included.
  SessionPtr pad = std::make_shared<Session>();
  for (int i = 0; i < 5; ++i) (void)refusal(pad, "ClockInByPin", json{manager_.ID, "0000"});
  EXPECT_NE(refusal(pad, "ClockInByPin", json{manager_.ID, "4321"}), "");
  EXPECT_EQ(scalar("SELECT count(*) FROM time_cards WHERE user_id = ?", {db::V(manager_.ID)}), 0);
  EXPECT_EQ(refusal(pad, "ClockOutByPin", json{cashier_.ID, "1111"}), "invalid PIN");
}

// A discount needs "sales:discount"; closing a shift on the system's behalf needs
// "settings:write", and counting it afterwards the day close's "reports:read".
TEST_F(ShiftsAppTest, DiscountsAndClosingOthersShiftsNeedTheirPermissions) {
  SessionPtr ada = signIn(user("kit", role("Till", {"pos:read", "pos:write"}), "2468"), "2468");
  SessionPtr mo = signIn(manager_, "4321");
  SessionPtr root = signIn(admin_, "9999");
  const uint64_t shift = call(ada, "OpenShift", json{nullptr, 100})["id"];
  const json line = json::array(
      {{{"product_id", 1}, {"variant_id", 999}, {"quantity", 1}, {"price", 1000}}});
  const std::string noDiscount =
      "giving a discount needs the 'sales:discount' permission or a manager's approval";
  const std::string notAllowed = "your role does not allow this";
  const struct {
    const char* who;
    SessionPtr session;
    const char* op;
    json args;
    std::string want;  // "" allowed
  } cases[] = {
      {"cashier", ada, "CompleteSale", json{nullptr, 0, line, 100, "cash"}, noDiscount},
      {"manager", mo, "CompleteSale", json{nullptr, 0, line, 0.01, "cash"}, noDiscount},
      {"cashier", ada, "CompleteSale", json{nullptr, 0, line, 0, "cash"}, ""},
      {"administrator", root, "CompleteSale", json{nullptr, 0, line, 100, "cash"}, ""},
      {"cashier", ada, "AutoCloseShift", json{shift, "closing time"}, notAllowed},
      {"manager", mo, "AutoCloseShift", json{shift, "closing time"}, notAllowed},
      {"cashier", ada, "ReconcileAutoClosedShift", json{shift, 100, ""}, notAllowed},
      {"administrator", root, "AutoCloseShift", json{shift, "closing time"}, ""},
      {"manager", mo, "ReconcileAutoClosedShift", json{shift, 100, "counted"}, ""},
  };
  for (const auto& c : cases) {
    CallOutcome out = ops_.Call(c.op, c.args, c.session);
    if (c.want.empty()) {
      EXPECT_EQ(out.kind, CallOutcome::Kind::kOk) << c.who << " " << c.op << ": " << out.error;
    } else {
      EXPECT_EQ(out.error, c.want) << c.who << " " << c.op << " " << c.args.dump();
    }
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM sales WHERE discount > 0"), 1);
  app_->tasks().WaitIdle();
}

TEST_F(ShiftsAppTest, OperatingHoursTheCloudMissedWaitInTheQueue) {
  SessionPtr root = signIn(admin_, "9999");
  call(root, "UpdateBranchOperatingHours", json{cfg_.BranchID, "08:00", "21:00", true, 15});
  app_->tasks().WaitIdle();
  EXPECT_EQ(scalar("SELECT count(*) FROM branches WHERE id = ? AND closing_time = '21:00'",
                   {db::V(cfg_.BranchID)}),
            1);
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_tasks WHERE method = 'PUT' AND endpoint = ?",
                   {db::V("/api/v1/tenant/branches/" + std::to_string(cfg_.BranchID))}),
            1);
}

TEST_F(ShiftsAppTest, DaemonRecoversStaleShiftsAtStartThenClosesOnItsPasses) {
  branchHours("08:00", "21:00");
  SessionPtr ada = signIn(cashier_);
  const uint64_t stale = call(ada, "OpenShift", json{nullptr, 100})["id"];
  setNow(Time::Local(2026, 3, 11, 7, 0));
  app_->StartAutoCloseDaemon();
  app_->StartAutoCloseDaemon();  // once only
  app_->tasks().WaitIdle();      // the start-up recovery
  auto closedAs = [&](uint64_t id, const char* reason) {
    return scalar("SELECT count(*) FROM shifts WHERE id = ? AND status = 'closed' AND "
                  "auto_close_reason = ? AND needs_cash_reconciliation",
                  {db::V(id), db::V(reason)});
  };
  EXPECT_EQ(closedAs(stale, "startup_stale_recovery"), 1);
  EXPECT_TRUE(call(ada, "GetActiveShift", json::array()).is_null());

  // Today's shift (cut-off 21:30) stays open through the passes before its cut-off.
  setNow(Time::Local(2026, 3, 11, 9, 0));
  const uint64_t today = call(ada, "OpenShift", json{nullptr, 100})["id"];
  EXPECT_EQ(app_->tasks().RunDueTimers(), 0u) << "no pass before its interval";
  clock_.Advance(std::chrono::minutes(1));
  EXPECT_EQ(app_->tasks().RunDueTimers(), 1u);
  EXPECT_FALSE(call(ada, "GetActiveShift", json::array()).is_null());

  setNow(Time::Local(2026, 3, 11, 21, 31));
  clock_.Advance(std::chrono::minutes(1));
  EXPECT_EQ(app_->tasks().RunDueTimers(), 1u);
  EXPECT_EQ(closedAs(today, "closing_hour_passed"), 1);
  EXPECT_EQ(app_->tasks().RunDueTimers(), 0u) << "the next pass is an interval later";
  // The App's shutdown stops the timer (TearDown destroys it).
}

// The App's one clock is its database's: records are stamped with it and the ledger's
// "today" is its day.
TEST_F(ShiftsAppTest, TheAppsClockStampsRecordsAndDatesTheLedger) {
  setNow(Time::Local(2026, 3, 12, 15, 30));
  models::Customer c;
  c.Name = "Ada";
  {
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE(lease.ok());
    ASSERT_TRUE(db::Create(**lease, c).ok());
  }
  EXPECT_EQ(c.CreatedAt, Time::Local(2026, 3, 12, 15, 30));
  EXPECT_EQ(accounting::Ledger(app_->currentDB()).Now(), Time::Local(2026, 3, 12, 15, 30));
}

TEST_F(ShiftsAppTest, ClosingRacesPostTheTillDifferenceOnce) {
  branchHours("08:00", "21:00");
  SessionPtr ada = signIn(cashier_);
  SessionPtr mo = signIn(manager_, "4321");
  setNow(Time::Local(2026, 3, 10, 22, 0));
  for (int round = 0; round < 4; ++round) {
    setNow(Time::Local(2026, 3, 10, 9, 0));
    const uint64_t id = call(ada, "OpenShift", json{nullptr, 100})["id"];
    setNow(Time::Local(2026, 3, 10, 22, 0));
    std::atomic<int> closes{0};
    std::vector<std::thread> threads;
    for (const SessionPtr& who : {ada, mo}) {
      threads.emplace_back([&, who] {
        if (ops_.Call("CloseShift", json{id, 90, ""}, who).kind == CallOutcome::Kind::kOk) closes++;
      });
    }
    threads.emplace_back([&] { (void)app_->shifts().AutoCloseShift(id, "closing_hour_passed"); });
    for (auto& t : threads) t.join();
    const int64_t postings = scalar("SELECT count(*) FROM journal_entries WHERE reference = ?",
                                    {db::V("TILL-SHORTAGE-" + std::to_string(id))});
    EXPECT_LE(closes.load(), 1);
    EXPECT_EQ(postings, closes.load());
    // A count after the cashier's close is refused; after the daemon's it posts once.
    CallOutcome count = ops_.Call("ReconcileAutoClosedShift", json{id, 95, "counted"}, mo);
    EXPECT_EQ(count.kind == CallOutcome::Kind::kOk, closes.load() == 0);
    (void)ops_.Call("ReconcileAutoClosedShift", json{id, 95, "again"}, mo);
    EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries WHERE reference LIKE ?",
                     {db::V("TILL-%-" + std::to_string(id))}),
              1);
  }
}

TEST_F(ShiftsAppTest, ScriptedDay) {
  branchHours("08:00", "22:00");
  const models::ProductVariant v = stocked("Kettle", "KET-1", 1000, 400, 100);
  models::Customer customer;
  {
    auto lease = app_->currentDB()->Acquire();
    customer.Name = "Kemi";
    customer.Phone = "08030000000";
    ASSERT_TRUE(db::Create(**lease, customer).ok());
  }
  SessionPtr ada = signIn(cashier_);
  SessionPtr mo = signIn(manager_, "4321");
  SessionPtr pad = std::make_shared<Session>();

  // 09:00 the shift opens with a float of 500; 09:05 the manager clocks in at the pad.
  const json shift = call(ada, "OpenShift", json{nullptr, 500});
  setNow(Time::Local(2026, 3, 10, 9, 5));
  call(pad, "ClockInByPin", json{manager_.ID, "4321"});

  // One sale of every tender (VAT 0, one unit 1000 each unless told).
  auto line = [&](int qty) {
    return json::array(
        {{{"product_id", v.ProductID}, {"variant_id", v.ID}, {"quantity", qty}, {"price", 1000}}});
  };
  const std::vector<std::pair<json, std::string>> sales = {
      {line(1), "cash"},
      {line(1), "card"},
      {line(1), "transfer"},
      {line(2), R"(split:{"cash":1200,"card":800})"},
      {line(1), R"(account:{"paid":400,"tender":"cash"})"},
  };
  int minute = 0;
  for (const auto& [items, method] : sales) {
    const bool credit = method.rfind("account", 0) == 0;
    const std::string id =
        call(ada, "CompleteSale",
             json{nullptr, credit ? static_cast<int64_t>(customer.ID) : 0, items, 0, method});
    ASSERT_FALSE(id.empty()) << method;
    app_->tasks().WaitIdle();  // its posting is booked
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE(db::UpdateColumns(**lease, models::Sale::Spec(), db::V(id),
                                  {{"created_at", db::V(Time::Local(2026, 3, 10, 10, minute++))}})
                    .ok());
  }

  // 17:00 the manager clocks out and the cashier counts 3050 against 500 + 1000 + 1200 + 400.
  setNow(Time::Local(2026, 3, 10, 17, 0));
  call(pad, "ClockOutByPin", json{manager_.ID, "4321"});
  const json closed = call(ada, "CloseShift", json{shift["id"], 3050, "short by 50"});
  EXPECT_DOUBLE_EQ(closed["total_sales"].get<double>(), 6000);
  EXPECT_DOUBLE_EQ(closed["total_cash_sales"].get<double>(), 2600);
  EXPECT_DOUBLE_EQ(closed["total_card_sales"].get<double>(), 1800);
  EXPECT_DOUBLE_EQ(closed["total_transfer_sales"].get<double>(), 1000);
  EXPECT_DOUBLE_EQ(closed["expected_cash"].get<double>(), 3100);
  EXPECT_DOUBLE_EQ(closed["shortage_overage"].get<double>(), -50);

  const json day = call(mo, "GetDayClose", json{nullptr, 0, "2026-03-10"});
  EXPECT_DOUBLE_EQ(day["gross"].get<double>(), 6000);
  EXPECT_DOUBLE_EQ(day["net"].get<double>(), 6000);
  EXPECT_DOUBLE_EQ(day["cash"].get<double>(), 2600);
  EXPECT_DOUBLE_EQ(day["card"].get<double>(), 1800);
  EXPECT_DOUBLE_EQ(day["transfer"].get<double>(), 1000);
  EXPECT_DOUBLE_EQ(day["other"].get<double>(), 600);
  EXPECT_EQ(day["sale_count"], 5);
  EXPECT_DOUBLE_EQ(day["cash_variance"].get<double>(), -50);
  ASSERT_EQ(day["shifts"].size(), 1u);
  EXPECT_EQ(day["shifts"][0]["status"], "closed");
  ASSERT_EQ(day["staff"].size(), 2u);
  EXPECT_EQ(day["staff"][0]["name"], "ada");
  EXPECT_DOUBLE_EQ(day["staff"][0]["till_taking"].get<double>(), 6000);
  EXPECT_EQ(day["staff"][1]["duration"], "7h 55m");
  EXPECT_EQ(day["staff_missing_clock_in"], 0);

  // The books: every entry balances, the drawer's account holds the cash taken less the
  // shortage, and the shortage is booked once.
  EXPECT_EQ(scalar("SELECT COALESCE(SUM(debit) - SUM(credit), 0) FROM journal_lines"), 0);
  EXPECT_EQ(scalar("SELECT SUM(l.debit) - SUM(l.credit) FROM journal_lines l JOIN accounts a ON "
                   "a.id = l.account_id WHERE a.code = '1030'"),
            255000);
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries WHERE reference = ?",
                   {db::V("TILL-SHORTAGE-" + std::to_string(shift["id"].get<uint64_t>()))}),
            1);

  // The history shows the day's sales to the till.
  const json page = call(ada, "GetSalesHistory",
                         json{nullptr, "", "", 0, 0, "2026-03-10", "2026-03-10", 0, "", 0, 0});
  EXPECT_EQ(page["total_count"], 5);
  EXPECT_EQ(page["sales"][0]["items"].size(), 1u);
  EXPECT_EQ(call(ada, "GetSalesMetrics", json{nullptr, ""}), 6);
}

// A day with every kind of event: sales of each tender, a refund with a damaged and a
// restocked line, the credit sale refunded, an exchange each way, a credit sale exchanged, a
// discounted sale exchanged, a sale discounted to nothing refunded, a split refunded in full
// and a void. The shift, the day close, the shelves and the books must all tell the same
// story.
TEST_F(ShiftsAppTest, ScriptedDayWithReturnsExchangesAndAVoid) {
  branchHours("08:00", "22:00");
  auto product = [&](const std::string& name, double price, double cost, int quantity) {
    return stocked(name, name, price, cost, quantity);
  };
  const models::ProductVariant kettle = product("Kettle", 1000, 400, 100);
  const models::ProductVariant lamp = product("Lamp", 1500, 600, 20);
  const models::ProductVariant mug = product("Mug", 400, 150, 50);
  models::Customer customer;
  customer.Name = "Kemi";
  customer.Phone = "08030000000";
  {
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE(db::Create(**lease, customer).ok());
  }
  SessionPtr ada = signIn(cashier_);
  SessionPtr mo = signIn(manager_, "4321");
  SessionPtr pad = std::make_shared<Session>();

  const json shift = call(ada, "OpenShift", json{nullptr, 500});
  setNow(Time::Local(2026, 3, 10, 9, 5));
  call(pad, "ClockInByPin", json{manager_.ID, "4321"});

  // The till works in today's time; each record is moved into the scripted day once its
  // booking is done (the books do not look at the day).
  auto at = [](int minute) { return db::V(Time::Local(2026, 3, 10, 10, minute)); };
  auto moveInto = [&](const char* table, int minute) {
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE(
        (*lease)
            ->Run(std::string("UPDATE ") + table + " SET created_at = ? WHERE created_at > ?",
                  {at(minute), db::V(Time::Local(2026, 3, 11, 0, 0))})
            .ok());
  };
  int minute = 0;
  auto sell = [&](json items, const std::string& method, uint64_t customerID = 0,
                  double discount = 0) {
    const std::string id =
        call(ada, "CompleteSale", json{nullptr, customerID, items, discount, method})
            .get<std::string>();
    EXPECT_FALSE(id.empty()) << method;
    app_->tasks().WaitIdle();  // booked
    moveInto("sales", minute++);
    return id;
  };
  auto units = [](const models::ProductVariant& v, int qty) {
    return json{
        {"product_id", v.ProductID}, {"variant_id", v.ID}, {"quantity", qty}, {"price", v.Price}};
  };
  auto lineOf = [&](const std::string& sale, const models::ProductVariant& v) {
    return scalar("SELECT id FROM sale_items WHERE sale_id = ? AND variant_id = ?",
                  {db::V(sale), db::V(v.ID)});
  };
  auto done = [&] {  // a return or exchange: booked, then moved into the day
    app_->tasks().WaitIdle();
    moveInto("sale_returns", minute);
    moveInto("sales", minute++);
  };

  sell(json::array({units(kettle, 1)}), "cash");
  sell(json::array({units(kettle, 1)}), "card");
  sell(json::array({units(kettle, 1)}), "transfer");
  sell(json::array({units(kettle, 2)}), R"(split:{"cash":1200,"card":800})");
  const std::string credit = sell(json::array({units(kettle, 3)}),
                                  R"(account:{"paid":1000,"tender":"cash"})", customer.ID);
  const std::string mixed = sell(json::array({units(kettle, 2), units(lamp, 1)}), "cash");
  const std::string upgraded = sell(json::array({units(kettle, 1)}), "cash");
  const std::string downgraded = sell(json::array({units(kettle, 1)}), "cash");
  const std::string voided = sell(json::array({units(kettle, 1)}), "cash");
  const std::string credit2 = sell(json::array({units(kettle, 2)}),
                                   R"(account:{"paid":500,"tender":"cash"})", customer.ID);
  const std::string discounted = sell(json::array({units(lamp, 1)}), "cash", 0, 500);
  const std::string free = sell(json::array({units(kettle, 1)}), "cash", 0, 1000);
  const std::string split2 = sell(json::array({units(kettle, 2)}), R"(split:{"cash":1200,"card":800})");

  // A kettle comes back damaged and the lamp for the shelf: 2500 in cash.
  json refund = {
      {"sale_id", mixed},
      {"reason", "changed mind"},
      {"payment_method", "cash"},
      {"items",
       json::array(
           {{{"sale_item_id", lineOf(mixed, kettle)}, {"quantity", 1}, {"disposition", "damaged"}},
            {{"sale_item_id", lineOf(mixed, lamp)}, {"quantity", 1}, {"disposition", "restock"}}})},
      {"approver_pin", "9999"}};
  call(ada, "ProcessPartialSaleRefund", json::array({refund}));
  done();
  // The credit sale comes back whole: 3000 credited, 1000 of it paid back in cash.
  call(ada, "ProcessSaleRefund", json{credit, "not needed", "9999"});
  done();
  // Exchanges: a kettle for a lamp (the customer pays 500), one for a mug (gets 600 back).
  auto exchange = [&](const std::string& sale, const models::ProductVariant& to,
                      const std::string& pin) {
    json input = {{"sale_id", sale},
                  {"reason", "swap"},
                  {"payment_method", "cash"},
                  {"returned_items", json::array({{{"sale_item_id", lineOf(sale, kettle)},
                                                   {"quantity", 1},
                                                   {"disposition", "restock"}}})},
                  {"replacement_items", json::array({{{"variant_id", to.ID}, {"quantity", 1}}})},
                  {"approver_pin", pin}};
    const double due = call(ada, "ProcessItemExchange", json::array({input})).get<double>();
    done();
    return due;
  };
  EXPECT_DOUBLE_EQ(exchange(upgraded, lamp, ""), 500);
  EXPECT_DOUBLE_EQ(exchange(downgraded, mug, "9999"), -600);
  call(mo, "VoidSale", json{voided, "rung twice"});
  app_->tasks().WaitIdle();

  // The second credit sale (2000, 500 paid) comes back whole for a mug (400): of the 1600
  // owed to the customer, the paid quarter (400) goes back in cash and 1200 comes off the
  // 1500 owed, which leaves 300.
  auto swap = [&](const std::string& sale, json returned, json replacements,
                  const std::string& tender, const std::string& pin) {
    json input = {{"sale_id", sale},
                  {"reason", "swap"},
                  {"payment_method", tender},
                  {"returned_items", std::move(returned)},
                  {"replacement_items", std::move(replacements)},
                  {"approver_pin", pin}};
    const double paid = call(ada, "ProcessItemExchange", json::array({input})).get<double>();
    done();
    return paid;
  };
  auto back = [&](const std::string& sale, const models::ProductVariant& v, int qty) {
    return json::array(
        {{{"sale_item_id", lineOf(sale, v)}, {"quantity", qty}, {"disposition", "restock"}}});
  };
  auto out = [](std::initializer_list<const models::ProductVariant*> vs) {
    json list = json::array();
    for (const auto* v : vs) list.push_back({{"variant_id", v->ID}, {"quantity", 1}});
    return list;
  };
  EXPECT_DOUBLE_EQ(swap(credit2, back(credit2, kettle, 2), out({&mug}), "cash", "9999"), -400);
  // The lamp sold at 1500 less 500 is credited at the 1000 paid for it; a kettle and a mug
  // (1400) go out and the customer pays 400 by card.
  EXPECT_DOUBLE_EQ(swap(discounted, back(discounted, lamp, 1), out({&kettle, &mug}), "card", ""),
                   400);
  // The kettle given away comes back: nothing credited, nothing handed back.
  call(ada, "ProcessSaleRefund", json{free, "not wanted", "9999"});
  done();
  // The second split comes back whole: 1200 in cash and 800 to the card.
  call(ada, "ProcessSaleRefund", json{split2, "not wanted", "9999"});
  done();

  // Cash: float 500; sales 1000 + 1200 + 1000 (deposit) + 3500 + 1000 + 1000 (the voided
  // sale is out) + 500 (deposit) + 1000 + 0 + 1200; +500 - 600 - 400 through the exchanges;
  // back 2500, 1000 and 1200. Expected 6700; 6650 counted.
  setNow(Time::Local(2026, 3, 10, 17, 0));
  call(pad, "ClockOutByPin", json{manager_.ID, "4321"});
  const json closed = call(ada, "CloseShift", json{shift["id"], 6650, "short by 50"});
  // Net of the 7500 refunded; the exchanges' credits are inside their "EXC-" sales.
  EXPECT_DOUBLE_EQ(closed["total_sales"].get<double>(), 9700);
  EXPECT_DOUBLE_EQ(closed["total_refunds"].get<double>(), 7500);
  EXPECT_DOUBLE_EQ(closed["total_cash_sales"].get<double>(), 6200);
  EXPECT_DOUBLE_EQ(closed["total_card_sales"].get<double>(), 2200);
  EXPECT_DOUBLE_EQ(closed["total_transfer_sales"].get<double>(), 1000);
  EXPECT_DOUBLE_EQ(closed["expected_cash"].get<double>(), 6700);
  EXPECT_DOUBLE_EQ(closed["shortage_overage"].get<double>(), -50);

  // Tenders add up to the net, which equals the sales the ledger booked (9700): the first
  // credit sale's debt was refunded, and 300 of the second is still owed ("other").
  const json day = call(mo, "GetDayClose", json{nullptr, 0, "2026-03-10"});
  EXPECT_DOUBLE_EQ(day["gross"].get<double>(), 17200);
  EXPECT_DOUBLE_EQ(day["refunds"].get<double>(), 7500);
  EXPECT_DOUBLE_EQ(day["net"].get<double>(), 9700);
  EXPECT_DOUBLE_EQ(day["cash"].get<double>(), 6200);
  EXPECT_DOUBLE_EQ(day["card"].get<double>(), 2200);
  EXPECT_DOUBLE_EQ(day["transfer"].get<double>(), 1000);
  EXPECT_DOUBLE_EQ(day["other"].get<double>(), 300);
  // The 500 and 1000 given at the till; the exchanges' credits are no discount.
  EXPECT_DOUBLE_EQ(day["discount"].get<double>(), 1500);
  EXPECT_EQ(day["sale_count"], 16);  // twelve till sales and four exchange sales
  EXPECT_EQ(day["return_count"], 8);
  EXPECT_EQ(day["void_count"], 1);
  EXPECT_DOUBLE_EQ(day["voided_value"].get<double>(), 1000);
  EXPECT_DOUBLE_EQ(day["cash_variance"].get<double>(), -50);
  ASSERT_EQ(day["staff"].size(), 2u);
  EXPECT_EQ(day["staff"][1]["duration"], "7h 55m");

  // Shelves: 19 kettles out (one of them in an exchange), 3 + 1 + 1 + 1 + 2 + 1 + 2 back
  // (the damaged one is not); the lamp sold twice, returned and swapped out and back; three
  // mugs swapped out.
  const struct {
    const models::ProductVariant& v;
    int64_t quantity;
  } shelves[] = {{kettle, 92}, {lamp, 19}, {mug, 47}};
  for (const auto& s : shelves)
    EXPECT_EQ(scalar("SELECT quantity FROM product_variants WHERE id = ?", {db::V(s.v.ID)}),
              s.quantity)
        << s.v.SKU;

  // The books: balanced, the drawer's account moved by what was counted less the float, the
  // credit sale's debt gone, and one entry per event.
  auto account = [&](const char* code) {
    return scalar(
        "SELECT COALESCE(SUM(l.debit) - SUM(l.credit), 0) FROM journal_lines l JOIN accounts a"
        " ON a.id = l.account_id WHERE a.code = ?",
        {db::V(code)});
  };
  EXPECT_EQ(scalar("SELECT COALESCE(SUM(debit) - SUM(credit), 0) FROM journal_lines"), 0);
  EXPECT_EQ(account("1030"), (6650 - 500) * 100);
  EXPECT_EQ(account("1060"), (2200 + 1000) * 100);  // card and transfer takings
  EXPECT_EQ(account("1200"), 300 * 100);
  EXPECT_EQ(account("1520"), -(8 * 400 + 600 + 3 * 150) * 100);  // what left the shelves
  // 19500 sold, 1000 voided, 2500, 3000, 0 and 2000 refunded, +500, -600, -1600 and +400
  // through the exchanges.
  EXPECT_EQ(account("4200"), -9700 * 100);
  auto count = [&](const std::string& like) {
    return scalar("SELECT count(*) FROM journal_entries WHERE reference LIKE ?", {db::V(like)});
  };
  EXPECT_EQ(count("POS-%"), 13);
  // Four refunds (the kettle given away only back on the shelf at cost) and the damaged
  // kettle's write-off.
  EXPECT_EQ(count("RETURN-%"), 5);
  EXPECT_EQ(count("EXCHANGE-%"), 8);  // each exchange's difference and its cost swap
  EXPECT_EQ(count("VOID-" + voided), 1);
  EXPECT_EQ(count("TILL-%"), 1);
}

// What a manager reads on the logs screen: each trading event with who and how much, and
// never a PIN.
// Each person reads only their own sales (the operation takes no user: the session names
// them), voided ones left out; the summary needs the till's "pos:read".
TEST_F(ShiftsAppTest, MySalesSummaryIsTheSignedInUsersOwn) {
  const models::ProductVariant kettle = stocked("Kettle", "KET-1", 1000, 0, 50);
  const models::ProductVariant mug = stocked("Mug", "MUG-1", 250, 0, 50);
  auto line = [](const models::ProductVariant& v, int quantity) {
    return json{{"product_id", v.ProductID}, {"variant_id", v.ID}, {"quantity", quantity},
                {"price", v.Price}};
  };
  SessionPtr ada = signIn(cashier_);
  SessionPtr mo = signIn(manager_, "4321");
  call(ada, "OpenShift", json{nullptr, 0});
  call(ada, "CompleteSale", json{nullptr, 0, json::array({line(kettle, 1), line(mug, 3)}), 0, "cash"});
  call(ada, "CompleteSale", json{nullptr, 0, json::array({line(mug, 2)}), 0, "cash"});
  const std::string voided =
      call(ada, "CompleteSale", json{nullptr, 0, json::array({line(kettle, 4)}), 0, "cash"});
  call(mo, "OpenShift", json{nullptr, 0});
  call(mo, "CompleteSale", json{nullptr, 0, json::array({line(kettle, 2)}), 0, "cash"});
  app_->tasks().WaitIdle();
  call(mo, "VoidSale", json{voided, "rung twice"});

  const json mine = call(ada, "GetMySalesSummary", json::array());
  EXPECT_EQ(mine["sale_count"], 2);
  EXPECT_EQ(mine["items_sold"], 6);
  EXPECT_EQ(mine["total"], 2250);
  EXPECT_EQ(mine["items"], (json::array({
                               {{"product_name", "Mug"}, {"variant_name", "Standard"},
                                {"quantity", 5}, {"total", 1250}},
                               {{"product_name", "Kettle"}, {"variant_name", "Standard"},
                                {"quantity", 1}, {"total", 1000}},
                           })));
  EXPECT_EQ(call(mo, "GetMySalesSummary", json::array())["items_sold"], 2);
  EXPECT_EQ(refusal(std::make_shared<Session>(), "GetMySalesSummary", json::array()),
            "please sign in first");
  SessionPtr clerk = signIn(user("sol", role("Stock", {"inventory:read"}), "5555"), "5555");
  EXPECT_EQ(refusal(clerk, "GetMySalesSummary", json::array()), "your role does not allow this");
}

TEST_F(ShiftsAppTest, TheTradingDayIsInTheLogWithoutAPIN) {
  TempDir logs("zentrel-trading-log");
  EnvOverride env;
  env.set("APPDATA", logs.path());
  ASSERT_TRUE(logger::Init("ZentrelTradingLogTest").ok());

  const models::ProductVariant kettle = stocked("Kettle", "KET-1", 1000, 0, 10);
  const json line = json::array(
      {{{"product_id", kettle.ProductID}, {"variant_id", kettle.ID}, {"quantity", 1}, {"price", 1000}}});
  SessionPtr mo = signIn(manager_, "4321");
  call(mo, "OpenShift", json{nullptr, 500});
  const std::string refunded = call(mo, "CompleteSale", json{nullptr, 0, line, 0, "cash"});
  const std::string voided = call(mo, "CompleteSale", json{nullptr, 0, line, 0, "cash"});
  app_->tasks().WaitIdle();
  // The manager may not hand money back alone: the administrator's PIN approves it.
  call(mo, "ProcessSaleRefund", json{refunded, "wrong colour", "9999"});
  call(mo, "VoidSale", json{voided, "rang up twice"});
  call(mo, "CloseShift", json{0, 500, ""});
  call(mo, "Logout", json::array());
  app_->tasks().WaitIdle();

  std::map<std::string, std::map<std::string, std::string>> seen;
  for (const auto& e : logger::ReadLogEntries(logger::LogFilePath(), 200)) {
    seen.emplace(e.msg, e.fields);
    for (const auto& [key, value] : e.fields) {
      for (const char* pin : {"4321", "9999"})
        EXPECT_EQ(value.find(pin), std::string::npos) << e.msg << " " << key;
      EXPECT_EQ(LowerASCII(key).find("pin"), std::string::npos) << e.msg << " " << key;
    }
  }
  logger::resetForTest();
  for (const char* msg : {"signed in", "shift opened", "sale completed", "sale refunded",
                          "sale voided", "shift closed", "signed out"})
    EXPECT_TRUE(seen.count(msg)) << msg;
  EXPECT_EQ(seen["sale completed"]["cashier"], "mo");
  EXPECT_EQ(seen["sale voided"]["sale_id"], voided);
  EXPECT_EQ(seen["sale refunded"]["approved_by"], std::to_string(admin_.ID));
  EXPECT_EQ(seen["shift closed"]["counted_cash"], "500");
}

}  // namespace
}  // namespace zentrel::testing
