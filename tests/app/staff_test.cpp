// Staff, sessions and access as the front end meets them: the real registry of the App, real
// database files, sessions signed in through Login.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "app/app_fixture.h"
#include "services/staff_service.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;
using Kind = CallOutcome::Kind;

class StaffTest : public AppFixture {};

// The same, with time moved by hand.
class StaffTimedTest : public AppFixture {
 protected:
  bool manualTime() const override { return true; }
};

TEST_F(StaffTest, PermissionTableThroughTheRegistry) {
  configure();
  SessionPtr cashier =
      signIn(user("cara", role("Cashier", {"pos:read", "pos:write", "customers:read"})));
  SessionPtr manager =
      signIn(user("mo", role("Manager", {"pos:read", "pos:write", "inventory:read",
                                         "inventory:write", "customers:read", "customers:write",
                                         "teams:read", "accounting:read"})));
  SessionPtr admin = signIn(user("sam", adminRole("Owners")));  // grants everything by its flag

  const struct {
    const char* op;
    json args;
    bool cashier, manager;  // the administrator may call every one
  } cases[] = {
      {"GetProducts", json::array(), true, true},
      {"ListHeldCarts", json::array(), true, true},
      {"GetAuditLogs", json::array(), false, true},
      {"AddProduct", {"Tea", "T-1", "Drinks", 2.5, 3}, false, true},
      {"GetCustomers", json::array(), true, true},
      {"AddCustomer", {"Bo", "", "", "", "", ""}, false, true},
      {"DeleteCustomer", {999}, false, false},
      {"GetUsers", json::array(), false, true},
      {"GetRoles", json::array(), false, true},
      {"CreateRole", {"Stock", json::array({"inventory:read"})}, false, false},
      {"UpdateUserRole", {999, 1}, false, false},
      {"GetJournalEntries", {"", "", 0}, false, true},
      {"PostDailySalesSummary", {"2019-05-20"}, false, false},
      {"GetAvailablePermissions", json::array(), true, true},
  };
  for (const auto& c : cases) {
    for (const auto& [who, session, allowed] :
         {std::tuple{"cashier", cashier, c.cashier}, std::tuple{"manager", manager, c.manager},
          std::tuple{"administrator", admin, true}}) {
      CallOutcome out = ops_.Call(c.op, c.args, session);
      if (allowed) {
        EXPECT_NE(out.kind, Kind::kNotAllowed) << who << " " << c.op;
        EXPECT_NE(out.kind, Kind::kSignInRequired) << who << " " << c.op;
      } else {
        EXPECT_EQ(out.kind, Kind::kNotAllowed) << who << " " << c.op;
        EXPECT_EQ(out.error, "your role does not allow this") << who << " " << c.op;
      }
    }
    // Without a session, or with one nobody signed in to, only Open operations run.
    for (const SessionPtr& nobody : {SessionPtr(), std::make_shared<Session>()}) {
      CallOutcome out = ops_.Call(c.op, c.args, nobody);
      EXPECT_EQ(out.kind, Kind::kSignInRequired) << c.op;
      EXPECT_EQ(out.error, "please sign in first") << c.op;
    }
  }
  for (const auto& [open, args] :
       std::map<std::string, json>{{"GetTenantConfig", json::array()},
                                   {"GetAppLogs", json::array({10})},
                                   {"GetLogFilePath", json::array()},
                                   {"GetSession", json::array()},
                                   {"GetSignInProfiles", json::array()}}) {
    EXPECT_EQ(ops_.Call(open, args).kind, Kind::kOk) << open;
  }

  // Every bound operation declares its access; the ones open to anyone are these.
  std::set<std::string> open;
  for (const auto& name : ops_.Names()) {
    if (ops_.AccessFor(name)->kind == Access::Kind::kOpen) open.insert(name);
  }
  EXPECT_EQ(open, (std::set<std::string>{
                      "AutoCreateAdmin", "GetAppLogs", "GetCloudServerURL", "GetCloudSocketStatus",
                      "GetEdgeServerURL", "GetLogFilePath", "GetSession", "GetSignInProfiles",
                      "GetTenantConfig", "LogFrontendError", "Login", "Logout", "ResetAdminPIN",
                      "GetConnectivityStatus", "GetTerminalIdentity", "IsCloudOnline",
                      "RefreshTerminalStatus", "ClockInByPin", "ClockOutByPin",
                      // Set-up of a fresh terminal, before anyone can sign in. Those that
                      // clear or re-bind the terminal (SignUpTenant, SignInTenant,
                      // SaveSetupConfig) need a manager once the terminal is active.
                      "CheckEmailAvailability", "SignUpTenant", "SignInTenant",
                      "VerifyEmailCode", "ResendEmailVerification", "ForgotPasswordRemote",
                      "ResetPasswordRemote", "GetTenantBranchesRemote",
                      "CreateTenantBranchRemote", "CheckSetupStatus", "SaveSetupConfig",
                      "MarkSetupActive", "GetBranches", "DownloadBranchConfig"}));
}

