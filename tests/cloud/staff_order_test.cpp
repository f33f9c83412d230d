// Staff changes made through the App reach zentrel-cloud in the order they were made, even
// while the cloud is slow to answer the first of them.
#include <httplib.h>
#include <stdlib.h>

#include "app/app.h"
#include "app/registry.h"
#include "app/session.h"
#include "cloud_fixture.h"
#include "db/mapper.h"
#include "models/staff.h"
#include "server_fixture.h"

namespace zentrel::cloud::testing {
namespace {

// Fixture: a local cloud with one signed-up account, and an App on a fresh database file. That
// database holds a tenant config carrying the account's token, a role with team rights, and an
// owner who logs in through the registered operations.
class StaffOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(local_.ok());
    account_ = local_.SignUp("owner@order.test", "long enough");
    ASSERT_NE(account_.tenantID, 0u);
    ::setenv("CLOUD_SERVER_URL", local_.URL().c_str(), 1);
    // The App is built only after CLOUD_SERVER_URL has been set to the local cloud's URL.
    AppOptions options;
    options.dbPath = dir_.file("branch.db");
    app_ = std::make_unique<App>(std::move(options));
    app_->ensureDBConnected();
    ASSERT_TRUE(app_->currentDB());
    // Fills ops_, which call() dispatches to by operation name.
    app_->RegisterOperations(ops_);
    // One lease serves every record written below, and it ends when SetUp returns.
    auto lease = app_->currentDB()->Acquire();
    models::TenantConfig cfg;
    cfg.TenantID = account_.tenantID;
    cfg.BranchID = 1;
    cfg.AccessToken = account_.token;
    cfg.IsActive = true;
    ASSERT_TRUE(db::Create(**lease, cfg).ok());
    models::Role role;
    role.Name = "Managers";
    role.Permissions = {"teams:read", "teams:write"};
    ASSERT_TRUE(db::Create(**lease, role).ok());
    roleID_ = role.ID;
    models::User owner;
    owner.Username = "owner";
    owner.RoleID = role.ID;
    owner.PIN = "9876";
    ASSERT_TRUE(db::Create(**lease, owner).ok());
    owner_ = std::make_shared<Session>();
    // Login takes the user's ID and PIN. The owner's session then makes the staff changes in the
    // test.
    ASSERT_EQ(call(owner_, "Login", json{owner.ID, "9876"}).kind, CallOutcome::Kind::kOk);
  }
  void TearDown() override {
    // Held requests are released first, so WaitIdle does not wait on an upload the cloud is still
    // sitting on.
    hook("POST", "/__test/release", json::object());
    // app_ is null when SetUp stopped before building it.
    if (app_) app_->tasks().WaitIdle();
    app_.reset();
    ::unsetenv("CLOUD_SERVER_URL");
  }

  CallOutcome call(const SessionPtr& who, const std::string& op, const json& args) {
    return ops_.Call(op, args, who);
  }
  // Only "GET" goes out as a GET; every other method is posted with the body as JSON text.
  httplib::Result hook(const std::string& method, const std::string& path, const json& body) {
    httplib::Client c(local_.URL());
    if (method == "GET") return c.Get(path);
    return c.Post(path, body.dump(), "application/json");
  }

  TempDir dir_;
  // Declared after dir_, so the directory exists by the time the cloud opens its database inside
  // it.
  LocalCloud local_{dir_.path() + "/cloud.db"};
  LocalCloud::Account account_;
  std::unique_ptr<App> app_;
  OperationRegistry ops_;
  SessionPtr owner_;
  uint64_t roleID_ = 0;
};

TEST_F(StaffOrderTest, APinChangedAtOnceEndsWithTheLaterPin) {
  // The cloud sits on the new user's upload until the test lets it go.
  ASSERT_TRUE(hook("POST", "/__test/hold", {{"method", "POST"}, {"path", "/api/v1/tenant/users"}}));
  // Arguments are username, PIN, role ID, then 0.
  CallOutcome made = call(owner_, "CreateUser", json{"bob", "1111", roleID_, 0});
  ASSERT_EQ(made.kind, CallOutcome::Kind::kOk) << made.error;
  const uint64_t bob = json::parse(made.result)["id"].get<uint64_t>();
  auto held = hook("GET", "/__test/held?method=POST&path=/api/v1/tenant/users", nullptr);
  // Confirms the creation is really in flight before the edit is made, which is what makes the
  // order matter.
  ASSERT_TRUE(held && held->status == 200) << "the upload of the new user reached the cloud";

  ASSERT_EQ(call(owner_, "UpdateUserProfile", json{bob, "bob", "2222"}).kind,
            CallOutcome::Kind::kOk);
  // The change waits behind the creation instead of racing it.
  json pending = app_->cloud().queue().GetPendingSyncChanges();
  // pending[0] is bob's creation and pending[1] is the PIN change addressed to bob's ID, so the
  // update sits behind the POST it depends on.
  ASSERT_EQ(pending.size(), 2u) << pending;
  EXPECT_EQ(pending[0]["method"], "POST");
  EXPECT_EQ(pending[1]["method"], "PUT");
  EXPECT_EQ(pending[1]["endpoint"], "/api/v1/tenant/users/" + std::to_string(bob));

  ASSERT_TRUE(hook("POST", "/__test/release", json::object()));
  app_->tasks().WaitIdle();
  // Both changes went through: none are left pending and none were given up.
  EXPECT_EQ(app_->cloud().queue().GetPendingSyncChanges().size(), 0u);
  EXPECT_EQ(app_->cloud().queue().GetAbandonedSyncChanges().size(), 0u);
  auto users = local_.Call("GET", "/api/v1/tenant/users", account_.token);
  ASSERT_TRUE(users && users->status == 200);
  std::string cloudHash;
  // The cloud's user list is scanned for bob's PIN hash; if bob is missing, the hash stays empty
  // and the check below fails.
  for (const auto& u : json::parse(users->body))
    if (u["username"] == "bob") cloudHash = u.value("pin_hash", "");
  EXPECT_TRUE(models::VerifyPIN("2222", cloudHash)) << "the cloud ends with the later PIN";

  // After the next download the later PIN signs in and the earlier one does not.
  ASSERT_TRUE(app_->cloud().masterData().DownloadBranchConfig(account_.tenantID, 1).ok());
  auto till = std::make_shared<Session>();
  EXPECT_EQ(call(till, "Login", json{bob, "2222"}).kind, CallOutcome::Kind::kOk);
  // The first PIN was overwritten by the second, so it must now be refused.
  CallOutcome old = call(till, "Login", json{bob, "1111"});
  EXPECT_EQ(old.kind, CallOutcome::Kind::kFailed);
}

}  // namespace
}  // namespace zentrel::cloud::testing
