// zentrel-cloud's record sync over real HTTP on loopback: pushes and pulls of every synced
// kind, repeated pushes, the merge rules, paging by the cloud's stamp, deleted sales,
// tenant isolation and refused pushes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/timeutil.h"
#include "db/sqlite.h"
#include "server.h"
#include "storage.h"
#include "test_server.h"

namespace zentrel::cloudserver {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Fixture for record sync over loopback HTTP. gtest builds a new fixture for each test, so each
// test gets its own TestServer and a first tenant signed up in SetUp. That tenant's token is the
// default for push and pull.
class RecordSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT in SetUp ends SetUp at once. The port must be read before signUp, because signUp
    // connects to port_.
    ASSERT_TRUE(server_.ok());
    port_ = server_.port();
    tenant_ = signUp("owner@example.com", &tenantID_);
  }
  // A status of 0 means no HTTP answer came back at all. The body is a discarded json value when
  // the answer was not JSON.
  struct Reply {
    int status = 0;
    json body;
  };
  // Makes a new client for each call. Every request names branch 1, and names a terminal unless
  // `terminal` is empty. GET uses Get and any other method posts `text` as JSON.
  Reply call(const std::string& method, const std::string& path, const std::string& text,
             const std::string& token, const std::string& terminal = "T1") {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(60));
    httplib::Headers h = {{"Authorization", "Bearer " + token}, {"X-Branch-ID", "1"}};
    if (!terminal.empty()) h.emplace("X-Terminal-ID", terminal);
    httplib::Result r =
        method == "GET" ? c.Get(path, h) : c.Post(path, h, text, "application/json");
    // A transport failure gives the default Reply, status 0, which every status check then
    // rejects.
    if (!r) return {};
    // Parsing with a null callback and allow_exceptions false yields a discarded value rather than
    // throwing on a non-JSON body.
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  // Posts `records` to /api/v1/tenant/<path>/sync. An empty token stands for the first tenant's.
  Reply push(const std::string& path, const json& records, const std::string& token = "") {
    return call("POST", "/api/v1/tenant/" + path + "/sync", records.dump(),
                token.empty() ? tenant_ : token);
  }
  // The records of a pull answer, bare or in its envelope.
  json pull(const std::string& path, const char* key, const std::string& query = "",
            const std::string& token = "") {
    Reply r = call("GET", "/api/v1/tenant/" + path + query, "", token.empty() ? tenant_ : token);
    // Every pull must answer 200, so a refused pull fails the test and its list comes back empty.
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    // Kept so tests can read has_more, server_time and tombstones, which sit beside the list.
    last_ = r.body;
    // A null key is for kinds whose pull answers a bare array, such as shifts and timecards. Any
    // answer that is not an array gives an empty list.
    if (key == nullptr) return r.body.is_array() ? r.body : json::array();
    // A missing list member, like a non-object answer, gives an empty array rather than null.
    return r.body.is_object() ? r.body.value(key, json::array()) : json::array();
  }
  // Returns the new tenant's token.
  std::string signUp(const std::string& email, uint64_t* tenantID = nullptr) {
    httplib::Client c("127.0.0.1", port_);
    json in = {{"company_name", "Shop"}, {"email", email}, {"password", "correct horse"}};
    // Signup needs no bearer token or branch header, so it bypasses call().
    auto r = c.Post("/api/v1/auth/signup", in.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 201);
    if (!r) return "";
    // Unlike call(), this parse throws on a non-JSON body.
    json out = json::parse(r->body);
    // A missing tenant_id leaves 0.
    if (tenantID != nullptr) *tenantID = out.value("tenant_id", uint64_t{0});
    return out.value("access_token", "");
  }
  // The record's updated_at in whole microseconds. Integer division drops the nanoseconds, e.g.
  // 1'700'000'000'123'456'789 ns becomes 1'700'000'000'123'456 µs. A missing or unparsable stamp
  // fails the test and yields 0.
  static int64_t micros(const json& record) {
    auto t = Time::Parse(record.value("updated_at", ""));
    EXPECT_TRUE(t.has_value()) << record;
    return t ? t->UnixNanos() / 1000 : 0;
  }
  // The inverse of micros(): it multiplies by 1000 back to nanoseconds and renders the text a
  // `since` query takes. Tests add 1 µs to step just past a record.
  static std::string stampText(int64_t micros) {
    return Time::FromUnixNanos(micros * 1000).JsonText();
  }

  testing::TestServer server_;
  int port_ = 0;
  std::string tenant_;  // the first tenant's token
  // Used by the /__test routes, which address a tenant by number rather than by token.
  uint64_t tenantID_ = 0;
  json last_;  // the last pull's whole answer
};

