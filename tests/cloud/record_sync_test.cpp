// Record sync against a scripted loopback cloud: the cursor and acknowledgement rules, the
// push batches and their version guard, and the merge rules of the pulled kinds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "cloud/errors.h"
#include "cloud/record_kinds.h"
#include "cloud/record_sync.h"
#include "cloud_fixture.h"
#include "support/loopback.h"
#include "db/mapper.h"
#include "db/record_json.h"
#include "models/accounting.h"
#include "models/catalogue.h"
#include "models/sales.h"

namespace zentrel::cloud::testing {
namespace {

using std::chrono::seconds;

// ---- Cursors and acknowledgements ----

TEST(CursorTest, RulesOfTheCursor) {
  // Input that is not a full timestamp, a bare date included, parses to the zero time rather than
  // failing.
  EXPECT_TRUE(parseCloudTime("").IsZero());
  EXPECT_TRUE(parseCloudTime("yesterday").IsZero());
  EXPECT_TRUE(parseCloudTime("2026-12-14").IsZero());
  // Fractional seconds survive the round trip exactly as written.
  EXPECT_EQ(cursorText(parseCloudTime("2026-12-14T09:15:02.5Z")), "2026-12-14T09:15:02.5Z");
  // An offset is folded into UTC: 10:15:02+01:00 becomes 09:15:02Z.
  EXPECT_EQ(cursorText(parseCloudTime("2026-12-14T10:15:02+01:00")), "2026-12-14T09:15:02Z");

  // The first page goes back two minutes; an empty cursor stays empty.
  EXPECT_EQ(rewindCursor("2026-12-14T09:15:02.5Z", seconds(120)), "2026-12-14T09:13:02.5Z");
  EXPECT_EQ(rewindCursor("", seconds(120)), "");

  struct Case {
    const char* current;
    const char* newest;
    const char* server;
    size_t records;
    const char* want;
  } cases[] = {
      {"", "2026-12-14T09:00:00.000001Z", "2026-12-14T10:00:00Z", 3, "2026-12-14T09:00:00.000001Z"},
      // Never backwards.
      {"2026-12-14T09:30:00Z", "2026-12-14T09:00:00Z", "2026-12-14T10:00:00Z", 3, "2026-12-14T09:30:00Z"},
      // An empty page moves to the server's time.
      {"2026-12-14T09:30:00Z", "", "2026-12-14T10:00:00Z", 0, "2026-12-14T10:00:00Z"},
      // A page with records but no usable stamp keeps the cursor.
      {"2026-12-14T09:30:00Z", "", "2026-12-14T10:00:00Z", 2, "2026-12-14T09:30:00Z"},
      // A server clock behind the cursor does not move it back.
      {"2026-12-14T09:30:00Z", "", "2026-12-14T09:00:00Z", 0, "2026-12-14T09:30:00Z"},
  };
  // The arguments are the current cursor, the newest stamp on the page, the server's time and the
  // page's record count. In the first case an empty cursor takes the page's newest stamp with its
  // microseconds, not the later server time.
  for (const auto& c : cases) {
    EXPECT_EQ(nextPullCursor(c.current, parseCloudTime(c.newest), c.server, c.records), c.want)
        << c.current << " " << c.newest << " " << c.records;
  }
  // The unparseable stamp is skipped, and the later of the two readable ones, 09:00:03.25, is
  // taken.
  json page = {{"sales", {{{"updated_at", "2026-12-14T09:00:01Z"}}, {{"updated_at", "bad"}},
                          {{"updated_at", "2026-12-14T09:00:03.25Z"}}}}};
  EXPECT_EQ(cursorText(newestStampIn(page, "sales")), "2026-12-14T09:00:03.25Z");
  // A page that is not an object yields the zero time.
  EXPECT_TRUE(newestStampIn(json("x"), "sales").IsZero());
}

// acceptedIDs decides, from the push answer, which of the sent IDs get marked as synced.
TEST(AcceptedIDsTest, WhatTheCloudStored) {
  const std::vector<std::string> sent = {"a", "b", "c"};
  struct Case {
    const char* body;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"a", "b", "c"}},
      {"not json", {"a", "b", "c"}},
      {"{}", {"a", "b", "c"}},
      {R"({"synced_ids": null})", {"a", "b", "c"}},
      {R"({"synced_ids": []})", {}},
      {R"({"synced_ids": ["c", "zz", "a"]})", {"a", "c"}},
  };
  // A body without a usable synced_ids list (empty, not JSON, missing key or null) counts every
  // sent ID as accepted. An empty list accepts none. A list keeps only the sent IDs it names, in
  // sent order, and drops unknown ones such as zz.
  for (const auto& c : cases) EXPECT_EQ(acceptedIDs(c.body, sent), c.want) << c.body;
}