TEST_F(StaffTest, ASignedInPageAsksWhichOperationsThisProgramHas) {
  configure();
  SessionPtr till = signIn(user("mo", role("Cashier", {"pos:read"})));
  EXPECT_EQ(call(till, "HasOperation", json::array({"CompleteSale"})), json(true));
  EXPECT_EQ(call(till, "HasOperation", json::array({"NoSuchOperation"})), json(false));
}

TEST_F(StaffTest, SessionsFollowLoginLogoutAndSuspension) {
  configure();
  models::Role managers = role("Manager", {"teams:read", "teams:write"});
  models::User mo = user("mo", managers), kim = user("kim", managers, "5678");
  user("Admin", adminRole("Super Admin", services::AdminPermissions()));
  SessionPtr till = signIn(mo);

  json session = call(till, "GetSession", json::array());
  EXPECT_TRUE(session["signed_in"].get<bool>());
  EXPECT_EQ(session["user"]["username"], "mo");
  EXPECT_EQ(session["user"]["role"]["name"], "Manager");
  EXPECT_FALSE(session["grants_everything"].get<bool>());

  json profiles = call(nullptr, "GetSignInProfiles", json::array());
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[0], (json{{"id", 3}, {"username", "Admin"}, {"role_name", "Super Admin"}}));

  // A user ID that is not the signed-in user's is refused.
  EXPECT_EQ(refusal(till, "SuspendUser", json{kim.ID, "late", kim.ID}),
            "you can act only as the signed-in user");
  // Suspending kim signs her out everywhere at her next call.
  SessionPtr kimsTill = signIn(kim, "5678");
  call(till, "SuspendUser", json{kim.ID, "  late again  ", mo.ID});
  EXPECT_EQ(refusal(kimsTill, "GetUsers", json::array()), "please sign in first");
  EXPECT_FALSE(call(kimsTill, "GetSession", json::array())["signed_in"].get<bool>());
  json kimNow = call(till, "GetUsers", json::array())[1];
  EXPECT_EQ(kimNow["status"], "suspended");
  EXPECT_EQ(kimNow["suspended_reason"], "late again");
  EXPECT_EQ(kimNow["suspended_by"], "mo");

  // A wrong PIN reads "invalid PIN" even for a suspended account; the right one gives the reason.
  auto fresh = std::make_shared<Session>();
  EXPECT_EQ(refusal(fresh, "Login", json{kim.ID, "0000"}), "invalid PIN");
  EXPECT_EQ(refusal(fresh, "Login", json{kim.ID, "5678"}), "this account is suspended: late again");
  EXPECT_EQ(refusal(fresh, "Login", json{999, "5678"}), "user not found");
  EXPECT_FALSE(fresh->SignedIn());

  // A failed sign-in at a till leaves nobody signed in there.
  EXPECT_EQ(refusal(till, "Login", json{mo.ID, "9999"}), "invalid PIN");
  EXPECT_FALSE(till->SignedIn());
  till = signIn(mo);
  call(till, "ReinstateUser", json{kim.ID, nullptr});
  EXPECT_EQ(refusal(till, "ReinstateUser", json{kim.ID, mo.ID}), "kim is not suspended");
  call(till, "Logout", json::array());
  EXPECT_EQ(refusal(till, "GetUsers", json::array()), "please sign in first");
}