// One synced kind: where to push and pull it, how its pull names it, and one record to push.
struct KindCase {
  const char* path;
  const char* key;     // the pull's list member; nullptr: a bare array
  const char* member;  // what names the record in a pull
  // What `member` must hold in the pulled copy. It is also the basis of the ID the push reports.
  json value;
  json record;
};

// Nine kinds. The sale alone is named by a number. Shifts and time cards are pushed with cloud_uid
// but pulled back under uid.
std::vector<KindCase> kindCases() {
  return {
      {"sales",
       "sales",
       "id",
       101,
       {{"id", 101}, {"total_amount", 5.5}, {"items", {{{"id", 1}, {"sku", "A"}}}}}},
      {"customers",
       "customers",
       "phone",
       "0801 234",
       {{"id", 7}, {"name", "Ann"}, {"phone", "0801 234"}}},
      {"debtor-payments",
       "payments",
       "client_uid",
       "dp-1",
       {{"client_uid", "dp-1"}, {"amount", 3}}},
      {"layaways",
       "layaways",
       "client_uid",
       "lw-1",
       {{"client_uid", "lw-1"}, {"items", json::array()}, {"payments", json::array()}}},
      {"sale-returns",
       "returns",
       "client_uid",
       "sr-1",
       {{"client_uid", "sr-1"}, {"items", json::array()}, {"replacement_items", json::array()}}},
      {"stock-movements",
       "movements",
       "client_uid",
       "mv-1",
       {{"client_uid", "mv-1"}, {"kind", "count"}, {"delta", -2}}},
      {"accounting",
       "entries",
       "uid",
       "je-1",
       {{"uid", "je-1"},
        {"terminal_id", "T1"},
        {"status", "posted"},
        {"lines", {{{"account_code", "1000"}, {"debit", 5}}}}}},
      {"shifts",
       nullptr,
       "uid",
       "sh-1",
       {{"id", 3},
        {"cloud_uid", "sh-1"},
        {"status", "closed"},
        {"closed_at", "2026-12-14T10:00:00Z"}}},
      {"timecards",
       nullptr,
       "uid",
       "tc-1",
       {{"id", 4}, {"cloud_uid", "tc-1"}, {"clock_out", nullptr}}},
  };
}

TEST_F(RecordSyncTest, EveryKindRoundTripsWithinItsTenant) {
  const std::string other = signUp("other@example.com");
  for (const KindCase& c : kindCases()) {
    // The record travels with a bare number and an empty object in the same batch.
    Reply r = push(c.path, json::array({c.record, 42, json::object()}));
    ASSERT_EQ(r.status, 200) << c.path << ": " << r.body;
    // The number and the object without identity are skipped; a customer is listed by the
    // pushing terminal's own ID.
    const json listed = std::string(c.path) == "customers" ? json("7")
                        : c.value.is_string()              ? c.value
                                                           : json(c.value.dump());
    // A string value is listed as is. The sale's number 101 is expected as the text "101", made by
    // dump().
    EXPECT_EQ(r.body["synced_ids"], json::array({listed})) << c.path;

    // The limit of 500 is far above the single record each kind should hold.
    json got = pull(c.path, c.key, "?limit=500");
    ASSERT_EQ(got.size(), 1u) << c.path << ": " << last_;
    EXPECT_EQ(got[0][c.member], c.value) << c.path;
    EXPECT_GT(micros(got[0]), 0) << c.path;
    // cloud_uid never comes back. For shifts and time cards it reappears as uid, which `member`
    // checks.
    EXPECT_FALSE(got[0].contains("cloud_uid")) << c.path;
    // Only enveloped pulls carry has_more and server_time. The bare arrays have nowhere to put
    // them.
    if (c.key != nullptr) {
      EXPECT_EQ(last_["has_more"], false) << c.path;
      EXPECT_TRUE(Time::Parse(last_.value("server_time", ""))) << c.path;
    }
    // Same path, another tenant's token: the record must not cross tenants.
    EXPECT_TRUE(pull(c.path, c.key, "", other).empty()) << c.path << ": " << last_;
  }
}