TEST(StrandedWorkTest, SaysWhatWouldBeLost) {
  // Builds a sign-out status from the counts of unsynced sales, unsynced records and queued tasks,
  // plus the open-shift flag and its user.
  auto status = [](int64_t sales, int64_t records, int64_t tasks, bool open, std::string user) {
    models::TerminalSignOutStatus s;
    s.UnsyncedSales = sales;
    s.UnsyncedRecords = records;
    s.QueuedTasks = tasks;
    s.OpenShift = open;
    s.OpenShiftUser = std::move(user);
    return s;
  };
  struct Case {
    models::TerminalSignOutStatus status;
    const char* want;
  } cases[] = {
      {status(0, 0, 0, false, ""), "this terminal still has unsaved work"},
      {status(1, 1, 0, false, ""), "1 sale has not reached the cloud. Signing out now would erase it."},
      {status(2, 3, 0, true, " Ada "),
       "2 sales have not reached the cloud, 1 other record (a refund, deposit or repayment) has not "
       "reached the cloud and Ada still has a shift open. Signing out now would erase all of it."},
      {status(0, 2, 1, true, ""),
       "2 other records (refunds, deposits, repayments) have not reached the cloud, 1 change is "
       "still queued to upload and a shift is still open. Signing out now would erase all of it."},
      {status(0, 0, 3, false, ""), "3 changes are still queued to upload. Signing out now would erase it."},
  };
  // The records count includes the sales, so (2, 3) reads as 2 sales and 3 - 2 = 1 other record,
  // while (1, 1) names the sale alone. The user name is trimmed, and an open shift with no name
  // reads as "a shift". One kind of work ends in "erase it", several in "erase all of it", and all
  // zeros gives the general message.
  for (const auto& c : cases) EXPECT_EQ(describeStrandedWork(c.status), c.want);
}

// ---- Against a scripted cloud ----

class RecordSyncTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    // Seeds the tenant config with terminal till-a, the name the pushes and pulls below expect.
    seed(7, 1, "token", "till-a");
  }
  RecordSync& records() { return cloud_->records(); }

  void run(const std::string& sql, std::vector<db::Value> args = {}) {
    // Runs the SQL with bound arguments on a leased connection; a failure fails the test and
    // prints the statement.
    auto lease = cell_->Current()->Acquire();
    ASSERT_TRUE((*lease)->Run(sql, args).ok()) << sql;
  }
  template <typename T>
  std::vector<T> rows(const std::string& where = "1 = 1", std::vector<std::string> preload = {}) {
    // Reads every row of T matching the raw where clause and loads the named relations. A query
    // failure fails the test and yields no rows.
    auto lease = cell_->Current()->Acquire();
    db::Query<T> q(**lease);
    q.Unscoped().Where(where);
    for (auto& p : preload) q.Preload(p);
    auto all = q.All();
    EXPECT_TRUE(all.ok());
    return all.ok() ? *all : std::vector<T>{};
  }
  template <typename T>
  T create(T record) {
    auto lease = cell_->Current()->Acquire();
    // Returns the record after Create, so callers get the ID it was given, as variant() does with
    // the product's ID.
    EXPECT_TRUE(db::Create(**lease, record).ok());
    return record;
  }
  models::ProductVariant variant(const std::string& sku, int quantity) {
    // Each variant gets a product of its own.
    models::Product p;
    p.Name = "Tee " + sku;
    p.Category = "Clothing";
    p = create(p);
    models::ProductVariant v;
    v.ProductID = p.ID;
    v.Name = "Large";
    v.SKU = sku;
    v.Quantity = quantity;
    return create(v);
  }
  models::Sale sale(const std::string& id, uint64_t branch, std::vector<models::SaleItem> items) {
    // Makes a completed, unsynced sale stamped with the fake clock; its lines are tied to the
    // sale's ID.
    models::Sale s;
    s.ID = id;
    s.BranchID = branch;
    s.Status = "Completed";
    s.TotalAmount = 10;
    s.CreatedAt = clock_.Now();
    s = create(s);
    for (auto& it : items) {
      it.SaleID = id;
      create(it);
    }
    return s;
  }
  static models::SaleItem line(const std::string& sku, int qty, uint64_t variant = 0) {
    // VariantID defaults to 0 for lines that name only a SKU.
    models::SaleItem it;
    it.SKU = sku;
    it.VariantID = variant;
    it.ProductName = "Tee " + sku;
    it.VariantName = "Large";
    it.Quantity = qty;
    it.Price = 5;
    return it;
  }
  static Responder::Answer page(const std::string& key, json list, bool more = false) {
    // Builds one page of a pull answer under key with a fixed server_time; more sets has_more so
    // that another page is requested.
    json body = {{key, std::move(list)}, {"has_more", more}, {"server_time", "2026-12-14T12:00:00Z"}};
    return {200, body.dump()};
  }
  int quantityOf(uint64_t variant) {
    return static_cast<int>(scalar("SELECT quantity FROM product_variants WHERE id = " + std::to_string(variant)));
  }
};

