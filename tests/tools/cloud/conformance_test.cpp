// zentrel-cloud against the contract it implements, over real HTTP on a loopback port:
// paths, status codes and the shapes the terminal relies on; accounts, tokens, tenant
// isolation and terminal standing; the test hooks only when switched on.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "db/sqlite.h"
#include "server.h"
#include "sql.h"
#include "storage.h"
#include "test_backend.h"

namespace zentrel::cloudserver {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test gets its own temporary directory and a CloudServer on a loopback port, backed by
// storage in that directory. The helpers send real HTTP requests through httplib, and clockMs_
// lets a test pin the server's clock.
class ConformanceTest : public ::testing::Test {
 protected:
  // Hooks are on by default; a test that needs them off calls start(false), which replaces the
  // server but keeps dir_ and so the same store file.
  void SetUp() override { start(true); }
  void TearDown() override {
    // The server goes first so nothing still holds the store when DropStore and the directory
    // removal run.
    server_.reset();
    testing::DropStore(dir_ + "/cloud.db");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void start(bool hooks) {
    // The previous server, if any, is released before new storage is opened on the same file.
    server_.reset();
    // dir_ is created once per test, so a second start() reuses it instead of making another
    // directory.
    if (dir_.empty()) {
      std::string tmpl = (fs::temp_directory_path() / "zentrel-cloudserver-XXXXXX").string();
      // An ASSERT here returns from start() only; the fatal failure is still recorded against the
      // running test.
      ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
      dir_ = tmpl;
    }
    auto storage = testing::OpenTestStorage(dir_ + "/cloud.db");
    ASSERT_TRUE(storage.ok()) << storage.error().Message();
    Options opt;
    // Switches the /__test routes; TestHooksAreOffUnlessSwitchedOn shows one of them answering 404
    // when this is false.
    opt.testHooks = hooks;
    // The system clock, or the test's own once it sets one.
    opt.nowMs = [this] {
      // The server calls this from its own threads, hence the atomic load. Zero means no clock was
      // set, and any other value is returned unchanged as the server's milliseconds.
      const int64_t set = clockMs_.load();
      return set != 0 ? set
                      : std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    };
    // The storage handle is moved into the server; the fixture keeps no other reference to it.
    server_ = std::make_unique<CloudServer>(opt, std::move(*storage));
    auto port = server_->Start();
    ASSERT_TRUE(port.ok());
    // Every call() and the raw clients later in the tests connect to this port.
    port_ = *port;
  }

  // A request that fails at the transport level leaves status 0 and a null body, so status checks
  // fail instead of the test crashing. A body that is not JSON parses to a discarded value,
  // because exceptions are off in the parse call. Absent headers come back as empty strings.
  struct Reply {
    int status = 0;
    json body;
    std::string contentType;
    std::string serverTime;
    std::string hasMore;
    std::string nextCursor;
  };
  Reply call(const std::string& method, const std::string& path, const json& body = nullptr,
             httplib::Headers headers = {}) {
    // A fresh client per request, so no connection state carries over between calls.
    httplib::Client c("127.0.0.1", port_);
    // The big uploads take seconds when the machine is busy running other tests.
    c.set_read_timeout(std::chrono::seconds(60));
    c.set_write_timeout(std::chrono::seconds(60));
    // A null body sends nothing. A JSON string such as "not json" is dumped with its quotes, so
    // the server receives a JSON string rather than an object.
    std::string text = body.is_null() ? "" : body.dump();
    // Any method name other than GET, PUT, PATCH and DELETE is sent as POST. DELETE carries the
    // body too, which the removal cases need for account_password and cloud_id.
    httplib::Result r = method == "GET"      ? c.Get(path, headers)
                        : method == "PUT"    ? c.Put(path, headers, text, "application/json")
                        : method == "PATCH"  ? c.Patch(path, headers, text, "application/json")
                        : method == "DELETE" ? c.Delete(path, headers, text, "application/json")
                                             : c.Post(path, headers, text, "application/json");
    if (!r) return {};
    return {r->status,
            json::parse(r->body, nullptr, false),
            r->get_header_value("Content-Type"),
            r->get_header_value("X-Server-Time"),
            r->get_header_value("X-Has-More"),
            r->get_header_value("X-Next-Cursor")};
  }
  // The terminal header is added only for a non-empty id, so an empty id makes a tenant-level
  // call; TerminalsAndTheirStanding uses "" for the account's own token that way.
  static httplib::Headers bearer(const std::string& token, const std::string& terminal = "") {
    httplib::Headers h = {{"Authorization", "Bearer " + token}};
    if (!terminal.empty()) h.emplace("X-Terminal-ID", terminal);
    return h;
  }
  struct Tenant {
    uint64_t id = 0;
    std::string token;
    std::string email;
  };
  // The empty _hp_company_title is the trap field left blank; AccountsAndTokens shows that filling
  // it gets 400. Missing members leave id 0 and an empty token, which callers check.
  Tenant signUp(const std::string& email) {
    Reply r = call("POST", "/api/v1/auth/signup",
                   {{"company_name", "Shop"},
                    {"email", email},
                    {"password", "correct horse"},
                    {"_hp_company_title", ""}});
    EXPECT_EQ(r.status, 201) << r.body;
    return {r.body.value("tenant_id", uint64_t{0}), r.body.value("access_token", ""), email};
  }
  // A token of its own for another device of the tenant, as signing in on it gives.
  std::string signIn(const Tenant& t) {
    // Uses the password signUp sets, so it works only for tenants created by signUp.
    Reply r = call("POST", "/api/v1/auth/signin", {{"email", t.email}, {"password", "correct horse"}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body.value("access_token", "");
  }
  // Signs the terminal in and registers it; returns its token, which now speaks only for it.
  std::string registerTerminal(const Tenant& t, const std::string& id, uint64_t branch = 1) {
    // Registers with the freshly signed-in token and the terminal id as X-Terminal-ID. The branch
    // defaults to 1, and the name is always "Till " plus the id, which the suspension case checks
    // later.
    const std::string token = signIn(t);
    Reply r = call("POST", "/api/v1/tenant/terminals/register",
                   {{"id", id},
                    {"branch_id", branch},
                    {"name", "Till " + id},
                    {"device_name", "pc"},
                    {"platform", "windows"},
                    {"app_version", "v1.1.8"}},
                   bearer(token, id));
    EXPECT_EQ(r.status, 200) << r.body;
    return token;
  }

  std::string dir_;
  std::unique_ptr<CloudServer> server_;
  int port_ = 0;
  // Read by the nowMs callback on server threads while the test body writes it.
  std::atomic<int64_t> clockMs_{0};
};

TEST_F(ConformanceTest, AccountsAndTokens) {
  Tenant a = signUp("a@example.com");
  ASSERT_NE(a.id, 0u);
  // The same length as the made-up token in the cases below.
  EXPECT_EQ(a.token.size(), 64u);
  // The "validate" case presents spare rather than a.token, so a.token stays usable for the cases
  // after it.
  const std::string spare = signIn(a);  // validation replaces the token it is given

  // key, when not null, must be a member of the answer; a null key checks only the status and the
  // content type.
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    json body;
    httplib::Headers headers;
    int status;
    const char* key;  // a member the answer must carry
  } cases[] = {
      {"email taken",
       "POST",
       "/api/v1/auth/check-email",
       {{"email", "A@example.com"}},
       {},
       200,
       "available"},
      {"sign-up again",
       "POST",
       "/api/v1/auth/signup",
       {{"company_name", "X"}, {"email", "a@example.com"}, {"password", "long enough"}},
       {},
       409,
       "error"},
      {"trap field filled",
       "POST",
       "/api/v1/auth/signup",
       {{"company_name", "X"},
        {"email", "b@example.com"},
        {"password", "long enough"},
        {"_hp_company_title", "bot"}},
       {},
       400,
       "error"},
      {"short password",
       "POST",
       "/api/v1/auth/signup",
       {{"company_name", "X"}, {"email", "c@example.com"}, {"password", "short"}},
       {},
       400,
       "error"},
      {"wrong password",
       "POST",
       "/api/v1/auth/signin",
       {{"email", "a@example.com"}, {"password", "nope"}},
       {},
       401,
       "error"},
      {"sign-in",
       "POST",
       "/api/v1/auth/signin",
       {{"email", "a@example.com"}, {"password", "correct horse"}},
       {},
       200,
       "access_token"},
      {"validate without token",
       "GET",
       "/api/v1/auth/validate?tenant_id=" + std::to_string(a.id),
       nullptr,
       {},
       401,
       "error"},
      {"validate with a made-up token", "GET",
       "/api/v1/auth/validate?tenant_id=" + std::to_string(a.id), nullptr,
       bearer(std::string(64, 'a')), 401, "error"},
      {"validate another tenant", "GET", "/api/v1/auth/validate?tenant_id=999", nullptr,
       bearer(a.token), 403, "error"},
      {"validate", "GET", "/api/v1/auth/validate?tenant_id=" + std::to_string(a.id), nullptr,
       bearer(spare), 200, "token_expires_at"},
      {"tenant header of another tenant",
       "GET",
       "/api/v1/tenant/branches",
       nullptr,
       {{"Authorization", "Bearer " + a.token}, {"X-Tenant-ID", "999"}},
       403,
       "error"},
      {"tenant header 0 during onboarding",
       "GET",
       "/api/v1/tenant/branches",
       nullptr,
       {{"Authorization", "Bearer " + a.token}, {"X-Tenant-ID", "0"}},
       200,
       nullptr},
      {"create branch",
       "POST",
       "/api/v1/tenant/branches",
       {{"name", "Ikeja"}, {"is_virtual", false}},
       bearer(a.token),
       201,
       "auto_close_grace_minutes"},
      {"unknown path", "GET", "/api/v1/tenant/integrations/shopify/status", nullptr,
       bearer(a.token), 404, "error"},
      {"bad JSON", "POST", "/api/v1/tenant/branches", "not json", bearer(a.token), 400, "error"},
      {"permissions", "GET", "/api/v1/tenant/permissions", nullptr, bearer(a.token), 200,
       "permissions"},
  };
  // The cases run in order on one account, so "create branch" must come before the branch listing
  // checked after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = call(c.method, c.path, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    // Every answer, success or error, must be labelled JSON.
    EXPECT_NE(r.contentType.find("application/json"), std::string::npos);
    if (c.key != nullptr) {
      EXPECT_TRUE(r.body.is_object() && r.body.contains(c.key)) << r.body;
    }
  }
  // An unused address must be reported available; the "email taken" case checked only that the
  // member exists.
  EXPECT_EQ(
      call("POST", "/api/v1/auth/check-email", {{"email", "new@example.com"}}).body["available"],
      true);
  // Only the one branch created in the cases exists, and it belongs to a.
  json branches = call("GET", "/api/v1/tenant/branches", nullptr, bearer(a.token)).body;
  ASSERT_EQ(branches.size(), 1u);
  EXPECT_EQ(branches[0]["name"], "Ikeja");
  EXPECT_EQ(branches[0]["tenant_id"], a.id);

  // Verification codes are checked.
  Reply code = call("GET", "/__test/verification-code?email=a@example.com");
  ASSERT_EQ(code.status, 200);
  EXPECT_EQ(
      call("POST", "/api/v1/auth/verify-email", {{"email", "a@example.com"}, {"code", "x"}}).status,
      400);
  EXPECT_EQ(call("POST", "/api/v1/auth/verify-email",
                 {{"email", "a@example.com"}, {"code", code.body["code"]}})
                .status,
            200);

  // Neither passwords nor tokens are kept as given.
  const std::string db = testing::StoreFor(dir_ + "/cloud.db");
  auto conn = testing::OnPostgres() ? OpenPostgresConn(db) : OpenSqliteConn(db, std::chrono::seconds(5));
  ASSERT_TRUE(conn.ok());
  auto hash = (*conn)->Query("SELECT password_hash FROM accounts WHERE email = 'a@example.com'");
  ASSERT_TRUE(hash.ok() && hash->size() == 1);
  // rfind with position 0 tests for a prefix: it returns 0 only when the stored hash starts with
  // "$2b$10$".
  EXPECT_EQ(TextAt(hash->front(), 0).rfind("$2b$10$", 0), 0u);
  // Looking up the raw token in the digest column must find nothing, so tokens are not stored as
  // issued.
  auto kept = (*conn)->Query("SELECT 1 FROM tokens WHERE digest = ?", {db::V(a.token)});
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->empty());
}

TEST_F(ConformanceTest, TerminalsAndTheirStanding) {
  Tenant a = signUp("a@example.com");
  // The "" entry is the account token with no terminal header. t-1 sits on branch 1 and t-2 on
  // branch 2, each with its own signed-in token.
  std::map<std::string, std::string> tokens = {{"", a.token},
                                               {"t-1", registerTerminal(a, "t-1")},
                                               {"t-2", registerTerminal(a, "t-2", 2)}};
  const std::string pw = "correct horse";

  // The cases run in order and build on each other: suspension, then the suspended terminal's
  // checks, then rename and removal, then the removed terminal's checks, and last t-1 leaving.
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    json body;
    std::string asTerminal;
    int status;
  } cases[] = {
      {"register without id",
       "POST",
       "/api/v1/tenant/terminals/register",
       {{"name", "x"}},
       "",
       400},
      {"status", "GET", "/api/v1/tenant/terminals/t-2/status", nullptr, "t-1", 200},
      {"status of an unknown terminal", "GET", "/api/v1/tenant/terminals/nope/status", nullptr,
       "t-1", 404},
      {"suspend without password",
       "POST",
       "/api/v1/tenant/terminals/t-2/status",
       {{"status", "suspended"}},
       "t-1",
       403},
      {"suspend with a wrong password",
       "POST",
       "/api/v1/tenant/terminals/t-2/status",
       {{"status", "suspended"}, {"account_password", "x"}},
       "t-1",
       403},
      {"bad status",
       "POST",
       "/api/v1/tenant/terminals/t-2/status",
       {{"status", "gone"}, {"account_password", pw}},
       "t-1",
       400},
      {"suspend",
       "POST",
       "/api/v1/tenant/terminals/t-2/status",
       {{"status", "suspended"}, {"reason", "audit"}, {"by", "Ada"}, {"account_password", pw}},
       "t-1",
       200},
      {"suspended terminal lists", "GET", "/api/v1/tenant/terminals", nullptr, "t-2", 423},
      {"suspended terminal sees its status", "GET", "/api/v1/tenant/terminals/t-2/status", nullptr,
       "t-2", 200},
      {"suspended terminal registers",
       "POST",
       "/api/v1/tenant/terminals/register",
       {{"id", "t-2"}},
       "t-2",
       200},
      {"rename without password",
       "PUT",
       "/api/v1/tenant/terminals/t-2/name",
       {{"name", "Back"}},
       "t-1",
       403},
      {"rename",
       "PUT",
       "/api/v1/tenant/terminals/t-2/name",
       {{"name", "Back"}, {"account_password", pw}},
       "t-1",
       200},
      {"remove another without password", "DELETE", "/api/v1/tenant/terminals/t-2", json::object(),
       "t-1", 403},
      {"remove", "DELETE", "/api/v1/tenant/terminals/t-2", {{"account_password", pw}}, "t-1", 200},
      {"removed terminal", "GET", "/api/v1/tenant/terminals", nullptr, "t-2", 401},
      {"removed terminal registers",
       "POST",
       "/api/v1/tenant/terminals/register",
       {{"id", "t-2"}},
       "t-2",
       401},
      {"a terminal signs itself out", "DELETE", "/api/v1/tenant/terminals/t-1", nullptr, "t-1",
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every asTerminal in the cases is one of the three keys above, so the lookup finds an
    // existing token.
    Reply r = call(c.method, c.path, c.body, bearer(tokens[c.asTerminal], c.asTerminal));
    EXPECT_EQ(r.status, c.status) << r.body;
    // Every refusal carries an "error" member.
    if (r.status >= 400) {
      EXPECT_TRUE(r.body.contains("error")) << r.body;
    }
    // Only the suspended t-2 gets 423, and its reason "audit" comes from the suspend case.
    if (r.status == 423) {
      EXPECT_EQ(r.body["suspended_reason"], "audit");
    }
    // Re-registering while suspended succeeds but keeps the suspension and the name from the first
    // registration, because the rename case comes after it.
    if (std::string(c.name) == "suspended terminal registers") {
      EXPECT_EQ(r.body["status"], "suspended");
      EXPECT_EQ(r.body["name"], "Till t-2");
    }
  }
  // After signing in again (a newer token) the removed till is admitted afresh.
  const std::string again = registerTerminal(a, "t-2");
  json list = call("GET", "/api/v1/tenant/terminals", nullptr, bearer(again, "t-2")).body;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "t-2");
  EXPECT_EQ(list[0]["status"], "active");
  for (const char* key : {"name", "branch_id", "status", "device_name"})
    EXPECT_TRUE(list[0].contains(key)) << key;
}