TEST_F(RecordSyncTest, ARepeatedPushStoresOnceWithoutANewStamp) {
  for (const KindCase& c : kindCases()) {
    ASSERT_EQ(push(c.path, json::array({c.record})).status, 200) << c.path;
    const int64_t first = micros(pull(c.path, c.key)[0]);
    // The batch holds the record twice, so duplicates within one batch are checked as well as
    // duplicates against the stored copy.
    Reply again = push(c.path, json::array({c.record, c.record}));
    ASSERT_EQ(again.status, 200) << c.path;
    json got = pull(c.path, c.key);
    ASSERT_EQ(got.size(), 1u) << c.path << ": " << last_;
    // An unchanged stamp means the server saw nothing new. A new one would make every terminal
    // pulling since the old stamp fetch the record again.
    EXPECT_EQ(micros(got[0]), first) << c.path;
  }
}

TEST_F(RecordSyncTest, MergeRules) {
  // Each case pushes two copies of one record, one after the other. `kept` shows which rule won.
  struct Case {
    const char* name;
    const char* path;
    const char* key;
    json first;
    json second;
    const char* field;  // what tells the copies apart
    json kept;          // its value once both were pushed
  } cases[] = {
      {"sale: last write wins",
       "sales",
       "sales",
       {{"id", 1}, {"status", "completed"}},
       {{"id", 1}, {"status", "voided"}},
       "status",
       "voided"},
      {"payment: first write wins",
       "debtor-payments",
       "payments",
       {{"client_uid", "p"}, {"amount", 3}},
       {{"client_uid", "p"}, {"amount", 9}},
       "amount",
       3},
      {"entry: a reversal reaches the others",
       "accounting",
       "entries",
       {{"uid", "e"}, {"is_reversed", false}},
       {{"uid", "e"}, {"is_reversed", true}},
       "is_reversed",
       true},
      {"shift: an open copy never reopens it",
       "shifts",
       nullptr,
       {{"cloud_uid", "s"}, {"status", "closed"}, {"closed_at", "2026-12-14T10:00:00Z"}},
       {{"cloud_uid", "s"}, {"status", "open"}, {"closed_at", nullptr}},
       "status",
       "closed"},
      {"time card: clocked out stays so",
       "timecards",
       nullptr,
       {{"cloud_uid", "t"}, {"clock_out", "2026-12-14T18:00:00Z"}},
       {{"cloud_uid", "t"}, {"clock_out", nullptr}},
       "clock_out",
       "2026-12-14T18:00:00Z"},
      {"customer: matched by phone",
       "customers",
       "customers",
       {{"name", "Ann"}, {"phone", "0801-234"}},
       {{"name", "Ann B"}, {"phone", "0801234"}},
       "name",
       "Ann B"},
  };
  // In the customer case the phones differ only by a hyphen, yet they must name one record.
  for (const Case& c : cases) {
    ASSERT_EQ(push(c.path, json::array({c.first})).status, 200) << c.name;
    const int64_t before = micros(pull(c.path, c.key)[0]);
    Reply r = push(c.path, json::array({c.second}));
    ASSERT_EQ(r.status, 200) << c.name;
    // The push acknowledges the second copy even when it loses the merge.
    EXPECT_EQ(r.body["synced_ids"].size(), 1u) << c.name;
    json got = pull(c.path, c.key);
    ASSERT_EQ(got.size(), 1u) << c.name << ": " << last_;
    EXPECT_EQ(got[0][c.field], c.kept) << c.name;
    // True only when the second copy won. The sale's "voided" and the customer's "Ann B" are taken
    // from the second copy, so their stamps must rise. The payment keeps 3, not 9, so its stamp
    // must stay.
    const bool changed = c.kept == c.second[c.field];
    EXPECT_EQ(micros(got[0]) > before, changed) << c.name;
  }
}