// 250 sales go up as 100, 100 and 50. The empty answer body counts as every sent sale being
// accepted, so none is left unsynced.
TEST_F(RecordSyncTest, SalesGoUpInBatchesOfAHundred) {
  for (int i = 0; i < 250; ++i) sale(Format("s-%03d", i), 1, {line("A", 1)});
  responder_.Script({{200, ""}});
  ASSERT_TRUE(records().PushSalesToCloud().ok());
  auto seen = responder_.Requests();
  std::vector<size_t> sizes;
  for (const auto& r : seen)
    if (r.path == "/api/v1/tenant/sales/sync") sizes.push_back(json::parse(r.body).size());
  EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50}));
  EXPECT_EQ(scalar("SELECT count(*) FROM sales WHERE synced_at IS NULL"), 0);
  // The terminal that made them is named on the way up and in the stored rows.
  auto first = json::parse(seen.front().body)[0];
  // The pushed sale names the seeded terminal, and the stored rows carry the same terminal_id.
  EXPECT_EQ(first["terminal_id"], "till-a");
  EXPECT_EQ(first["items"].size(), 1u);
  EXPECT_EQ(scalar("SELECT count(*) FROM sales WHERE terminal_id = 'till-a'"), 250);
}

// Only the IDs the cloud lists are marked: s-2 is marked, s-1 stays unsynced, and a later empty
// list marks nothing.
TEST_F(RecordSyncTest, OnlyWhatTheCloudListsIsMarked) {
  sale("s-1", 1, {line("A", 1)});
  sale("s-2", 1, {line("A", 1)});
  responder_.Script({{200, R"({"synced_ids": ["s-2"]})"}});
  ASSERT_TRUE(records().PushSalesToCloud().ok());
  EXPECT_EQ(rows<models::Sale>("synced_at IS NULL").size(), 1u);
  EXPECT_EQ(rows<models::Sale>("synced_at IS NULL")[0].ID, "s-1");

  responder_.Script({{200, R"({"synced_ids": []})"}});
  ASSERT_TRUE(records().PushSalesToCloud().ok());
  EXPECT_EQ(rows<models::Sale>("synced_at IS NULL").size(), 1u);
}

TEST_F(RecordSyncTest, ASaleChangedWhileItsPushIsInFlightGoesUpAgain) {
  sale("s-1", 1, {line("A", 1)});
  sale("s-2", 1, {line("A", 1)});
  // The hook voids s-1 while the push request is in the cloud's hands and raises its sync_version.
  // The marking after the answer then leaves s-1 unsynced while s-2 is marked, and the next push
  // sends the voided copy.
  responder_.OnRequest([this](const Responder::Seen& r) {
    // A void lands between the read and the marking.
    if (r.path == "/api/v1/tenant/sales/sync")
      run("UPDATE sales SET status = 'Voided', synced_at = NULL, sync_version = sync_version + 1 "
          "WHERE id = 's-1'");
  });
  ASSERT_TRUE(records().PushSalesToCloud().ok());
  auto left = rows<models::Sale>("synced_at IS NULL");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ID, "s-1");
  // Removes the hook so the second push runs undisturbed.
  responder_.OnRequest(nullptr);
  responder_.Clear();
  ASSERT_TRUE(records().PushSalesToCloud().ok());
  auto sent = json::parse(responder_.Requests().at(0).body);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["status"], "Voided");
  EXPECT_TRUE(rows<models::Sale>("synced_at IS NULL").empty());
}

