// The durable queue: what is queued, how a drain replays it, and the listings.
#include "cloud_fixture.h"

namespace zentrel::cloud::testing {
namespace {

// Tests of the durable sync queue against the fixture's scripted responder and database. A write
// is stored by handing queueIfNotDelivered a network error. The responder is scripted with the
// statuses it will answer with, and drainSyncQueue replays the stored writes. Each test then
// checks sync_tasks, abandoned_sync_changes and the pending and abandoned listings. The responder
// keeps its requests until Clear, so a drain that must be checked alone calls Clear after Script,
// and sentPaths then reads only that drain.
class QueueTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    // cfg_ keeps the seeded config so a test can change it, as the token test does, and drain with
    // it; other tests drain with config().
    cfg_ = seed(1, 2, "tok", "t-1");
  }

  // Queues a write that the cloud did not take (the send failed).
  void queue(const std::string& path, const std::string& body = "{}") {
    // A network error rather than an HTTP status, so the write counts as not delivered and is
    // stored untried.
    Result<HttpResponse> failed = Error::Wrap("no connection", errNetwork);
    cloud_->queue().queueIfNotDelivered(failed, "POST", path, body);
  }

  std::vector<std::string> sentPaths() {
    std::vector<std::string> out;
    // Lists every request since the responder's last Clear; the thirty-task test relies on this by
    // not clearing between its two drains.
    for (const auto& s : responder_.Requests()) out.push_back(s.path);
    return out;
  }

  models::TenantConfig cfg_;
};

TEST_F(QueueTest, OnlyUndeliveredWritesAreQueued) {
  HttpResponse accepted;
  accepted.status = 201;
  cloud_->queue().queueIfNotDelivered(accepted, "POST", "/api/v1/tenant/roles", "{}");
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_tasks"), 0);
  HttpResponse refused;
  refused.status = 422;  // refused at once is still queued; the drain abandons it
  cloud_->queue().queueIfNotDelivered(refused, "PUT", "/api/v1/tenant/users/4", "{}");
  queue("/api/v1/tenant/users");
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_tasks WHERE attempts = 0"), 2);
}

// The stored payload loses the clear pin but keeps pin_hash and the other fields, and the pending
// listing leaves the payload out altogether.
TEST_F(QueueTest, QueuedUserBodiesNeverCarryAClearPin) {
  queue("/api/v1/tenant/users", R"({"username":"ada","pin":"1234","pin_hash":"$2b$10$abc"})");
  auto pending = cloud_->queue().GetPendingSyncChanges();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_FALSE(pending[0].contains("payload"));
  auto lease = cell_->Current()->Acquire();
  auto body = (*lease)->Scalar("SELECT payload FROM sync_tasks");
  ASSERT_TRUE(body.ok());
  json stored = json::parse(std::get<std::string>(*body));
  EXPECT_FALSE(stored.contains("pin"));
  EXPECT_EQ(stored["pin_hash"], "$2b$10$abc");
  EXPECT_EQ(stored["username"], "ada");
}