// Six customers pushed in one batch must collapse to four records.
TEST_F(RecordSyncTest, CustomersMatchByPhoneThenEmailThenName) {
  ASSERT_EQ(push("customers", json::array({
                                  {{"name", "Ann"}, {"phone", "0801"}},
                                  {{"name", "Bob"}, {"email", "bob@example.com"}},
                                  {{"name", "Cy"}},
                                  // Another Ann: the same name with another phone.
                                  {{"name", "Ann"}, {"phone", "0909"}},
                                  {{"name", "Bob"}, {"email", "BOB@example.com"}, {"vip", true}},
                                  {{"name", "cy"}, {"email", "cy@example.com"}},
                              }))
                .status,
            200);
  json got = pull("customers", "customers");
  // The four are the two Anns, kept apart by their phones, plus Bob and Cy.
  ASSERT_EQ(got.size(), 4u) << last_;
  std::set<std::string> seen;
  for (const json& c : got) seen.insert(c.value("name", "") + "|" + c.value("email", ""));
  // The set folds both Anns into "Ann|". Bob matched on an email differing only in case, and the
  // later copy's email was kept. "cy" matched "Cy" by name, as neither had a phone and the first
  // had no email, and its name and email replaced the first copy's.
  EXPECT_EQ(seen, (std::set<std::string>{"Ann|", "Bob|BOB@example.com", "cy|cy@example.com"}));
}

TEST_F(RecordSyncTest, PagesOf1200MovementsLoseAndRepeatNothing) {
  // 1200 movements, sent as three pushes of 400.
  for (int batch = 0; batch < 3; ++batch) {
    json records = json::array();
    for (int i = 0; i < 400; ++i)
      records.push_back({{"client_uid", "m" + std::to_string(batch * 400 + i)}, {"delta", 1}});
    ASSERT_EQ(push("stock-movements", records).status, 200);
  }
  std::set<std::string> seen;
  std::string since;
  // Pages of 500 over 1200 records give 500, 500 and 200, with has_more false only on the last.
  const size_t sizes[] = {500, 500, 200};
  const bool more[] = {true, true, false};
  int64_t previous = 0;
  for (int page = 0; page < 3; ++page) {
    json got = pull("stock-movements", "movements",
                    "?limit=500" + (since.empty() ? "" : "&since=" + since));
    ASSERT_EQ(got.size(), sizes[page]) << "page " << page;
    EXPECT_EQ(last_["has_more"], more[page]) << "page " << page;
    for (const json& m : got) {
      // `previous` carries over between pages, so stamps must rise across page boundaries too, not
      // only within a page.
      EXPECT_GT(micros(m), previous);
      previous = micros(m);
      // insert() reports false for a client_uid already seen, i.e. a repeated record.
      EXPECT_TRUE(seen.insert(m.value("client_uid", "")).second) << m;
    }
    // The next `since` is one microsecond past the page's last stamp. Because `since` is
    // inclusive, using the stamp itself would answer that record again on every page.
    since = stampText(previous + 1);
  }
  EXPECT_EQ(seen.size(), 1200u);

  // "since" is inclusive: the record stamped exactly then is answered again.
  json from = pull("stock-movements", "movements", "?since=" + stampText(previous));
  // Only the last record has a stamp at or after `previous`.
  ASSERT_EQ(from.size(), 1u);
  EXPECT_EQ(micros(from[0]), previous);
}

// SetClockMs fixes the server's clock in milliseconds.
TEST_F(RecordSyncTest, OnePushGivesDistinctIncreasingStampsEvenWhenTheClockStandsOrStepsBack) {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The clock stands still for all 20 sales of one push.
  server_.SetClockMs(now);
  json sales = json::array();
  for (int i = 0; i < 20; ++i) sales.push_back({{"id", i + 1}});
  ASSERT_EQ(push("sales", sales).status, 200);
  // 3'600'000 ms is one hour: the 21st sale is pushed with the clock set back.
  server_.SetClockMs(now - 3'600'000);
  ASSERT_EQ(push("sales", json::array({{{"id", 21}}})).status, 200);

  json got = pull("sales", "sales");
  ASSERT_EQ(got.size(), 21u);
  // Stamps must still rise strictly, so they cannot simply copy the clock. The pull's order by
  // stamp puts sale 21 last.
  for (size_t i = 1; i < got.size(); ++i) EXPECT_GT(micros(got[i]), micros(got[i - 1])) << i;
  EXPECT_EQ(got.back()["id"], 21);
}

TEST_F(RecordSyncTest, AccountingLeavesOutTheAskingTerminal) {
  ASSERT_EQ(push("accounting", json::array({{{"uid", "a"}, {"terminal_id", "T1"}},
                                            {{"uid", "b"}, {"terminal_id", "T2"}},
                                            {{"uid", "c"}}}))
                .status,
            200);
  // Entry "a" names T1 and is left out. Entry "c" names no terminal and is kept.
  json got = pull("accounting", "entries", "?limit=500&exclude_terminal=T1");
  ASSERT_EQ(got.size(), 2u) << last_;
  EXPECT_EQ(got[0]["uid"], "b");
  EXPECT_EQ(got[1]["uid"], "c");
}