// Pulled sales move stock only for branch 1, and not for a sale older than the variant's stock
// count.
TEST_F(RecordSyncTest, PulledSalesMoveThisBranchsShelfOnly) {
  models::ProductVariant tee = variant("TEE", 10);
  models::ProductVariant mug = variant("MUG", 10);
  models::ProductVariant counted = variant("CNT", 10);
  // A sale of ours, synced, 3 tees; the cloud now says 1 (two came back on another till).
  sale("ours", 1, {line("TEE", 3, tee.ID)});
  // Marks the local sale synced so the pulled copy may merge over it; an unsynced local sale is
  // kept as it is, as the next test shows.
  run("UPDATE sales SET synced_at = ?", {db::V(clock_.Now())});
  // A count after the other sale already holds it.
  run("UPDATE product_variants SET stock_counted_at = ? WHERE id = ?",
      {db::V(clock_.Now().Add(std::chrono::hours(1))), db::V(counted.ID)});

  // Each pulled sale has one line carrying the cloud's item id 99 and variant id 5000, neither of
  // which is a local ID, so the local variant has to be found by SKU.
  auto pulled = [&](const std::string& id, uint64_t branch, const std::string& sku, int qty, int returned) {
    json s = {{"id", id}, {"branch_id", branch}, {"status", "Completed"}, {"total_amount", 10},
              {"created_at", clock_.Now().JsonText()}, {"updated_at", "2026-12-14T11:00:00Z"},
              {"items", {{{"id", 99}, {"variant_id", 5000}, {"sku", sku}, {"product_name", "Tee " + sku},
                          {"variant_name", "Large"}, {"quantity", qty}, {"returned_quantity", returned},
                          {"price", 5}}}}};
    return s;
  };
  // One page of five sales: ours with 2 of its 3 tees now returned, mug sales in branch 1 and
  // branch 2, a CNT sale dated before that variant's count, and 50 tees.
  responder_.Script({page("sales", {pulled("ours", 1, "TEE", 3, 2), pulled("theirs", 1, "MUG", 4, 0),
                                    pulled("far", 2, "MUG", 5, 0), pulled("late", 1, "CNT", 2, 0),
                                    pulled("huge", 1, "TEE", 50, 0)})});
  ASSERT_TRUE(records().PullSalesFromCloud().ok());
  struct Case {
    uint64_t variant;
    int want;
  } cases[] = {
      {tee.ID, 0},       // +2 back from the return, -50 for the huge sale: never below zero
      {mug.ID, 6},       // -4 for this branch's sale; the other branch's 5 leave it alone
      {counted.ID, 10},  // the count after the sale holds it
  };
  for (const auto& c : cases) EXPECT_EQ(quantityOf(c.variant), c.want) << c.variant;
  // Lines are stored with this terminal's variant, found by SKU.
  auto theirs = rows<models::Sale>("id = 'theirs'", {"Items"});
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0].Items.at(0).VariantID, mug.ID);
  EXPECT_TRUE(theirs[0].SyncedAt.has_value());

  // The same page again changes nothing.
  events_.clear();
  responder_.Script({page("sales", {pulled("ours", 1, "TEE", 3, 2), pulled("theirs", 1, "MUG", 4, 0)})});
  ASSERT_TRUE(records().PullSalesFromCloud().ok());
  EXPECT_EQ(quantityOf(mug.ID), 6);
  for (const auto& [name, payload] : events()) EXPECT_NE(name, "sales-updated") << payload;

  // Voided on the other till: its units are back on our shelf too.
  json voided = pulled("theirs", 1, "MUG", 4, 0);
  voided["status"] = "Voided";
  responder_.Script({page("sales", {voided})});
  ASSERT_TRUE(records().PullSalesFromCloud().ok());
  // The void puts the 4 mugs back: 6 + 4 = 10.
  EXPECT_EQ(quantityOf(mug.ID), 10);
  EXPECT_EQ(rows<models::Sale>("id = 'theirs'").at(0).Status, "Voided");
}

// The unsynced local sale keeps its own status against the cloud's Voided copy and survives its
// tombstone. The synced "gone" loses its row and its lines, and the cursor still takes the ignored
// sale's stamp rather than the server time.
TEST_F(RecordSyncTest, AnUnsyncedLocalSaleIsKeptAndTombstonesSpareIt) {
  sale("mine", 1, {line("A", 2)});
  sale("gone", 1, {line("A", 1)});
  run("UPDATE sales SET synced_at = ? WHERE id = 'gone'", {db::V(clock_.Now())});
  json body = {{"sales", {{{"id", "mine"}, {"status", "Voided"}, {"updated_at", "2026-12-14T11:00:00Z"},
                           {"items", json::array()}}}},
               {"tombstones", {{{"sale_id", "gone"}}, {{"sale_id", "mine"}}}},
               {"has_more", false},
               {"server_time", "2026-12-14T12:00:00Z"}};
  responder_.Script({{200, body.dump()}});
  ASSERT_TRUE(records().PullSalesFromCloud().ok());
  auto left = rows<models::Sale>();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ID, "mine");
  EXPECT_EQ(left[0].Status, "Completed");
  EXPECT_EQ(scalar("SELECT count(*) FROM sale_items WHERE sale_id = 'gone'"), 0);
  // The cursor still moved past the ignored sale.
  EXPECT_EQ(config().LastSalesPullAt, "2026-12-14T11:00:00Z");
}

// The cursor is rewound two minutes for the first page only. Later pages start from the newest
// stamp of the page before, and the cursor ends on the last record's stamp.
TEST_F(RecordSyncTest, PullPagesFollowTheCursor) {
  run("UPDATE tenant_configs SET last_sales_pull_at = '2026-12-14T09:15:02.5Z'");
  json one = {{"id", "x1"}, {"status", "Completed"}, {"updated_at", "2026-12-14T09:20:00Z"}};
  json two = {{"id", "x2"}, {"status", "Completed"}, {"updated_at", "2026-12-14T09:21:00Z"}};
  // The first page sets has_more, so a second request follows.
  responder_.Script({page("sales", {one}, true), page("sales", {two}, false)});
  ASSERT_TRUE(records().PullSalesFromCloud().ok());
  auto seen = responder_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].param("since"), "2026-12-14T09:13:02.5Z");  // rewound on the first page
  EXPECT_EQ(seen[0].param("limit"), "500");
  EXPECT_EQ(seen[1].param("since"), "2026-12-14T09:20:00Z");    // as advanced, not rewound
  EXPECT_EQ(config().LastSalesPullAt, "2026-12-14T09:21:00Z");

  // A failed pull keeps the cursor; an answer too large to hold is asked for again smaller.
  responder_.Clear();
  // A 500 fails the pull and leaves the cursor at 09:21:00Z.
  responder_.Script({{500, R"({"error":"down"})"}});
  EXPECT_FALSE(records().PullSalesFromCloud().ok());
  EXPECT_EQ(config().LastSalesPullAt, "2026-12-14T09:21:00Z");

  responder_.Clear();
  json big = json::array();
  // Forty records of 150 000 characters each, some 6 MB in all, make the first answer too large.
  // The request goes out again with a limit under 500, and the cursor ends on the small record's
  // 09:31:00Z.
  for (int i = 0; i < 40; ++i)
    big.push_back({{"id", Format("big-%d", i)}, {"status", "Completed"}, {"customer_name", std::string(150000, 'x')},
                   {"updated_at", "2026-12-14T09:30:00Z"}});
  json small = {{"id", "small"}, {"status", "Completed"}, {"updated_at", "2026-12-14T09:31:00Z"}};
  responder_.Script({page("sales", big), page("sales", {small})});
  ASSERT_TRUE(records().PullSalesFromCloud().ok());
  seen = responder_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_LT(std::stoi(seen[1].param("limit")), 500);
  EXPECT_EQ(config().LastSalesPullAt, "2026-12-14T09:31:00Z");
  EXPECT_EQ(rows<models::Sale>("id = 'small'").size(), 1u);
}