TEST_F(StaffTest, SuspensionSafeguards) {
  configure();
  models::Role superAdmin = adminRole("Super Admin", services::AdminPermissions());
  models::User admin = user("Admin", superAdmin);
  models::User mo = user("mo", role("Manager", {"teams:write"}));
  SessionPtr asMo = signIn(mo);

  EXPECT_EQ(refusal(asMo, "SuspendUser", json{mo.ID, "", mo.ID}),
            "you cannot suspend your own account");
  const std::string onlyAdmin =
      "Admin is the only active administrator — make someone else an administrator first, or there "
      "would be "
      "nobody left who can undo this";
  EXPECT_EQ(refusal(asMo, "SuspendUser", json{admin.ID, "", mo.ID}), onlyAdmin);

  models::User boss = user("Boss", adminRole("Admin"));
  EXPECT_EQ(refusal(asMo, "SuspendUser", json{admin.ID, "", mo.ID}),
            "only an administrator may change an administrator's PIN, role or standing");
  SessionPtr asBoss = signIn(boss);
  call(asBoss, "SuspendUser", json{admin.ID, "", boss.ID});
  EXPECT_EQ(refusal(asBoss, "SuspendUser", json{admin.ID, "", boss.ID}),
            "Admin is already suspended");
  EXPECT_EQ(refusal(asMo, "SuspendUser", json{boss.ID, "", mo.ID}),
            "Boss is the only active administrator — make someone else an administrator first, or "
            "there would be "
            "nobody left who can undo this");
  EXPECT_EQ(refusal(asMo, "SuspendUser", json{999, "", mo.ID}), "that account no longer exists");

  // The rules behind the gate: a suspended or unknown actor changes nobody.
  services::StaffService staff(app_->dbCell());
  EXPECT_EQ(staff.ReinstateUser(admin.ID, admin.ID).error().Message(),
            "a suspended account cannot change another");
  EXPECT_EQ(staff.SuspendUser(boss.ID, "", 999).error().Message(),
            "we could not tell who is making this change");
  auto lease = app_->currentDB()->Acquire();
  ASSERT_TRUE(lease.ok());
  EXPECT_EQ(services::countActiveAdmins(**lease), 1);
  EXPECT_FALSE(services::userHasPermission(**lease, 0, "pos:read"));
  EXPECT_TRUE(services::userHasPermission(**lease, boss.ID, "customers:delete"));
  EXPECT_FALSE(services::userHasPermission(**lease, mo.ID, "teams:read"));
}

TEST_F(StaffTest, RolesUsersAndPINs) {
  configure();
  models::Role superAdmin = adminRole("Super Admin", services::AdminPermissions());
  SessionPtr admin = signIn(user("Admin", superAdmin));
  // What the cloud layer is handed: users keep their hash there.
  std::mutex sentMu;
  std::vector<std::string> sent;
  services::StaffCloud cloud;
  cloud.userChanged = [&](const models::User& u, bool created) {
    std::lock_guard lock(sentMu);
    sent.push_back((created ? "new user " : "user ") + u.Username +
                   (u.PINHash.rfind("$2b$", 0) == 0 ? " hashed" : ""));
  };
  cloud.roleChanged = [&](const models::Role& r, bool created, const std::string& oldName) {
    std::lock_guard lock(sentMu);
    sent.push_back((created ? "new role " : "role ") + r.Name +
                   (oldName.empty() ? "" : " was " + oldName));
  };
  app_->SetStaffCloud(cloud);

  EXPECT_EQ(refusal(admin, "UpdateRole", json{superAdmin.ID, "Owners", json::array({"pos:read"})}),
            "cannot rename Super Admin role");
  call(admin, "UpdateRole",
       json{superAdmin.ID, "Super Admin", json::array({"pos:read", "teams:write"})});
  json roles = call(admin, "GetRoles", json::array());
  EXPECT_EQ(roles[0]["permissions"], json::array({"pos:read", "teams:write"}));

  json made = call(admin, "CreateRole", json{"Cashier", json::array({"pos:read", "pos:write"})});
  EXPECT_EQ(made["tenant_id"], 1);
  json kim = call(admin, "CreateUser", json{"kim", " 4321 ", made["id"], 0});
  EXPECT_EQ(kim["branch_id"], 2) << "branch 0 puts the user in the terminal's branch";
  EXPECT_EQ(kim["role"]["name"], "Cashier");
  EXPECT_EQ(call(admin, "CreateUser", json{"lee", "1111", made["id"], 7})["branch_id"], 7);

  // The PIN was stored trimmed and hashed; a profile change with an empty PIN keeps it.
  const uint64_t kimID = kim["id"].get<uint64_t>();
  call(admin, "UpdateUserProfile", json{kimID, "kimberly", ""});
  auto asKim = std::make_shared<Session>();
  EXPECT_EQ(call(asKim, "Login", json{kimID, "4321"})["username"], "kimberly");
  call(admin, "UpdateUserProfile", json{kimID, "kimberly", "8765"});
  EXPECT_EQ(refusal(asKim, "Login", json{kimID, "4321"}), "invalid PIN");
  call(asKim, "Login", json{kimID, "8765"});
  call(admin, "UpdateUserBranch", json{kimID, 9});
  EXPECT_EQ(refusal(admin, "UpdateUserRole", json{999, made["id"]}), "user not found");

  app_->tasks().WaitIdle();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "new role Cashier", "new user kim hashed", "new user lee hashed",
                      "role Super Admin was Super Admin", "user kimberly hashed",
                      "user kimberly hashed", "user kimberly hashed"}));

  // The list offered when the cloud gives none.
  json perms = call(admin, "GetAvailablePermissions", json::array());
  ASSERT_EQ(perms.size(), 20u);
  EXPECT_EQ(perms[0], "pos:read");
  EXPECT_EQ(perms[19], "accounting:write");
}