// A 409 or 413 abandons /b and the drain goes on to /c. A 503 keeps /a queued, yet /b and /c still
// go. A 401 or 429 stops the drain at the change it hits, leaving that change and everything
// behind it queued.
TEST_F(QueueTest, ReplayTable) {
  struct Case {
    const char* name;
    std::vector<int> statuses;          // the cloud's answer to each request, in order
    std::vector<std::string> wantSent;  // paths tried in this drain
    int64_t wantQueued;                 // tasks left
    int64_t wantAbandoned;
    const char* wantReason;  // reason of the abandoned change, or last_error of the first task
  } cases[] = {
      {"ok, 409, ok", {200, 409, 200}, {"/a", "/b", "/c"}, 0, 1, "server refused with 409"},
      {"a record too large is not sent again", {200, 413, 200}, {"/a", "/b", "/c"}, 0, 1,
       "server refused with 413"},
      {"a 503 holds back only its own change", {503, 200, 200}, {"/a", "/b", "/c"}, 1, 0,
       "server returned 503"},
      {"401 is transient for the queue and stops it", {401}, {"/a"}, 3, 0, "server returned 401"},
      {"ok then 429", {204, 429}, {"/a", "/b"}, 2, 0, "server returned 429"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto lease = cell_->Current()->Acquire();
      ASSERT_TRUE(
          (*lease)->Exec("DELETE FROM sync_tasks; DELETE FROM abandoned_sync_changes").ok());
    }
    for (const char* p : {"/a", "/b", "/c"}) {
      queue(p);
      // The one-second steps give rising creation times, which fix the replay order /a, /b, /c.
      clock_.Advance(std::chrono::seconds(1));
    }
    std::vector<Responder::Answer> script;
    for (int s : c.statuses) script.push_back({s, "{}"});
    responder_.Script(script);
    // Clear comes after Script: it drops the previous case's requests while the scripted answers
    // stay for this drain.
    responder_.Clear();
    cloud_->queue().drainSyncQueue(config());
    EXPECT_EQ(sentPaths(), c.wantSent);
    EXPECT_EQ(scalar("SELECT count(*) FROM sync_tasks"), c.wantQueued);
    EXPECT_EQ(scalar("SELECT count(*) FROM abandoned_sync_changes"), c.wantAbandoned);
    json pending = cloud_->queue().GetPendingSyncChanges();
    json abandoned = cloud_->queue().GetAbandonedSyncChanges();
    if (c.wantAbandoned > 0) {
      EXPECT_EQ(abandoned[0]["reason"], c.wantReason);
      EXPECT_EQ(abandoned[0]["endpoint"], "/b");
    } else {
      // The failed task holds the attempt; those behind it were not tried.
      ASSERT_FALSE(pending.empty());
      // The failed task is /a when one task is left (the 503 case); otherwise it is the last path
      // sent. For 401, sent is {/a} and index 0 gives /a; for 429, sent is {/a, /b} and index 1
      // gives /b.
      size_t first = c.wantQueued == 1 ? 0 : c.wantSent.size() - 1;
      EXPECT_EQ(pending[0]["endpoint"], c.wantSent[first]);
      EXPECT_EQ(pending[0]["attempts"], 1);
      EXPECT_EQ(pending[0]["last_error"], c.wantReason);
      EXPECT_NE(pending[0]["last_tried_at"], "");
      for (size_t i = 1; i < pending.size(); ++i) EXPECT_EQ(pending[i]["attempts"], 0);
    }
  }
}

TEST_F(QueueTest, AFailingChangeBacksOffHoldsItsCollectionAndIsAbandonedInTheEnd) {
  queue("/api/v1/tenant/users");          // fails
  queue("/api/v1/tenant/users/5");        // same collection: waits behind it
  queue("/api/v1/tenant/roles");          // another collection: goes
  auto drainWith = [this](int firstStatus) {
    // The first request gets firstStatus and the next a 200: that 200 goes to roles on the first
    // drain and to users/5 on the last.
    std::vector<Responder::Answer> script{{firstStatus, "{}"}, {200, "{}"}};
    responder_.Script(script);
    responder_.Clear();
    cloud_->queue().drainSyncQueue(config());
    return sentPaths();
  };
  EXPECT_EQ(drainWith(500), (std::vector<std::string>{"/api/v1/tenant/users", "/api/v1/tenant/roles"}));
  // Not yet due: neither it nor the change behind it is tried.
  EXPECT_EQ(drainWith(500), std::vector<std::string>{});
  for (int attempt = 2; attempt < kGiveUpAttempts; ++attempt) {
    // One second past the delay for the attempts made so far, so the users change is just due
    // again.
    clock_.Advance(SyncQueue::retryDelay(attempt - 1) + std::chrono::seconds(1));
    EXPECT_EQ(drainWith(500), std::vector<std::string>{"/api/v1/tenant/users"}) << attempt;
  }
  // An hour exceeds the 1800-second ceiling checked below, so the last try is due whatever its
  // delay.
  clock_.Advance(std::chrono::hours(1));
  // The last try: set aside, and the change behind it goes in the same drain.
  EXPECT_EQ(drainWith(500), (std::vector<std::string>{"/api/v1/tenant/users", "/api/v1/tenant/users/5"}));
  json abandoned = cloud_->queue().GetAbandonedSyncChanges();
  ASSERT_EQ(abandoned.size(), 1u);
  EXPECT_EQ(abandoned[0]["reason"], "gave up after 10 attempts: server returned 500");
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_tasks"), 0);
  // The delay stays within 30 and 1800 seconds for every count tried, from 0 attempts up to 1 <<
  // 30.
  for (int n : {0, 1, 2, 7, 100, 1 << 30}) {
    EXPECT_GE(SyncQueue::retryDelay(n), std::chrono::seconds(30));
    EXPECT_LE(SyncQueue::retryDelay(n), std::chrono::seconds(1800));
  }
}