// Ada is matched by phone and takes the cloud's name and email. Bo, with no phone, is matched by
// email; Cy, with neither, by name, and gains the notes. Di matches nothing and is added, making
// four customers.
TEST_F(RecordSyncTest, PulledCustomersMatchByPhoneThenEmailThenName) {
  auto customer = [&](const std::string& name, const std::string& phone, const std::string& email) {
    models::Customer c;
    c.Name = name;
    c.Phone = phone;
    c.Email = email;
    return create(c);
  };
  uint64_t ada = customer("Ada", "0801", "ada@old.example").ID;
  uint64_t bo = customer("Bo", "", "bo@example.com").ID;
  uint64_t cy = customer("Cy", "", "").ID;
  json list = {
      {{"name", "Ada L"}, {"phone", "0801"}, {"email", "ada@new.example"}, {"updated_at", "2026-12-14T10:00:00Z"}},
      {{"name", "Bo B"}, {"email", "bo@example.com"}, {"updated_at", "2026-12-14T10:00:01Z"}},
      {{"name", "Cy"}, {"notes", "likes tea"}, {"updated_at", "2026-12-14T10:00:02Z"}},
      {{"name", "Di"}, {"phone", "0809"}, {"updated_at", "2026-12-14T10:00:03Z"}},
  };
  responder_.Script({page("customers", list)});
  ASSERT_TRUE(records().PullCustomersFromCloud().ok());
  struct Case {
    uint64_t id;
    const char* name;
    const char* email;
    const char* notes;
  } cases[] = {{ada, "Ada L", "ada@new.example", ""}, {bo, "Bo B", "bo@example.com", ""}, {cy, "Cy", "", "likes tea"}};
  for (const auto& c : cases) {
    auto got = rows<models::Customer>("id = " + std::to_string(c.id));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Name, c.name);
    EXPECT_EQ(got[0].Email, c.email);
    EXPECT_EQ(got[0].Notes, c.notes);
  }
  auto di = rows<models::Customer>("phone = '0809'");
  ASSERT_EQ(di.size(), 1u);
  EXPECT_TRUE(di[0].SyncedAt.has_value());  // not pushed back
  EXPECT_EQ(rows<models::Customer>().size(), 4u);
  // The cursor lands on the newest stamp on the page, Di's 10:00:03.
  EXPECT_EQ(config().LastCustomersPullAt, "2026-12-14T10:00:03Z");
}

// The payment arrives twice on one page and again on a second pull, yet it is stored once. Its
// customer_id 4242 is not a local ID; the local Ada is reachable only through sale credit-1. The
// cloud's journal entry 77 is not kept.
TEST_F(RecordSyncTest, RepaymentsAndReturnsAreStoredOnceAndMappedToOurCustomer) {
  models::Customer ada;
  ada.Name = "Ada";
  ada.Phone = "0801";
  ada = create(ada);
  models::Sale credit = sale("credit-1", 1, {line("A", 1)});
  // Links credit-1 to Ada and marks the sale synced.
  run("UPDATE sales SET customer_id = ?, synced_at = ? WHERE id = 'credit-1'", {db::V(ada.ID), db::V(clock_.Now())});
  json payment = {{"client_uid", "pay-1"}, {"sale_id", "credit-1"}, {"customer_id", 4242}, {"amount", 500},
                  {"journal_entry_id", 77}, {"updated_at", "2026-12-14T10:00:00Z"}};
  responder_.Script({page("payments", {payment, payment})});
  ASSERT_TRUE(records().PullDebtorPaymentsFromCloud().ok());
  responder_.Script({page("payments", {payment})});
  ASSERT_TRUE(records().PullDebtorPaymentsFromCloud().ok());
  auto stored = rows<models::DebtorPayment>();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].CustomerID, ada.ID);
  EXPECT_FALSE(stored[0].JournalEntryID.has_value());

  json ret = {{"client_uid", "ret-1"}, {"sale_id", "credit-1"}, {"total_refund", 5},
              {"items", {{{"sale_item_id", 999}, {"sku", "A"}, {"product_name", "Tee A"}, {"variant_name", "Large"},
                          {"quantity", 1}, {"unit_price", 5}}}},
              {"updated_at", "2026-12-14T10:00:00Z"}};
  // The return also comes twice and is stored once; its sale_item_id 999 is replaced by the local
  // ID of credit-1's only line.
  responder_.Script({page("returns", {ret, ret})});
  ASSERT_TRUE(records().PullSaleReturnsFromCloud().ok());
  auto returns = rows<models::SaleReturn>("1 = 1", {"Items"});
  ASSERT_EQ(returns.size(), 1u);
  ASSERT_EQ(returns[0].Items.size(), 1u);
  EXPECT_EQ(returns[0].Items[0].SaleItemID,
            static_cast<uint64_t>(scalar("SELECT id FROM sale_items WHERE sale_id = 'credit-1'")));
}