TEST_F(StaffTest, AutoCreateAdminAndPINReset) {
  // Before any configuration: the administrator is made with the role of the same name.
  json first = call(nullptr, "AutoCreateAdmin", json{"2468"});
  EXPECT_EQ(first["username"], "Admin");
  EXPECT_EQ(first["role"]["name"], "Super Admin");
  EXPECT_EQ(first["role"]["permissions"].size(), 15u);
  const uint64_t adminID = first["id"].get<uint64_t>();

  // An empty PIN changes nothing and returns the user.
  EXPECT_EQ(call(nullptr, "AutoCreateAdmin", json{""})["id"], adminID);
  auto till = std::make_shared<Session>();
  call(till, "Login", json{adminID, "2468"});

  // While set-up runs an administrator that exists keeps its PIN; once set-up is done,
  // only a signed-in administrator may reset it.
  models::TenantConfig cfg = configure(/*active=*/false);
  (void)cfg;
  {
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE(lease.ok());
    ASSERT_TRUE((*lease)->Run("UPDATE users SET tenant_id = 1").ok());
    ASSERT_TRUE((*lease)->Run("UPDATE roles SET tenant_id = 1").ok());
  }
  EXPECT_EQ(call(nullptr, "AutoCreateAdmin", json{"1357"})["id"], adminID);
  auto pinWorks = [&](const char* pin) {
    return ops_.Call("Login", json{adminID, pin}).kind == Kind::kOk;
  };
  EXPECT_FALSE(pinWorks("1357")) << "set-up does not replace an administrator's PIN";
  EXPECT_TRUE(pinWorks("2468"));
  {
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE((*lease)->Run("UPDATE tenant_configs SET is_active = 1").ok());
  }
  const std::string adminsOnly =
      "only a signed-in administrator may create or reset the administrator account";
  EXPECT_EQ(refusal(nullptr, "AutoCreateAdmin", json{"0000"}), adminsOnly);
  EXPECT_TRUE(pinWorks("2468")) << "nobody signed in: the PIN stays";
  SessionPtr cashier = signIn(user("cara", role("Cashier", {"pos:read"})));
  EXPECT_EQ(refusal(cashier, "AutoCreateAdmin", json{"0000"}), adminsOnly);
  EXPECT_TRUE(pinWorks("2468")) << "a cashier cannot set the administrator's PIN";
  call(till, "AutoCreateAdmin", json{"9753"});
  EXPECT_TRUE(pinWorks("9753")) << "the signed-in administrator can";

  // The reset checks the PIN and the configuration before any network traffic.
  int requests = 0;
  int status = 200;
  services::StaffCloud cloud;
  cloud.request = [&](const std::string& method, const std::string& path, const std::string& body,
                      std::chrono::milliseconds timeout) -> Result<services::CloudReply> {
    ++requests;
    EXPECT_EQ(method, "POST");
    EXPECT_EQ(path, "/api/v1/tenant/reset-admin-pin");
    EXPECT_EQ(json::parse(body), (json{{"account_password", "s3cret"}, {"new_pin", "4444"}}));
    EXPECT_EQ(timeout, std::chrono::seconds(8));
    return services::CloudReply{status, status == 200 ? "{}" : R"({"error":"wrong password"})"};
  };
  EXPECT_EQ(refusal(nullptr, "ResetAdminPIN", json{"s3cret", "123"}),
            "PIN must be at least 4 digits");
  // Through the program's own request layer, with no cloud server configured here.
  EXPECT_EQ(refusal(nullptr, "ResetAdminPIN", json{"s3cret", "4444"})
                .rfind("cloud server unreachable: ", 0),
            0u);
  app_->SetStaffCloud(cloud);
  EXPECT_EQ(refusal(nullptr, "ResetAdminPIN", json{"s3cret", " 12 "}),
            "PIN must be at least 4 digits");
  EXPECT_EQ(requests, 0);
  status = 401;
  EXPECT_EQ(refusal(nullptr, "ResetAdminPIN", json{"s3cret", "4444"}), "wrong password");
  EXPECT_TRUE(pinWorks("9753"));
  status = 200;
  call(nullptr, "ResetAdminPIN", json{"s3cret", "4444"});
  EXPECT_EQ(requests, 2);
  EXPECT_TRUE(pinWorks("4444"));
}