TEST_F(ConformanceTest, CheckoutLinksNameTheTerminalAndTheirTime) {
  // Set before sign-up so every server time in this test comes from the fixed clock.
  clockMs_ = 1'800'000'000'000;
  Tenant a = signUp("a@example.com");
  const std::string token = registerTerminal(a, "t-2", 2);
  Reply r = call("GET", "/api/v1/tenant/checkout-link", nullptr, bearer(token, "t-2"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["tenant_id"], a.id);
  EXPECT_EQ(r.body["branch_id"], 2);
  EXPECT_EQ(r.body["terminal_id"], "t-2");
  // The link's "t" is the clock in whole seconds: 1'800'000'000'000 ms divided by 1000 gives
  // 1'800'000'000.
  EXPECT_EQ(r.body["t"], 1'800'000'000);
  const std::string signature = r.body.value("token", "");
  EXPECT_EQ(signature.size(), 64u);
  // Another moment, another signature; no terminal, no link.
  clockMs_ += 1000;
  // clockMs_ moved 1000 ms, so "t" is one higher and the signature must differ from the one kept
  // above.
  EXPECT_NE(call("GET", "/api/v1/tenant/checkout-link", nullptr, bearer(token, "t-2")).body["token"],
            signature);
  // The account token without X-Terminal-ID gets 400; no Authorization at all gets 401.
  EXPECT_EQ(call("GET", "/api/v1/tenant/checkout-link", nullptr, bearer(a.token)).status, 400);
  EXPECT_EQ(call("GET", "/api/v1/tenant/checkout-link").status, 401);
}

TEST_F(ConformanceTest, TenantsSeeOnlyTheirOwnData) {
  Tenant a = signUp("a@example.com");
  Tenant b = signUp("b@example.com");
  // Only a gets a terminal and a branch, so b's lists must come back empty.
  registerTerminal(a, "t-a");
  ASSERT_EQ(call("POST", "/api/v1/tenant/branches", {{"name", "A only"}}, bearer(a.token)).status,
            201);
  EXPECT_TRUE(call("GET", "/api/v1/tenant/terminals", nullptr, bearer(b.token)).body.empty());
  EXPECT_TRUE(call("GET", "/api/v1/tenant/branches", nullptr, bearer(b.token)).body.empty());
  // Another tenant's terminal answers 404, as an unknown one does, even when b sends a correct
  // password of its own.
  EXPECT_EQ(call("GET", "/api/v1/tenant/terminals/t-a/status", nullptr, bearer(b.token)).status,
            404);
  // B's password does not manage A's till, and B cannot act as A.
  EXPECT_EQ(call("POST", "/api/v1/tenant/terminals/t-a/status",
                 {{"status", "suspended"}, {"account_password", "correct horse"}}, bearer(b.token))
                .status,
            404);
  // b's token with X-Tenant-ID naming a is refused with 403.
  EXPECT_EQ(call("GET", "/api/v1/tenant/roles", nullptr,
                 {{"Authorization", "Bearer " + b.token}, {"X-Tenant-ID", std::to_string(a.id)}})
                .status,
            403);
}

// A branch's operating hours are kept and listed; what is malformed, another tenant's
// branch or one that does not exist is refused and changes nothing.
TEST_F(ConformanceTest, BranchOperatingHours) {
  // Each PUT is followed by a listing of a's branches. Until the last case nothing may change, so
  // opening time stays "" and grace 0. The last case is accepted with a closing time of "02:00",
  // earlier than the "08:00" opening.
  Tenant a = signUp("a@example.com");
  Tenant b = signUp("b@example.com");
  const json made = call("POST", "/api/v1/tenant/branches", {{"name", "Ikeja"}}, bearer(a.token)).body;
  // The branch's own id from the creation answer; the "no such branch" case uses 999 instead.
  const std::string path = "/api/v1/tenant/branches/" + std::to_string(made["id"].get<uint64_t>());
  const json hours = {{"opening_time", "08:00"},
                      {"closing_time", "02:00"},
                      {"auto_close_enabled", true},
                      {"auto_close_grace_minutes", 45}};
  const struct {
    const char* name;
    std::string path;
    json body;
    std::string token;
    int status;
  } cases[] = {
      {"grace not a whole number", path, {{"auto_close_grace_minutes", 1.5}}, a.token, 400},
      {"grace out of range", path, {{"auto_close_grace_minutes", -1}}, a.token, 400},
      {"opening time not text", path, {{"opening_time", 8}}, a.token, 400},
      {"auto close not a flag", path, {{"auto_close_enabled", "yes"}}, a.token, 400},
      {"another tenant's branch", path, hours, b.token, 404},
      {"no such branch", "/api/v1/tenant/branches/999", hours, a.token, 404},
      {"the hours", path, hours, a.token, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = call("PUT", c.path, c.body, bearer(c.token));
    EXPECT_EQ(r.status, c.status) << r.body;
    json listed = call("GET", "/api/v1/tenant/branches", nullptr, bearer(a.token)).body;
    ASSERT_EQ(listed.size(), 1u);
    // Only the last case succeeds, so every earlier case must leave the defaults in place.
    const bool applied = c.status == 200;
    EXPECT_EQ(listed[0]["opening_time"], applied ? "08:00" : "");
    EXPECT_EQ(listed[0]["auto_close_grace_minutes"], applied ? 45 : 0);
    EXPECT_EQ(listed[0]["name"], "Ikeja");
  }
}

TEST_F(ConformanceTest, DeletedTenant) {
  Tenant a = signUp("a@example.com");
  // The hook marks the tenant deleted; validating with the token issued earlier then answers 404
  // with code TENANT_DELETED.
  ASSERT_EQ(call("POST", "/__test/tenants/" + std::to_string(a.id) + "/deleted").status, 200);
  Reply r = call("GET", "/api/v1/auth/validate?tenant_id=" + std::to_string(a.id), nullptr,
                 bearer(a.token));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["code"], "TENANT_DELETED");
  EXPECT_TRUE(r.body.contains("error"));
}

TEST_F(ConformanceTest, RolesUsersAndTheAdminPin) {
  Tenant a = signUp("a@example.com");
  auto h = bearer(a.token);
  // Created under one name, then updated through match_name. Afterwards the single role is
  // "Owner", with pos:read alone and still the id it was created with.
  Reply role = call("POST", "/api/v1/tenant/roles",
                    {{"name", "Super Admin"}, {"permissions", {"pos:read", "settings:write"}}}, h);
  ASSERT_EQ(role.status, 201);
  EXPECT_EQ(
      call("PUT", "/api/v1/tenant/roles/5",
           {{"name", "Owner"}, {"match_name", "Super Admin"}, {"permissions", {"pos:read"}}}, h)
          .status,
      200);
  // A DELETE naming a role that does not exist answers 404 and leaves the existing role in place.
  EXPECT_EQ(call("DELETE", "/api/v1/tenant/roles/5", {{"name", "Nobody"}}, h).status, 404);
  json roles = call("GET", "/api/v1/tenant/roles", nullptr, h).body;
  ASSERT_EQ(roles.size(), 1u);
  EXPECT_EQ(roles[0]["name"], "Owner");
  EXPECT_EQ(roles[0]["id"], role.body["id"]);

  // A user given a plain pin and no pin_hash is refused.
  EXPECT_EQ(
      call("POST", "/api/v1/tenant/users", {{"username", "Admin"}, {"pin", "1234"}}, h).status,
      400);
  // The role is given by name only; the listed user carries that role's permissions after the
  // update, pos:read alone.
  EXPECT_EQ(call("POST", "/api/v1/tenant/users",
                 {{"username", "Admin"},
                  {"pin_hash", "$2b$10$old"},
                  {"role", {{"name", "Owner"}}},
                  {"status", "active"}},
                 h)
                .status,
            201);
  json users = call("GET", "/api/v1/tenant/users", nullptr, h).body;
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["role"]["permissions"], json({"pos:read"}));

  // A wrong account password gets 403 and a two-digit pin 400, then the reset succeeds. The listed
  // hash then differs from the old one but keeps the same prefix.
  EXPECT_EQ(call("POST", "/api/v1/tenant/reset-admin-pin",
                 {{"account_password", "wrong"}, {"new_pin", "4321"}}, h)
                .status,
            403);
  EXPECT_EQ(call("POST", "/api/v1/tenant/reset-admin-pin",
                 {{"account_password", "correct horse"}, {"new_pin", "12"}}, h)
                .status,
            400);
  EXPECT_EQ(call("POST", "/api/v1/tenant/reset-admin-pin",
                 {{"account_password", "correct horse"}, {"new_pin", "4321"}}, h)
                .status,
            200);
  users = call("GET", "/api/v1/tenant/users", nullptr, h).body;
  EXPECT_NE(users[0]["pin_hash"], "$2b$10$old");
  EXPECT_EQ(users[0]["pin_hash"].get<std::string>().rfind("$2b$10$", 0), 0u);
}

TEST_F(ConformanceTest, ForcedAnswersForTheTerminalsStatusTable) {
  Tenant a = signUp("a@example.com");
  // The hook arms one forced answer for the next GET of this path; the second request gets the
  // real 200.
  ASSERT_EQ(call("POST", "/__test/force",
                 {{"method", "GET"},
                  {"path", "/api/v1/tenant/terminals"},
                  {"status", 426},
                  {"body", R"({"error":"update"})"}})
                .status,
            200);
  EXPECT_EQ(call("GET", "/api/v1/tenant/terminals", nullptr, bearer(a.token)).status, 426);
  EXPECT_EQ(call("GET", "/api/v1/tenant/terminals", nullptr, bearer(a.token)).status,
            200);  // only the next one
}

TEST_F(ConformanceTest, TestHooksAreOffUnlessSwitchedOn) {
  // Restarts on the same store with hooks off. The account made afterwards still validates, so
  // only the hook routes are gone.
  start(false);
  Tenant a = signUp("a@example.com");
  EXPECT_EQ(call("POST", "/__test/tenants/" + std::to_string(a.id) + "/deleted").status, 404);
  EXPECT_EQ(call("GET", "/api/v1/auth/validate?tenant_id=" + std::to_string(a.id), nullptr,
                 bearer(a.token))
                .status,
            200);
}

}  // namespace
}  // namespace zentrel::cloudserver