// The token comes from the config given to the drain, not from the moment the write was queued;
// method and body are replayed as stored.
TEST_F(QueueTest, ReplaysCarryTheIdentityOfTheMoment) {
  queue("/api/v1/tenant/roles", R"({"name":"Cashier"})");
  responder_.Script({{200, "{}"}});
  cfg_.AccessToken = "fresh";
  cloud_->queue().drainSyncQueue(cfg_);
  auto seen = responder_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"name":"Cashier"})");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer fresh");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("X-Terminal-ID"), "t-1");
}

// A drain sends at most 25 tasks. There is no clock advance here, so all thirty share one creation
// time and the ID alone orders them.
TEST_F(QueueTest, ThirtyTasksDrainAsTwentyFiveThenFive) {
  for (int i = 0; i < 30; ++i) queue("/t/" + std::to_string(i));
  responder_.Script({{200, "{}"}});
  cloud_->queue().drainSyncQueue(cfg_);
  EXPECT_EQ(responder_.Requests().size(), 25u);
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_tasks"), 5);
  cloud_->queue().drainSyncQueue(cfg_);
  EXPECT_EQ(responder_.Requests().size(), 30u);
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_tasks"), 0);
  // Same clock for all thirty: they went out in the order they were queued.
  auto paths = sentPaths();
  for (int i = 0; i < 30; ++i) EXPECT_EQ(paths[static_cast<size_t>(i)], "/t/" + std::to_string(i));
}

TEST_F(QueueTest, EqualTimesReplayInIdOrder) {
  queue("/first");
  queue("/second");
  {
    // Make the later ID the older write: the time orders, the ID only breaks ties.
    auto lease = cell_->Current()->Acquire();
    // Copies one row's method and payload under /earliest, with a creation time long before the
    // others. Inserted last, it has the highest ID yet must go first.
    ASSERT_TRUE(
        (*lease)
            ->Run("INSERT INTO sync_tasks (method, endpoint, payload, created_at, attempts) "
                  "SELECT method, '/earliest', payload, '2000-01-01 00:00:00+00:00', 0 FROM "
                  "sync_tasks LIMIT 1")
            .ok());
  }
  responder_.Script({{200, "{}"}});
  cloud_->queue().drainSyncQueue(cfg_);
  EXPECT_EQ(sentPaths(), (std::vector<std::string>{"/earliest", "/first", "/second"}));
}

// With 9 and 12 attempts, only the 12-attempt task is flagged stuck and unsent_changes counts 1.
// Once the cloud refuses both, they are abandoned and it counts 2.
TEST_F(QueueTest, StuckTasksCountAsUnsent) {
  queue("/nine");
  queue("/twelve");
  {
    auto lease = cell_->Current()->Acquire();
    ASSERT_TRUE((*lease)
                    ->Exec("UPDATE sync_tasks SET attempts = 9 WHERE endpoint = '/nine';"
                           "UPDATE sync_tasks SET attempts = 12 WHERE endpoint = '/twelve'")
                    .ok());
  }
  json pending = cloud_->queue().GetPendingSyncChanges();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]["stuck"], false);
  EXPECT_EQ(pending[1]["stuck"], true);
  EXPECT_EQ(cloud_->requests().GetConnectivityStatus()["unsent_changes"], 1);

  responder_.Script({{422, "{}"}});  // the cloud refuses both for good
  cloud_->queue().drainSyncQueue(cfg_);
  json abandoned = cloud_->queue().GetAbandonedSyncChanges();
  ASSERT_EQ(abandoned.size(), 2u);
  // 21 is 9 + 12, the attempt counts set above.
  EXPECT_EQ(abandoned[0]["attempts"].get<int>() + abandoned[1]["attempts"].get<int>(), 21);
  EXPECT_EQ(cloud_->requests().GetConnectivityStatus()["unsent_changes"], 2);

  ASSERT_TRUE(cloud_->queue().DismissAbandonedSyncChange(abandoned[0]["id"].get<uint64_t>()).ok());
  // Dismissing an ID that matches nothing still succeeds and removes nothing.
  ASSERT_TRUE(cloud_->queue().DismissAbandonedSyncChange(999999).ok());
  EXPECT_EQ(cloud_->queue().GetAbandonedSyncChanges().size(), 1u);
}

}  // namespace
}  // namespace zentrel::cloud::testing