TEST_F(StaffTest, CloudPermissionListAndCloudUsers) {
  models::User mo = user("mo", role("Manager", {"teams:read"}), "1234", 5);
  SessionPtr asMo = signIn(mo);
  std::string answer;
  bool reachable = true;
  int requests = 0;
  services::StaffCloud cloud;
  cloud.request = [&](const std::string& method, const std::string& path, const std::string&,
                      std::chrono::milliseconds timeout) -> Result<services::CloudReply> {
    ++requests;
    EXPECT_EQ(method + " " + path, "GET /api/v1/tenant/permissions");
    EXPECT_EQ(timeout, std::chrono::seconds(5));
    if (!reachable) return Error("connection refused");
    return services::CloudReply{200, answer};
  };
  app_->SetStaffCloud(cloud);
  auto permissions = [&] { return call(asMo, "GetAvailablePermissions", json::array()); };

  EXPECT_EQ(permissions().size(), 20u) << "not configured: the cloud is not asked";
  EXPECT_EQ(requests, 0);
  configure();
  answer = R"({"permissions": ["pos:read", "stock:count"]})";
  EXPECT_EQ(permissions(), json::array({"pos:read", "stock:count"}));
  for (const char* bad :
       {R"({"permissions": []})", R"({"permissions": ["a", 3]})", "not json", "[]"}) {
    answer = bad;
    EXPECT_EQ(permissions().size(), 20u) << bad;
  }
  reachable = false;
  EXPECT_EQ(permissions().size(), 20u);

  auto lease = app_->currentDB()->Acquire();
  ASSERT_TRUE(lease.ok());
  db::Connection& conn = **lease;
  auto stored = [&](const char* name) {
    return db::Query<models::User>(conn).Where("lower(username) = ?", {db::V(name)}).First();
  };
  models::User fromCloud;
  fromCloud.Username = "  Zed ";
  fromCloud.RoleID = 4;
  fromCloud.BranchID = 6;
  fromCloud.PINHash = "$2b$10$first";
  ASSERT_TRUE(services::applyCloudUser(conn, 7, fromCloud).ok());
  ASSERT_TRUE(stored("zed").ok());
  EXPECT_EQ(stored("zed")->Username, "Zed");
  EXPECT_EQ(stored("zed")->TenantID, 7u);
  // The role is the local one named like the cloud's; the cloud's role number means nothing
  // here, and a role this terminal does not know leaves the user's role alone.
  models::Role lead = role("Till Lead", {"pos:read"});
  const uint64_t before = stored("zed")->RoleID;
  fromCloud.Username = "ZED";
  fromCloud.RoleID = 5;
  fromCloud.Role = std::make_shared<models::Role>();
  fromCloud.Role->Name = "No Such Role";
  fromCloud.PINHash = "";
  ASSERT_TRUE(services::applyCloudUser(conn, 7, fromCloud).ok());
  EXPECT_EQ(stored("zed")->RoleID, before);
  fromCloud.Role->Name = " till lead ";
  ASSERT_TRUE(services::applyCloudUser(conn, 7, fromCloud).ok());
  EXPECT_EQ(stored("zed")->Username, "ZED");
  EXPECT_EQ(stored("zed")->RoleID, lead.ID);
  EXPECT_EQ(stored("zed")->PINHash, "$2b$10$first") << "an empty hash keeps the local one";
  fromCloud.Username = "   ";
  ASSERT_TRUE(services::applyCloudUser(conn, 7, fromCloud).ok());
  EXPECT_EQ(*db::Query<models::User>(conn).Count(), 2);

  // The home branch is the terminal's once it has one; a user who may read every branch
  // gets the one asked for.
  EXPECT_EQ(services::homeBranchFor(conn, mo.ID), 2u);
  EXPECT_EQ(services::branchScopeFor(conn, mo.ID, 9), 2u);
  EXPECT_EQ(services::branchScopeFor(conn, stored("zed")->ID, 9), 2u);
  ASSERT_TRUE(conn.Run("DELETE FROM tenant_configs").ok());
  EXPECT_EQ(services::homeBranchFor(conn, mo.ID), 5u);
  EXPECT_EQ(services::homeBranchFor(conn, 999), 0u);
  models::User reader = user("rita", role("Auditor", {"branches:read_all"}));
  EXPECT_EQ(services::branchScopeFor(conn, reader.ID, 9), 9u);
}