// While the local layaway has no synced_at, the cloud's copy with 100 paid and two items is
// ignored. Once the layaway is marked synced, the same copy replaces both the amount and the item
// list.
TEST_F(RecordSyncTest, ALayawayPaidHereIsNotOverwrittenUntilItIsPushed) {
  models::Layaway mine;
  mine.ClientUID = "lay-1";
  mine.CustomerName = "Ada";
  mine.AmountPaid = 300;
  mine = create(mine);
  for (int i = 0; i < 3; ++i) {
    models::LayawayItem it;
    it.LayawayID = mine.ID;
    it.SKU = Format("L%d", i);
    it.Quantity = 1;
    create(it);
  }
  json cloudCopy = {{"client_uid", "lay-1"}, {"customer_name", "Ada"}, {"amount_paid", 100},
                    {"items", {{{"sku", "L0"}, {"quantity", 1}}, {{"sku", "L1"}, {"quantity", 1}}}},
                    {"payments", json::array()}, {"updated_at", "2026-12-14T10:00:00Z"}};
  responder_.Script({page("layaways", {cloudCopy})});
  ASSERT_TRUE(records().PullLayawaysFromCloud().ok());
  EXPECT_EQ(rows<models::Layaway>()[0].AmountPaid, 300);

  run("UPDATE layaways SET synced_at = ?", {db::V(clock_.Now())});
  responder_.Script({page("layaways", {cloudCopy})});
  ASSERT_TRUE(records().PullLayawaysFromCloud().ok());
  auto after = rows<models::Layaway>("1 = 1", {"Items"});
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].AmountPaid, 100);
  EXPECT_EQ(after[0].Items.size(), 2u);
}

// Each case pulls one movement against the same shelf of 10, so the shelf carries over from case
// to case. Only m-new, from another till in branch 1 with a known SKU, moves it, by its delta of
// 5.
TEST_F(RecordSyncTest, PulledMovementsApplyOnlyWhereTheyBelong) {
  models::ProductVariant tee = variant("TEE", 10);
  // The cloud's variant_id 4040 is not a local ID; the SKU is what names the variant.
  auto movement = [](const std::string& uid, const std::string& terminal, uint64_t branch, const std::string& sku) {
    return json{{"client_uid", uid}, {"terminal_id", terminal}, {"branch_id", branch}, {"variant_id", 4040},
                {"sku", sku}, {"kind", "delivery"}, {"delta", 5}, {"occurred_at", "2026-12-14T09:00:00Z"},
                {"updated_at", "2026-12-14T10:00:00Z"}};
  };
  models::StockMovement known;
  known.ClientUID = "m-known";
  known.Kind = "delivery";
  known.OccurredAt = clock_.Now();
  create(known);
  struct Case {
    json movement;
    bool stored;
    int shelf;
  } cases[] = {
      {movement("m-own", "till-a", 1, "TEE"), false, 10},     // ours: in our stock already
      {movement("m-far", "till-b", 2, "TEE"), false, 10},     // another branch
      {movement("m-known", "till-b", 1, "TEE"), true, 10},    // already here
      {movement("m-ghost", "till-b", 1, "NOPE"), true, 10},   // unknown variant: kept, no stock
      {movement("m-new", "till-b", 1, "TEE"), true, 15},      // applied
  };
  for (const auto& c : cases) {
    responder_.Script({page("movements", {c.movement})});
    ASSERT_TRUE(records().PullStockMovementsFromCloud().ok());
    const std::string uid = c.movement["client_uid"];
    EXPECT_EQ(scalar("SELECT count(*) FROM stock_movements WHERE client_uid = '" + uid + "'"), c.stored ? 1 : 0) << uid;
    EXPECT_EQ(quantityOf(tee.ID), c.shelf) << uid;
  }
  // The movement with an unknown SKU is stored with variant 0 rather than the cloud's 4040.
  EXPECT_EQ(scalar("SELECT variant_id FROM stock_movements WHERE client_uid = 'm-ghost'"), 0);
}