namespace zentrel::cloudserver {
namespace {

TEST_F(ConformanceTest, CodesExpireAndPasswordsAreReset) {
  // Pinned so the sixteen-minute steps below are exact.
  clockMs_ = int64_t{1796000000000};
  Tenant a = signUp("owner@example.com");
  ASSERT_NE(a.id, 0u);
  // Asks the hook on every call, so after a resend or forgot-password it returns the latest code.
  auto codes = [&] {
    return call("GET", "/__test/verification-code?email=owner@example.com").body;
  };
  const std::string first = codes()["code"];
  ASSERT_EQ(first.size(), 6u);

  // Sixteen minutes on, the code is refused; a resent one works.
  clockMs_ += 16 * 60 * 1000;
  Reply late =
      call("POST", "/api/v1/auth/verify-email", {{"email", "owner@example.com"}, {"code", first}});
  EXPECT_EQ(late.status, 400);
  EXPECT_NE(late.body.value("error", "").find("expired"), std::string::npos) << late.body;
  // The resent code is fetched only after it is issued, so codes() returns the new one.
  EXPECT_EQ(
      call("POST", "/api/v1/auth/resend-verification", {{"email", "owner@example.com"}}).status,
      200);
  EXPECT_EQ(call("POST", "/api/v1/auth/verify-email",
                 {{"email", "owner@example.com"}, {"code", codes()["code"]}})
                .status,
            200);

  // Forgot password: the same answer for an unknown address; the code resets once.
  EXPECT_EQ(call("POST", "/api/v1/auth/forgot-password", {{"email", "nobody@example.com"}}).status,
            200);
  // This request issues the reset_code read on the next line.
  EXPECT_EQ(call("POST", "/api/v1/auth/forgot-password", {{"email", "owner@example.com"}}).status,
            200);
  const std::string reset = codes()["reset_code"];
  ASSERT_EQ(reset.size(), 6u);
  // The cases run in order against one code. A failed attempt, with a wrong code or a short
  // password, does not use it up; the third case succeeds and the fourth finds it spent. "000000x"
  // has seven characters, unlike the six of a real code.
  struct Case {
    const char* name;
    json body;
    int status;
  } cases[] = {
      {"wrong code",
       {{"email", "owner@example.com"}, {"code", "000000x"}, {"new_password", "new password 1"}},
       400},
      {"short password",
       {{"email", "owner@example.com"}, {"code", reset}, {"new_password", "short"}},
       400},
      {"reset",
       {{"email", "owner@example.com"}, {"code", reset}, {"new_password", "new password 1"}},
       200},
      {"code used up",
       {{"email", "owner@example.com"}, {"code", reset}, {"new_password", "new password 2"}},
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = call("POST", "/api/v1/auth/reset-password", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status != 200) {
      EXPECT_TRUE(r.body.contains("error"));
    }
  }
  // After the reset only the new password signs in.
  EXPECT_EQ(call("POST", "/api/v1/auth/signin",
                 {{"email", "owner@example.com"}, {"password", "correct horse"}})
                .status,
            401);
  EXPECT_EQ(call("POST", "/api/v1/auth/signin",
                 {{"email", "owner@example.com"}, {"password", "new password 1"}})
                .status,
            200);
  // An expired reset code is refused too.
  EXPECT_EQ(call("POST", "/api/v1/auth/forgot-password", {{"email", "owner@example.com"}}).status,
            200);
  // The code read below is the one the forgot-password just above issued; sixteen minutes later it
  // is refused.
  clockMs_ += 16 * 60 * 1000;
  EXPECT_EQ(call("POST", "/api/v1/auth/reset-password",
                 {{"email", "owner@example.com"},
                  {"code", codes()["reset_code"]},
                  {"new_password", "new password 3"}})
                .status,
            400);
}

TEST_F(ConformanceTest, TenantSettings) {
  Tenant a = signUp("vat@example.com");
  const std::string validate = "/api/v1/auth/validate?tenant_id=" + std::to_string(a.id);
  // The first validation reports that no VAT rate is configured yet.
  json first = call("GET", validate, nullptr, bearer(a.token)).body;
  EXPECT_EQ(first["vat_rate_configured"], false);
  a.token = first["access_token"];  // validation replaced it
  // 120 and the text "7" are refused with 400, a request without a token gets 401, and 7.5 is
  // stored.
  EXPECT_EQ(call("PATCH", "/api/v1/tenant/vat-rate", {{"vat_rate", 120}}, bearer(a.token)).status,
            400);
  EXPECT_EQ(call("PATCH", "/api/v1/tenant/vat-rate", {{"vat_rate", "7"}}, bearer(a.token)).status,
            400);
  EXPECT_EQ(call("PATCH", "/api/v1/tenant/vat-rate", {{"vat_rate", 7.5}}).status, 401);
  EXPECT_EQ(call("PATCH", "/api/v1/tenant/vat-rate", {{"vat_rate", 7.5}}, bearer(a.token)).status,
            200);
  // Each validation returns a new token again, which replaces a.token before the next call.
  json v = call("GET", validate, nullptr, bearer(a.token)).body;
  a.token = v["access_token"];
  EXPECT_EQ(v["vat_rate_configured"], true);
  EXPECT_EQ(v["vat_rate"], 7.5);

  // business_type is stored trimmed and lowercased, so " Services " becomes "services", and the
  // VAT rate set earlier survives the profile update.
  EXPECT_EQ(
      call("PUT", "/api/v1/tenant/profile",
           {{"name", "Renamed"}, {"logo", ""}, {"business_type", " Services "}}, bearer(a.token))
          .status,
      200);
  json p = call("GET", "/api/v1/tenant/profile", nullptr, bearer(a.token)).body;
  EXPECT_EQ(p["tenant"]["name"], "Renamed");
  EXPECT_EQ(p["tenant"]["business_type"], "services");
  EXPECT_EQ(p["tenant"]["vat_rate"], 7.5);
}

TEST_F(ConformanceTest, CatalogueKeepsStockPerBranch) {
  clockMs_ = int64_t{1796000000000};
  Tenant a = signUp("cat@example.com");
  // Adds X-Branch-ID, which decides whose stock a product sync writes.
  auto branchHeaders = [&](const char* branch) {
    httplib::Headers h = bearer(a.token);
    h.emplace("X-Branch-ID", branch);
    return h;
  };
  json tee = {
      {"name", "Tee"},
      {"category", "Clothing"},
      {"base_price", 25},
      {"images", json::array()},
      {"variants",
       {{{"id", 11}, {"name", "Large"}, {"sku", "TEE-L"}, {"price", 25}, {"quantity", 5}}}}};
  // Branch 1 syncs quantity 5 at price 25, then branch 2 syncs the same product with quantity 3 at
  // price 26. Quantity is kept per branch, but price is one value, so branch 1 later shows 26.
  EXPECT_EQ(
      call("POST", "/api/v1/tenant/products/sync", json::array({tee}), branchHeaders("1")).status,
      200);
  tee["variants"][0]["quantity"] = 3;
  tee["variants"][0]["price"] = 26;
  EXPECT_EQ(
      call("POST", "/api/v1/tenant/products/sync", json::array({tee}), branchHeaders("2")).status,
      200);
  // A single object instead of an array is refused.
  EXPECT_EQ(call("POST", "/api/v1/tenant/products/sync", tee, branchHeaders("2")).status, 400);

  // Moves the clock a second past the writes so X-Server-Time differs from the products' update
  // time.
  clockMs_ += 1000;
  Reply one = call("GET", "/api/v1/tenant/products?branch_id=1", nullptr, bearer(a.token));
  ASSERT_EQ(one.status, 200);
  ASSERT_EQ(one.body.size(), 1u) << one.body;
  ASSERT_EQ(one.body[0]["variants"].size(), 1u) << one.body;
  EXPECT_EQ(one.body[0]["variants"][0]["quantity"], 5);
  EXPECT_EQ(one.body[0]["variants"][0]["price"], 26);
  // The per-branch quantities are not exposed as a member of the variant.
  EXPECT_FALSE(one.body[0]["variants"][0].contains("quantities"));
  EXPECT_EQ(call("GET", "/api/v1/tenant/products?branch_id=2", nullptr, bearer(a.token))
                .body[0]["variants"][0]["quantity"],
            3);
  // A branch with no stock written reads quantity 0.
  EXPECT_EQ(call("GET", "/api/v1/tenant/products?branch_id=9", nullptr, bearer(a.token))
                .body[0]["variants"][0]["quantity"],
            0);
  ASSERT_FALSE(one.serverTime.empty());
  EXPECT_EQ(one.serverTime, "2026-11-30T00:53:21Z") << "the server's time, not the product's";
  // With the server time as updated_since nothing comes back, an early date returns the product,
  // and a non-date is refused.
  EXPECT_EQ(call("GET", "/api/v1/tenant/products?updated_since=" + one.serverTime, nullptr,
                 bearer(a.token))
                .body.size(),
            0u)
      << "nothing changed since the cursor";
  EXPECT_EQ(call("GET", "/api/v1/tenant/products?updated_since=2000-01-01T00:00:00Z", nullptr,
                 bearer(a.token))
                .body.size(),
            1u);
  EXPECT_EQ(call("GET", "/api/v1/tenant/products?updated_since=yesterday", nullptr, bearer(a.token))
                .status,
            400);

  // Categories come in their envelope; default variations change only by a later edit.
  json shirts = {{"name", "Shirts"},
                 {"default_variations", {"S", "M"}},
                 {"updated_at", "2026-03-02T10:00:00Z"}};
  EXPECT_EQ(
      call("POST", "/api/v1/tenant/categories/sync", json::array({shirts}), bearer(a.token)).status,
      200);
  shirts["name"] = "shirts";
  shirts["default_variations"] = {"XL"};
  shirts["updated_at"] = "2026-03-01T10:00:00Z";
  // The same category under a lowercase name but an older updated_at: it stays one category and
  // keeps S and M.
  call("POST", "/api/v1/tenant/categories/sync", json::array({shirts}), bearer(a.token));
  json cats = call("GET", "/api/v1/tenant/categories", nullptr, bearer(a.token)).body;
  ASSERT_TRUE(cats.contains("categories")) << cats;
  ASSERT_EQ(cats["categories"].size(), 1u);
  EXPECT_EQ(cats["categories"][0]["default_variations"], json({"S", "M"}));
  shirts["updated_at"] = "2026-03-03T10:00:00Z";
  // Now newer than the stored updated_at, so XL replaces S and M.
  call("POST", "/api/v1/tenant/categories/sync", json::array({shirts}), bearer(a.token));
  cats = call("GET", "/api/v1/tenant/categories", nullptr, bearer(a.token)).body;
  EXPECT_EQ(cats["categories"][0]["default_variations"], json({"XL"}));

  // Another tenant sees none of it.
  Tenant b = signUp("other@example.com");
  EXPECT_EQ(call("GET", "/api/v1/tenant/products", nullptr, bearer(b.token)).body.size(), 0u);
}

TEST_F(ConformanceTest, StaffUsersKeepTheirCloudIdentityAcrossRenames) {
  Tenant a = signUp("staff@example.com");
  auto h = bearer(a.token);
  auto users = [&] { return call("GET", "/api/v1/tenant/users", nullptr, h).body; };
  // The terminal's id 7 is not the cloud's own: the answer's "id" is the cloud_id.
  Reply bob = call("POST", "/api/v1/tenant/users",
                   {{"id", 7}, {"username", "Bob"}, {"pin_hash", "$2b$10$bob"}}, h);
  ASSERT_EQ(bob.status, 201) << bob.body;
  const uint64_t bobID = bob.body.value("cloud_id", uint64_t{0});
  ASSERT_NE(bobID, 0u);
  EXPECT_EQ(bob.body["id"], bobID) << "the cloud's own ID, not the terminal's";
  // A second user, also sent as id 7, gets a different cloud_id.
  Reply ann = call("POST", "/api/v1/tenant/users", {{"id", 7}, {"username", "Ann"}}, h);
  ASSERT_EQ(ann.status, 201);
  EXPECT_NE(ann.body["cloud_id"], bobID) << "two terminals' user 7 are two users here";

  // A stored user from before the cloud numbered its users: listed with id 0, found by its
  // name and numbered at its next write.
  {
    // A second storage handle on the same file writes a user document keyed "old timer", carrying
    // only id 93 and a name.
    auto side = testing::OpenTestStorage(dir_ + "/cloud.db");
    ASSERT_TRUE(side.ok());
    ASSERT_TRUE((*side)->PutDoc(a.id, "user", "old timer",
                                json{{"id", 93}, {"username", "Old Timer"}}.dump())
                    .ok());
  }

  // Every case PUTs to /users/7, and the body's cloud_id or match_username picks the user.
  // "robert" finding "Robert" shows that the name match ignores case.
  struct Case {
    const char* what;
    json body;
    int status;
    const char* listed;  // the name the user has afterwards, "" when refused
  } cases[] = {
      {"renamed by the cloud's ID",
       {{"username", "Robert"}, {"cloud_id", bobID}, {"pin_hash", "$2b$10$rob"}},
       200,
       "Robert"},
      {"renamed again by the name the cloud last had",
       {{"username", "Rob"}, {"match_username", "robert"}, {"pin_hash", "$2b$10$rob"}},
       200,
       "Rob"},
      {"onto a name another user has", {{"username", "Ann"}, {"cloud_id", bobID}}, 409, ""},
      {"a user from before the numbering, renamed by its old name",
       {{"username", "Old Hand"}, {"match_username", "Old Timer"}},
       200,
       "Old Hand"},
  };
  for (const auto& c : cases) {
    Reply r = call("PUT", "/api/v1/tenant/users/7", c.body, h);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // Refusals are checked by status only.
    if (c.status != 200) continue;
    EXPECT_EQ(r.body["username"], c.listed) << c.what;
    // match_username serves only to find the user and is not echoed in the answer.
    EXPECT_FALSE(r.body.contains("match_username")) << c.what;
  }
  json list = users();
  std::map<std::string, uint64_t> ids;
  // Maps each listed name to its id. The expected map takes Old Hand's id from ids itself, so only
  // its presence is compared there; its value is checked on the next lines.
  for (const auto& u : list) ids[u["username"].get<std::string>()] = u["id"].get<uint64_t>();
  EXPECT_EQ(ids, (std::map<std::string, uint64_t>{{"Rob", bobID},
                                                  {"Ann", ann.body["cloud_id"].get<uint64_t>()},
                                                  {"Old Hand", ids["Old Hand"]}}))
      << list;
  // The older user now has a cloud number of its own, neither 0 nor its stored id 93.
  EXPECT_NE(ids["Old Hand"], 0u);
  EXPECT_NE(ids["Old Hand"], 93u);
  for (const auto& u : list) {
    if (u["username"] == "Rob") {
      // Rob's pin_hash is the one sent with the rename.
      EXPECT_EQ(u["pin_hash"], "$2b$10$rob");
    }
  }

  // Removing by the cloud's ID removes that user and frees its name and ID.
  EXPECT_EQ(call("DELETE", "/api/v1/tenant/users/7", {{"username", "x"}, {"cloud_id", bobID}}, h)
                .status,
            200);
  // Deleting by cloud_id ignores the "x" username. Two users remain, and a later PUT for that
  // cloud_id gets 404.
  EXPECT_EQ(users().size(), 2u);
  EXPECT_EQ(call("PUT", "/api/v1/tenant/users/7", {{"username", "Rob"}, {"cloud_id", bobID}}, h)
                .status,
            404);
}

TEST_F(ConformanceTest, EveryListIsServedInBoundedPages) {
  Tenant a = signUp("pages@example.com");
  auto h = bearer(a.token);
  // Seven of each kind with pages of three gives pages of 3, 3 and 1, hence the expected page
  // count of 3.
  const int n = 7;
  json products = json::array();
  for (int i = 0; i < n; ++i) {
    const std::string name = "Item " + std::to_string(i);
    ASSERT_EQ(call("POST", "/api/v1/tenant/roles", {{"name", "Role " + std::to_string(i)}}, h)
                  .status,
              201);
    ASSERT_EQ(call("POST", "/api/v1/tenant/users", {{"username", "user" + std::to_string(i)}}, h)
                  .status,
              201);
    ASSERT_EQ(call("POST", "/api/v1/tenant/branches", {{"name", "Branch " + std::to_string(i)}}, h)
                  .status,
              201);
    // Each call signs in again, while h keeps using a.token for the requests that follow.
    registerTerminal(a, "till-" + std::to_string(i));
    products.push_back(
        {{"name", name}, {"category", "Things"}, {"variants", {{{"sku", name}, {"price", 1}}}}});
  }
  // One sync for all seven products, each with a single variant whose sku is the product's name.
  ASSERT_EQ(call("POST", "/api/v1/tenant/products/sync", products, h).status, 200);
  json categories = json::array();
  for (int i = 0; i < n; ++i) categories.push_back({{"name", "Cat " + std::to_string(i)}});
  ASSERT_EQ(call("POST", "/api/v1/tenant/categories/sync", categories, h).status, 200);

  struct Case {
    const char* path;
    const char* field;     // what names an item
    const char* envelope;  // the list's key in an object answer, or none
  } cases[] = {
      {"/api/v1/tenant/roles", "name", nullptr},
      {"/api/v1/tenant/users", "username", nullptr},
      {"/api/v1/tenant/branches", "name", nullptr},
      {"/api/v1/tenant/terminals", "id", nullptr},
      {"/api/v1/tenant/products", "name", nullptr},
      {"/api/v1/tenant/categories", "name", "categories"},
  };
  for (const auto& c : cases) {
    // Pages of three, walked by the cursor: every item once, in order, then "no more".
    std::vector<std::string> seen;
    std::string cursor;
    int pages = 0;
    for (;;) {
      std::string path = std::string(c.path) + "?limit=3";
      if (!cursor.empty()) path += "&cursor=" + cursor;
      Reply r = call("GET", path, nullptr, h);
      ASSERT_EQ(r.status, 200) << c.path;
      // For categories the list sits under the envelope key; the other paths answer a bare array.
      const json& items = c.envelope ? r.body[c.envelope] : r.body;
      ASSERT_TRUE(items.is_array()) << c.path << r.body;
      EXPECT_LE(items.size(), 3u) << c.path;
      for (const auto& item : items) seen.push_back(item[c.field].get<std::string>());
      ++pages;
      // A next cursor is sent on every page, the last one included.
      ASSERT_FALSE(r.nextCursor.empty()) << c.path;
      if (c.envelope) {
        // For an envelope answer, the body's has_more must agree with the X-Has-More header.
        EXPECT_EQ(r.body["has_more"], r.hasMore == "true") << c.path;
      }
      if (r.hasMore != "true") {
        EXPECT_EQ(r.hasMore, "false") << c.path;
        break;
      }
      // Each cursor must differ from the one before, and the cap of 10 pages stops an endless
      // loop.
      ASSERT_NE(r.nextCursor, cursor) << c.path;
      cursor = r.nextCursor;
      ASSERT_LT(pages, 10) << c.path;
    }
    EXPECT_EQ(pages, 3) << c.path;
    ASSERT_EQ(seen.size(), static_cast<size_t>(n)) << c.path;
    // No item may be seen twice.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size()) << c.path;
    // Without a limit the page is the default one: all seven here, as a bare list.
    Reply whole = call("GET", c.path, nullptr, h);
    EXPECT_EQ((c.envelope ? whole.body[c.envelope] : whole.body).size(), static_cast<size_t>(n))
        << c.path;
    EXPECT_EQ(whole.hasMore, "false") << c.path;
    // A zero or non-numeric limit and a negative or non-numeric cursor are each refused with 400.
    for (const char* bad : {"?limit=0", "?limit=many", "?cursor=-1", "?cursor=abc"}) {
      EXPECT_EQ(call("GET", std::string(c.path) + bad, nullptr, h).status, 400) << c.path << bad;
    }
  }

  // A product written again while a terminal pages moves behind the cursor, so it comes
  // again rather than being lost.
  Reply first = call("GET", "/api/v1/tenant/products?limit=3", nullptr, h);
  ASSERT_EQ(first.body.size(), 3u);
  // Item 0 is written again after the first page. The rest then holds the remaining four plus Item
  // 0 again, last: 7 - 3 + 1 = 5.
  ASSERT_EQ(call("POST", "/api/v1/tenant/products/sync", json::array({products[0]}), h).status,
            200);
  Reply rest = call("GET", "/api/v1/tenant/products?limit=100&cursor=" + first.nextCursor, nullptr,
                    h);
  ASSERT_EQ(rest.body.size(), static_cast<size_t>(n - 3 + 1));
  EXPECT_EQ(rest.body.back()["name"], "Item 0");

  // Large records: a page stops well inside the terminal's 4 MiB, however many were asked.
  json big = json::array();
  json variants = json::array();
  // Each variant carries a 200-character name, so one product holds over 200 KB of variants and
  // the twenty together about 4 MB.
  for (int v = 0; v < 1000; ++v)
    variants.push_back({{"sku", "BIG-" + std::to_string(v)},
                        {"name", std::string(200, 'x')},
                        {"price", 1}});
  for (int i = 0; i < 20; ++i)
    big.push_back({{"name", "Big " + std::to_string(i)}, {"category", "Big"}, {"variants", variants}});
  ASSERT_EQ(call("POST", "/api/v1/tenant/products/sync", big, h).status, 200);
  size_t total = 0;
  std::string cursor;
  for (int pages = 0; pages < 50; ++pages) {
    // A raw client reads the body as text to measure its size, which Reply does not keep.
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Get("/api/v1/tenant/products?limit=1000" +
                       (cursor.empty() ? std::string() : "&cursor=" + cursor),
                   h);
    ASSERT_TRUE(r);
    // Each page must stay under 3 MiB, even though 1000 items are asked for.
    EXPECT_LT(r->body.size(), size_t{3} * 1024 * 1024);
    total += json::parse(r->body).size();
    if (r->get_header_value("X-Has-More") != "true") break;
    cursor = r->get_header_value("X-Next-Cursor");
  }
  // The seven small products and the twenty large ones, each counted once across the pages.
  EXPECT_EQ(total, static_cast<size_t>(n + 20));
}

}  // namespace
}  // namespace zentrel::cloudserver