TEST_F(StaffTimedTest, WrongPINsAreThrottled) {
  configure();
  models::User mo = user("mo", role("Manager", {"pos:read"}));
  models::User kim = user("kim", role("Cashier", {"pos:read"}), "5678");
  auto till = std::make_shared<Session>();
  auto login = [&](const models::User& u, const char* pin) {
    CallOutcome out = ops_.Call("Login", json{u.ID, pin}, till);
    return out.kind == Kind::kOk ? std::string("ok") : out.error;
  };

  for (int i = 0; i < 4; ++i) EXPECT_EQ(login(mo, "0000"), "invalid PIN") << i;
  EXPECT_EQ(login(mo, "0000"), "too many wrong PINs — try again in 30 seconds");
  EXPECT_EQ(login(mo, "1234"), "too many wrong PINs — try again in 30 seconds")
      << "locked even for the right PIN";
  EXPECT_EQ(login(kim, "5678"), "ok") << "the throttle is per user";
  clock_.Advance(std::chrono::seconds(12));
  EXPECT_EQ(login(mo, "1234"), "too many wrong PINs — try again in 18 seconds");
  clock_.Advance(std::chrono::seconds(18));
  EXPECT_EQ(login(mo, "0000"), "too many wrong PINs — try again in 60 seconds");
  clock_.Advance(std::chrono::seconds(60));
  EXPECT_EQ(login(mo, "0000"), "too many wrong PINs — try again in 120 seconds");
  clock_.Advance(std::chrono::seconds(120));
  EXPECT_EQ(login(mo, "1234"), "ok");
  // A success starts the count afresh.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login(mo, "0000"), "invalid PIN") << i;

  // The wait doubles up to a quarter of an hour and stays there.
  EXPECT_EQ(login(mo, "0000"), "too many wrong PINs — try again in 30 seconds");
  for (int wait : {60, 120, 240, 480, 900, 900, 900}) {
    clock_.Advance(std::chrono::hours(1));
    EXPECT_EQ(login(mo, "0000"),
              "too many wrong PINs — try again in " + std::to_string(wait) + " seconds");
  }
  // Clocking in by PIN goes through the same count.
  clock_.Advance(std::chrono::hours(1));
  CallOutcome clock = ops_.Call("ClockInByPin", json{mo.ID, "0000"});
  EXPECT_EQ(clock.error, "too many wrong PINs — try again in 900 seconds");
}