TEST_F(RecordSyncTest, ADeletedSaleLeavesATombstone) {
  ASSERT_EQ(push("sales", json::array({{{"id", 1}}, {{"id", "s-2"}}})).status, 200);
  // The latest stamp before the deletion, used to show the tombstone is newer.
  const int64_t before = micros(pull("sales", "sales").back());
  httplib::Client c("127.0.0.1", port_);
  const std::string id = std::to_string(tenantID_);
  // A test-only route that deletes a stored sale by its ID.
  auto deleted = c.Post("/__test/tenants/" + id + "/sales/1/delete", "", "application/json");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 200) << deleted->body;
  // An unknown sale answers 404.
  EXPECT_EQ(c.Post("/__test/tenants/" + id + "/sales/99/delete", "", "application/json")->status,
            404);

  json got = pull("sales", "sales");
  ASSERT_EQ(got.size(), 1u);
  // The deleted sale leaves the list. Its string-named neighbour stays.
  EXPECT_EQ(got[0]["id"], "s-2");
  ASSERT_EQ(last_["tombstones"].size(), 1u) << last_;
  // The tombstone names the sale by its number, as it was pushed.
  EXPECT_EQ(last_["tombstones"][0]["sale_id"], 1);
  // A terminal that pulled after the deletion hears of it no more.
  const int64_t stamp = micros(last_["tombstones"][0]);
  EXPECT_GT(stamp, before);
  // Only last_ is read. The list this returns does not matter here.
  pull("sales", "sales", "?since=" + stampText(stamp + 1));
  EXPECT_TRUE(last_["tombstones"].empty()) << last_;
}

// Without cloud_uid the uid is "<terminal>:<id>". The record's own terminal_id wins over the
// header, so with header T1, id 5 gives "T1:5", and id 6 with terminal_id T9 gives "T9:6".
TEST_F(RecordSyncTest, ShiftsAndTimeCardsWithoutCloudUIDAreNamedByTerminal) {
  for (const char* path : {"shifts", "timecards"}) {
    Reply r =
        call("POST", std::string("/api/v1/tenant/") + path + "/sync",
             json::array({{{"id", 5}}, {{"id", 6}, {"terminal_id", "T9"}}}).dump(), tenant_, "T1");
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body["synced_ids"], json::array({"T1:5", "T9:6"})) << path;
    // A `since` earlier than any stamp answers both records.
    json got = pull(path, nullptr, "?since=2000-01-01T00:00:00Z");
    ASSERT_EQ(got.size(), 2u) << path;
    // Pulled by stamp, the first record of the batch comes first.
    EXPECT_EQ(got[0]["uid"], "T1:5") << path;
  }
}