// An entry dated in a locked period is skipped. Accounts missing locally are created from each
// line's code and name, and a later change of status reaches the stored entry.
TEST_F(RecordSyncTest, MirroredEntriesAdoptAccountsAndSkipLockedPeriods) {
  models::FiscalYear year;
  year.Name = "2026";
  year.StartDate = *Time::Parse("2026-01-01T00:00:00Z");
  year.EndDate = *Time::Parse("2026-12-31T23:59:59Z");
  year = create(year);
  models::FiscalPeriod locked;
  locked.FiscalYearID = year.ID;
  locked.Name = "November";
  locked.StartDate = *Time::Parse("2026-11-01T00:00:00Z");
  locked.EndDate = *Time::Parse("2026-11-30T23:59:59Z");
  locked.Status = "locked";
  create(locked);
  // A seeded period of the same dates comes first: it is the one the books go by.
  run("UPDATE fiscal_periods SET status = 'locked' WHERE datetime(start_date) <= datetime('2026-11-15 10:00:00') "
      "AND datetime(end_date) >= datetime('2026-11-15 10:00:00')");
  json old = {{"uid", "e-old"}, {"terminal_id", "till-b"}, {"transaction_date", "2026-11-15T10:00:00Z"},
              {"status", "posted"}, {"lines", {{{"account_code", "1000"}, {"debit", 5}}}},
              {"updated_at", "2026-12-14T10:00:00Z"}};
  json fresh = {{"uid", "e-new"}, {"terminal_id", "till-b"}, {"transaction_date", "2026-12-14T10:00:00Z"},
                {"status", "posted"},
                {"lines", {{{"account_code", "4999"}, {"account_name", "Gift wrap"}, {"credit", 5}},
                           {{"account_code", "4998"}, {"debit", 5}}}},
                {"updated_at", "2026-12-14T10:00:01Z"}};
  responder_.Script({page("entries", {old, fresh})});
  ASSERT_TRUE(records().PullJournalEntriesFromCloud().ok());
  // The pull asks the cloud to leave out this terminal's own entries.
  EXPECT_EQ(responder_.Requests().at(0).param("exclude_terminal"), "till-a");
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries WHERE uid = 'e-old'"), 0);
  // Both stored lines come from e-new; neither e-old nor its line was stored.
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_lines"), 2);
  auto gift = rows<models::Account>("code = '4999'");
  ASSERT_EQ(gift.size(), 1u);
  EXPECT_EQ(gift[0].Name, "Gift wrap");
  EXPECT_EQ(gift[0].SubCategory, "operating_revenue");
  // With no account_name, the new account is named after its code.
  EXPECT_EQ(rows<models::Account>("code = '4998'").at(0).Name, "Account 4998");
  EXPECT_EQ(config().LastAccountingPullAt, "2026-12-14T10:00:01Z");

  // A reversal in the cloud reaches the local copy.
  fresh["status"] = "reversed";
  fresh["is_reversed"] = true;
  fresh["updated_at"] = "2026-12-14T10:00:02Z";
  responder_.Script({page("entries", {fresh})});
  ASSERT_TRUE(records().PullJournalEntriesFromCloud().ok());
  // The reversal is stored as is_reversed = 1.
  EXPECT_EQ(scalar("SELECT is_reversed FROM journal_entries WHERE uid = 'e-new'"), 1);
}

// When the cloud answers with an empty list, the open shift is removed and the closed one stays.
TEST_F(RecordSyncTest, ShiftsHealAndOurUnsyncedClockOutSurvives) {
  auto shift = [&](const std::string& status, const std::string& terminal) {
    models::Shift s;
    // Only the open shift gets the CloudUID terminal-a:1; the closed one gets cloud-copy.
    s.CloudUID = status == "open" ? "terminal-a:1" : "cloud-copy";
    s.UserID = 3;
    s.UserName = "Ada";
    s.TerminalID = terminal;
    s.Status = status;
    s.OpenedAt = *Time::Parse("2026-12-14T08:00:00Z");
    return create(s);
  };
  shift("open", "till-a");
  models::Shift closed = shift("closed", "till-a");
  responder_.Script({{200, "[]"}});
  ASSERT_TRUE(records().SyncShiftsFromCloud().ok());
  auto left = rows<models::Shift>();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ID, closed.ID);

  // Our card clocked out after its push: the cloud's older copy does not undo it.
  models::TimeCard card;
  card.CloudUID = "card-1";
  card.TerminalID = "till-a";
  card.UserID = 3;
  card.ClockIn = *Time::Parse("2026-12-14T08:00:00Z");
  card.ClockOut = *Time::Parse("2026-12-14T17:00:00Z");
  card.Duration = "9h 0m";
  card = create(card);
  // The cloud's copy of card-1 has no clock_out and was updated at 09:00, while the local card
  // clocked out at 17:00. The local clock-out is kept, and the other till's card is added.
  json older = {{"uid", "card-1"}, {"terminal_id", "till-a"}, {"user_id", 3},
                {"clock_in", "2026-12-14T08:00:00Z"}, {"clock_out", nullptr}, {"duration", ""},
                {"updated_at", "2026-12-14T09:00:00Z"}};
  json theirs = {{"uid", "till-b:9"}, {"terminal_id", "till-b"}, {"user_id", 4},
                 {"clock_in", "2026-12-14T08:30:00Z"}, {"updated_at", "2026-12-14T09:00:01Z"}};
  responder_.Script({{200, json::array({older, theirs}).dump()}});
  ASSERT_TRUE(records().SyncTimeCardsFromCloud().ok());
  auto cards = rows<models::TimeCard>("cloud_uid = 'card-1'");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_TRUE(cards[0].ClockOut.has_value());
  EXPECT_EQ(rows<models::TimeCard>("cloud_uid = 'till-b:9'").size(), 1u);
  // The time-card cursor takes the newest stamp, till-b:9's 09:00:01.
  EXPECT_EQ(config().LastTimeCardsPullAt, "2026-12-14T09:00:01Z");
}