// Once the terminal is set up, nobody but a signed-in administrator makes or resets the
// built-in administrator, even when the owner renamed it; while set-up runs, it is made only
// when the organisation has no administrator.
TEST_F(StaffTest, WhoMayCreateOrResetTheBuiltInAdministrator) {
  enum class Who { kNobody, kManager, kAdministrator };
  const struct {
    const char* name;
    bool active;
    const char* existing;  // "" none, else the administrator's username
    bool flagged;          // the existing administrator's "Super Admin" role has the flag
    Who who;
    const char* want;  // "made", "kept" or the refusal
  } cases[] = {
      {"fresh terminal", false, "", false, Who::kNobody, "made"},
      {"set-up, owner renamed the administrator", false, "Owner", true, Who::kNobody, "kept"},
      {"set-up, administrator came down with the staff", false, "Admin", false, Who::kNobody,
       "kept"},
      {"set up, anyone", true, "Owner", true, Who::kNobody,
       "only a signed-in administrator may create or reset the administrator account"},
      {"set up, a manager", true, "Owner", true, Who::kManager,
       "only a signed-in administrator may create or reset the administrator account"},
      {"set up, the administrator", true, "Owner", true, Who::kAdministrator, "made"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a terminal of its own.
    TearDown();
    ops_ = OperationRegistry();
    SetUp();
    configure(c.active);
    models::User existing;
    if (*c.existing) {
      models::Role builtIn = role("Super Admin", services::AdminPermissions(), c.flagged);
      existing = user(c.existing, builtIn, "2468");
    }
    models::User mo = user("mo", role("Manager", {"teams:read", "teams:write"}));
    SessionPtr session;
    if (c.who == Who::kManager) session = signIn(mo);
    if (c.who == Who::kAdministrator) session = signIn(existing, "2468");

    CallOutcome out = ops_.Call("AutoCreateAdmin", json{"9999"}, session);
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE(lease.ok());
    const int64_t named =
        *db::Query<models::User>(**lease).Where("lower(username) = 'admin'").Count();
    if (std::string(c.want) == "made") {
      ASSERT_EQ(out.kind, Kind::kOk) << out.error;
      EXPECT_EQ(json::parse(out.result)["username"], "Admin");
      EXPECT_EQ(ops_.Call("Login", json{json::parse(out.result)["id"], "9999"}).kind, Kind::kOk);
      EXPECT_EQ(services::countActiveAdmins(**lease), *c.existing ? 2 : 1);
    } else if (std::string(c.want) == "kept") {
      ASSERT_EQ(out.kind, Kind::kOk) << out.error;
      EXPECT_EQ(json::parse(out.result)["id"], existing.ID) << "the administrator there is";
      EXPECT_EQ(named, std::string(c.existing) == "Admin" ? 1 : 0) << "nobody new was made";
      EXPECT_NE(ops_.Call("Login", json{existing.ID, "9999"}).kind, Kind::kOk);
      EXPECT_EQ(ops_.Call("Login", json{existing.ID, "2468"}).kind, Kind::kOk);
      EXPECT_EQ(services::countActiveAdmins(**lease), 1)
          << "the built-in role grants everything";
    } else {
      EXPECT_EQ(out.error, c.want);
      EXPECT_EQ(named, 0) << "nobody new was made";
    }
  }
}

// A new shop's administrator comes with a "Manager" and a "Cashier" role beside "Super Admin",
// told to the cloud like any role made here; a role of either name that the tenant already
// has is left alone, and one deleted or renamed later is not made again.
TEST_F(StaffTest, ANewShopStartsWithManagerAndCashierRoles) {
  configure(/*active=*/false);
  role("cashier", {"pos:read"});  // came down from the cloud before the administrator was made
  std::mutex sentMu;
  std::vector<std::string> sent;
  services::StaffCloud cloud;
  cloud.roleChanged = [&](const models::Role& r, bool created, const std::string&) {
    std::lock_guard lock(sentMu);
    sent.push_back((created ? "new role " : "role ") + r.Name);
  };
  app_->SetStaffCloud(cloud);

  const uint64_t adminID = call(nullptr, "AutoCreateAdmin", json{"2468"})["id"].get<uint64_t>();
  SessionPtr admin = std::make_shared<Session>();
  call(admin, "Login", json{adminID, "2468"});
  std::map<std::string, json> byName;
  for (const json& r : call(admin, "GetRoles", json::array())) byName[r["name"]] = r;
  ASSERT_EQ(byName.size(), 3u);
  EXPECT_EQ(byName["cashier"]["permissions"], json::array({"pos:read"})) << "the tenant's own";
  EXPECT_EQ(byName["Manager"]["permissions"], json(services::StarterRoles()[0].second));
  EXPECT_EQ(byName["Manager"]["grants_everything"], false);
  app_->tasks().WaitIdle();
  {
    std::lock_guard lock(sentMu);
    EXPECT_EQ(sent, (std::vector<std::string>{"new role Super Admin", "new role Manager"}));
  }

  // The shop renames its manager role and deletes the cashier one; making the administrator
  // again (the built-in account was removed) brings neither back.
  call(admin, "UpdateRole", json{byName["Manager"]["id"], "Supervisor", json::array({"pos:read"})});
  {
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE(lease.ok());
    ASSERT_TRUE((*lease)->Run("UPDATE roles SET deleted_at = created_at WHERE name = 'cashier'").ok());
    ASSERT_TRUE((*lease)->Run("UPDATE users SET deleted_at = created_at").ok());
  }
  call(nullptr, "AutoCreateAdmin", json{"1357"});
  auto lease = app_->currentDB()->Acquire();
  ASSERT_TRUE(lease.ok());
  auto roles = db::Query<models::Role>(**lease).Order("id").All();
  ASSERT_TRUE(roles.ok());
  std::vector<std::string> names;
  for (const auto& r : *roles) names.push_back(r.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Super Admin", "Supervisor"}));
}

// The branch download merges the tenant's roles and staff into this terminal: open while
// set-up runs, afterwards for a user who may change settings, and only ever for the tenant
// and branch the terminal is bound to.
TEST_F(StaffTest, BranchDownloadIsForThisTerminalsOwnTenantAndBranch) {
  // A terminal whose cloud cannot be reached: a download that is let through fails there.
  TearDown();
  ops_ = OperationRegistry();
  ::setenv("CLOUD_SERVER_URL", closedLoopbackURL().c_str(), 1);
  SetUp();
  configure(/*active=*/false);  // tenant 1, branch 2
  models::User cara = user("cara", role("Cashier", {"pos:read"}));
  models::User boss = user("Boss", adminRole());
  const std::string elsewhere =
      "this terminal can only download the configuration of its own organisation and branch";
  const struct {
    const char* what;
    bool active;
    const models::User* who;
    json args;
    std::string want;  // "" allowed
  } cases[] = {
      {"set-up, its own tenant", false, nullptr, json{1, 2}, ""},
      {"set-up, another tenant", false, nullptr, json{999, 7}, elsewhere},
      {"set-up, another branch", false, nullptr, json{1, 7}, elsewhere},
      {"set up, nobody signed in", true, nullptr, json{1, 2}, "please sign in first"},
      {"set up, a cashier", true, &cara, json{1, 2}, "your role does not allow this"},
      {"set up, the administrator, another tenant", true, &boss, json{999, 7}, elsewhere},
      {"set up, the administrator", true, &boss, json{1, 2}, ""},
  };
  for (const auto& c : cases) {
    {
      auto lease = app_->currentDB()->Acquire();
      ASSERT_TRUE(lease.ok());
      ASSERT_TRUE((*lease)
                      ->Run("UPDATE tenant_configs SET is_active = ?", {db::V(c.active ? 1 : 0)})
                      .ok());
    }
    SessionPtr session = c.who ? signIn(*c.who) : nullptr;
    CallOutcome out = ops_.Call("DownloadBranchConfig", c.args, session);
    if (c.want.empty()) {
      // Let through: the download runs and reports that its cloud cannot be reached.
      EXPECT_NE(out.error, elsewhere) << c.what;
      EXPECT_NE(out.error, "please sign in first") << c.what;
      EXPECT_NE(out.error, "your role does not allow this") << c.what;
    } else {
      EXPECT_EQ(out.error, c.want) << c.what;
    }
  }
  auto lease = app_->currentDB()->Acquire();
  ASSERT_TRUE(lease.ok());
  EXPECT_EQ(*db::Query<models::Role>(**lease).Where("tenant_id <> 1").Count(), 0);
  app_->tasks().WaitIdle();
  ::unsetenv("CLOUD_SERVER_URL");
}

// A manager who may change the team cannot make anyone an administrator, nor change an
// administrator's PIN, role or standing; an administrator can, except that the last active
// one keeps the role.
TEST_F(StaffTest, OnlyAdministratorsTouchAdministrators) {
  configure();
  models::Role builtIn = adminRole("Super Admin", services::AdminPermissions());
  models::Role cashiers = role("Cashier", {"pos:read"});
  models::Role managers = role("Manager", {"teams:read", "teams:write"});
  models::User boss = user("Boss", builtIn, "2468");
  models::User mo = user("mo", managers);
  models::User cara = user("cara", cashiers, "1111");
  SessionPtr asMo = signIn(mo);
  SessionPtr asBoss = signIn(boss, "2468");
  const std::string adminsOnly =
      "only an administrator may change an administrator's PIN, role or standing";
  const std::string grantsOnly =
      "only an administrator may give someone a role that grants everything";
  const std::string lastAdmin =  // renamed by then
      "Owner is the only active administrator — make someone else an administrator first, or "
      "there would be nobody left who can undo this";

  const struct {
    const char* what;
    SessionPtr who;
    const char* op;
    json args;
    std::string want;  // "" allowed
  } cases[] = {
      {"manager resets the administrator's PIN", asMo, "UpdateUserProfile",
       json{boss.ID, "Boss", "0000"}, adminsOnly},
      {"manager gives himself the administrator role", asMo, "UpdateUserRole",
       json{mo.ID, builtIn.ID}, grantsOnly},
      {"manager makes a new administrator", asMo, "CreateUser",
       json{"mole", "0000", builtIn.ID, 0}, grantsOnly},
      {"manager demotes the last administrator", asMo, "UpdateUserRole",
       json{boss.ID, cashiers.ID}, adminsOnly},
      {"manager names a role like the built-in one", asMo, "CreateRole",
       json{"super admin", json::array()}, "a role named \"super admin\" already exists"},
      {"manager makes a second Boss", asMo, "CreateUser", json{"boss ", "0000", cashiers.ID, 0},
       "a staff member named \"boss\" already exists"},
      {"manager renames himself Boss", asMo, "UpdateUserProfile", json{mo.ID, "BOSS", ""},
       "a staff member named \"BOSS\" already exists"},
      {"manager resets a cashier's PIN", asMo, "UpdateUserProfile",
       json{cara.ID, "cara", "2222"}, ""},
      {"manager renames the administrator", asMo, "UpdateUserProfile",
       json{boss.ID, "Owner", ""}, ""},
      {"the last administrator demotes himself", asBoss, "UpdateUserRole",
       json{boss.ID, managers.ID}, lastAdmin},
      {"administrator makes cara an administrator", asBoss, "UpdateUserRole",
       json{cara.ID, builtIn.ID}, ""},
      {"manager suspends an administrator", asMo, "SuspendUser", json{cara.ID, "", mo.ID},
       adminsOnly},
      {"administrator steps down now there are two", asBoss, "UpdateUserRole",
       json{boss.ID, managers.ID}, ""},
  };
  for (const auto& c : cases) {
    CallOutcome out = ops_.Call(c.op, c.args, c.who);
    if (c.want.empty()) {
      EXPECT_EQ(out.kind, Kind::kOk) << c.what << ": " << out.error;
    } else {
      EXPECT_EQ(out.error, c.want) << c.what;
    }
  }
  // The refusals changed nothing, and a role named like an administrator gives nothing it
  // does not list.
  EXPECT_EQ(ops_.Call("Login", json{boss.ID, "0000"}).kind, Kind::kFailed);
  models::Role lookalike = role("Store Admin", {});
  auto lease = app_->currentDB()->Acquire();
  ASSERT_TRUE(lease.ok());
  ASSERT_TRUE((*lease)->Run("UPDATE users SET role_id = ? WHERE id = ?",
                            {db::V(lookalike.ID), db::V(mo.ID)})
                  .ok());
  EXPECT_FALSE(services::userHasPermission(**lease, mo.ID, "teams:read"));
  EXPECT_EQ(services::countActiveAdmins(**lease), 1) << "cara";
  EXPECT_EQ(refusal(asMo, "GetUsers", json::array()), "your role does not allow this");
}

}  // namespace
}  // namespace zentrel::testing