TEST_F(RecordSyncTest, RefusedPushesStoreNothing) {
  json tooMany = json::array();
  // 501 records of one sale each, refused with 413 as a whole.
  for (int i = 0; i < 501; ++i) tooMany.push_back({{"id", i + 1}});
  // The first record is valid; only the second carries a 300 KiB note. Nothing at all may be
  // stored.
  json tooLarge = json::array({{{"id", 1}}, {{"id", 2}, {"note", std::string(300 * 1024, 'x')}}});
  struct Case {
    const char* name;
    std::string body;
    std::string token;
    int status;
  } cases[] = {
      {"an object", R"({"id": 1})", tenant_, 400},
      {"not JSON", "[{", tenant_, 400},
      {"too many records", tooMany.dump(), tenant_, 413},
      {"a record too large", tooLarge.dump(), tenant_, 413},
      {"no session", json::array({{{"id", 1}}}).dump(), "nobody", 401},
  };
  for (const Case& c : cases) {
    Reply r = call("POST", "/api/v1/tenant/sales/sync", c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // The sales list stays empty across all five cases, so any partial write of an earlier case
    // would show here.
    EXPECT_TRUE(pull("sales", "sales").empty()) << c.name;
  }
  // An unparsable `since` is refused, not ignored.
  EXPECT_EQ(call("GET", "/api/v1/tenant/sales?since=yesterday", "", tenant_).status, 400);
}

// A file made before records were synced gains the stamp: its documents keep theirs at 0,
// which no pull answers, and batches stamp from the clock on.
// A file from before stamps and stock rows: every document takes a stamp from its old
// sequence number (below any new one), a record's terminal becomes a column pulls filter by,
// and the stock kept inside products becomes rows per variant and branch.
TEST(RecordStorageTest, AFileMadeBeforeStampsIsUpgraded) {
  // The test writes a SQLite file by hand, which has no Postgres counterpart.
  if (testing::OnPostgres()) GTEST_SKIP() << "an old SQLite file";
  std::string tmpl = (fs::temp_directory_path() / "zentrel-cloudsync-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of tmpl in place.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string path = tmpl + "/cloud.db";
  {
    auto conn = db::Connection::Open(path);
    ASSERT_TRUE(conn.ok());
    // The old schema keeps a seq per document and a sequence row at 2. The sale "old" has seq 1
    // and carries its terminal in the body. The product has seq 2, with per-branch quantities
    // inside its variant.
    ASSERT_TRUE((*conn)
                    ->Exec("CREATE TABLE documents (tenant_id INTEGER NOT NULL, kind TEXT NOT "
                           "NULL, key TEXT NOT NULL, body TEXT NOT NULL, seq INTEGER NOT NULL, "
                           "PRIMARY KEY (tenant_id, kind, key));"
                           "CREATE TABLE sequence (id INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
                           "INSERT INTO sequence VALUES (1, 2);"
                           "INSERT INTO documents VALUES (1, 'sale', 'old', "
                           "'{\"terminal_id\":\"T1\"}', 1);"
                           "INSERT INTO documents VALUES (1, 'product', 'tee\nclothing', "
                           "'{\"id\":1,\"variants\":[{\"id\":7,\"sku\":\"TEE-M\",\"quantities\":{\"1\":4,\"2\":6}}]}', 2);")
                    .ok());
  }
  // Opening the file upgrades it.
  auto storage = OpenSqliteStorage(path);
  ASSERT_TRUE(storage.ok()) << storage.error().Message();
  Storage& store = **storage;
  // Tenant 1. The two puts come out stamped 5 and 6, so 5 sets the batch's first stamp.
  ASSERT_TRUE(store
                  .WriteBatch(1, 5,
                              [](DocBatch& batch) -> Status {
                                RETURN_IF_ERROR(batch.Put("sale", "a", "{}", {"T2", 1}));
                                RETURN_IF_ERROR(batch.Put("sale", "b", "{}", {"T1", 1}));
                                return Ok();
                              })
                  .ok());
  auto listed = store.ListStamped(1, "sale", 0, 10);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].key, "old");
  // The old sale's stamp comes from its seq of 1, below the new stamps.
  EXPECT_EQ((*listed)[0].stamp, 1);
  EXPECT_EQ((*listed)[1].stamp, 5);
  EXPECT_EQ((*listed)[2].stamp, 6);
  // Leaving out T1 drops "b" and "old", whose terminal_id has moved from its body into the
  // filtered column.
  auto others = store.ListStamped(1, "sale", 0, 10, "T1");
  ASSERT_TRUE(others.ok());
  ASSERT_EQ(others->size(), 1u);
  EXPECT_EQ((*others)[0].key, "a");

  // Branch 1 holds 4 and branch 2 holds 6. Branch 0 answers their sum, 10.
  for (auto [branch, quantity] : {std::pair<uint64_t, int64_t>{1, 4}, {2, 6}, {0, 10}}) {
    auto stock = store.StockOf(1, {7}, branch);
    ASSERT_TRUE(stock.ok());
    ASSERT_EQ(stock->size(), 1u);
    EXPECT_EQ((*stock)[0].quantity, quantity) << "branch " << branch;
  }
  // The SKU found inside the old product now leads to variant 7.
  auto sku = store.FindSku(1, "TEE-M");
  ASSERT_TRUE(sku.ok());
  ASSERT_EQ(sku->size(), 1u);
  EXPECT_EQ((*sku)[0].variantID, 7u);
  // Closes the store so the reopening below reads the upgraded file fresh.
  storage->reset();
  // Opened again, the file is at its version already.
  ASSERT_TRUE(OpenSqliteStorage(path).ok());
  // The error_code overload keeps a failed cleanup from throwing.
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

}  // namespace
}  // namespace zentrel::cloudserver