// Unsynced work blocks sign-out unless it is forced. A forced sign-out goes ahead, wipes the local
// data and reports that it was not safe.
TEST_F(RecordSyncTest, SignOutRefusesToLoseWorkUnlessForced) {
  sale("s-1", 1, {line("A", 1)});
  models::Shift open;
  open.UserName = "Ada";
  open.TerminalID = "till-a";
  open.OpenedAt = clock_.Now();
  create(open);
  // The cloud is away: the last sync cannot save anything.
  makeCloud(zentrel::testing::ClosedLoopbackURL());
  // With nothing listening at the cloud's address, the last sync cannot upload anything. The
  // refusal therefore names the one sale (the records count includes it) and Ada's open shift.
  auto refused = cloud_->signOut().SignOutTerminal(false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "1 sale has not reached the cloud and Ada still has a shift open. Signing out now "
            "would erase all of it.");
  EXPECT_EQ(rows<models::Sale>().size(), 1u);  // nothing was touched

  auto forced = cloud_->signOut().SignOutTerminal(true);
  ASSERT_TRUE(forced.ok()) << forced.error().Message();
  EXPECT_FALSE(forced->Safe);
  // The forced sign-out removes the sales and the tenant config.
  EXPECT_EQ(scalar("SELECT count(*) FROM sales"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM tenant_configs"), 0);
}

// ---- The cycle ----

TEST_F(RecordSyncTest, StandingErrorsStopTheCycleAndOthersDoNot) {
  // A 401, 423, 426 or no listener at all stops the cycle before any pull. A 500 on a step lets
  // the cycle go on to the pulls.
  sale("s-1", 1, {line("A", 1)});
  struct Case {
    int status;  // of every answer; 0: nobody listens
    bool stops;
  } cases[] = {{401, true}, {423, true}, {426, true}, {0, true}, {500, false}};
  for (const auto& c : cases) {
    // Each case starts from an active terminal.
    run("UPDATE tenant_configs SET terminal_status = 'active'");
    if (c.status == 0) {
      makeCloud(zentrel::testing::ClosedLoopbackURL());
    } else {
      // Rebuilds the cloud against the responder, because the closed-URL case pointed it
      // elsewhere.
      makeCloud(responder_.URL());
      responder_.Script({{c.status, R"({"error":"no"})"}});
    }
    responder_.Clear();
    // The call returns true in every case here: a cycle ran, whatever its steps answered.
    ASSERT_TRUE(cloud_->records().SyncAllModules());
    size_t pulls = 0;
    // Counts GET requests under /api/v1/tenant/ that are not terminal requests, which are the
    // pulls.
    for (const auto& r : responder_.Requests())
      if (r.method == "GET" && r.path.find("/api/v1/tenant/") == 0 && r.path.find("/terminals") == std::string::npos)
        ++pulls;
    // A 500 on one step leaves the other steps running: every pull is still tried.
    EXPECT_EQ(pulls > 0, !c.stops) << c.status;
  }
}

// A cycle asked for while another is running returns false at once instead of waiting for it.
TEST_F(RecordSyncTest, ACycleAskedForDuringACycleReturnsAtOnce) {
  std::atomic<bool> inside{false}, release{false};
  // The hook holds the first cycle inside its first request until release is set. The atomics are
  // shared by the test thread, the worker thread and the hook.
  responder_.OnRequest([&](const Responder::Seen&) {
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  std::thread first([&] { cloud_->records().SyncAllModules(); });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The first cycle is still blocked, so this call returns false and CycleRunning reports true.
  EXPECT_FALSE(cloud_->records().SyncAllModules());
  EXPECT_TRUE(cloud_->records().CycleRunning());
  release = true;
  first.join();
  responder_.OnRequest(nullptr);
  // Once the first cycle has ended, CycleRunning is false again.
  EXPECT_FALSE(cloud_->records().CycleRunning());
}

}  // namespace
}  // namespace zentrel::cloud::testing
