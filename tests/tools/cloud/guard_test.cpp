// zentrel-cloud under attack, over real HTTP on loopback: guessing codes and passwords
// (alone, in parallel, across restarts and across two servers on one file), sessions that
// must end (rotation, password reset, terminal binding and removal, expiry), records over
// their bound, parallel sign-ups for one address, and the modes of its files.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "db/sqlite.h"
#include "server.h"
#include "storage.h"
#include "test_backend.h"

namespace zentrel::cloudserver {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The password every sign-up here uses and every right-password sign-in sends; after a reset the
// tests switch to "brand new pass", which tryReset sets.
const char* const kPassword = "correct horse";

// Each test gets a fresh temporary folder holding the database file; servers_ owns the running
// servers, port_ is the last one started, and clockMs_ overrides the servers' clock whenever it is
// non-zero.
class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the writable buffer of tmpl, and
    // dir_ is only taken once that succeeded.
    std::string tmpl = (fs::temp_directory_path() / "zentrel-cloudguard-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Servers are destroyed before their store is dropped and the folder removed, so nothing still
    // holds the database open.
    servers_.clear();
    testing::DropStore(dbPath());
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts a server on the test's database file (another one beside those running when
  // `alongside`); returns its port.
  int start(bool alongside = false) {
    // Without `alongside` earlier servers are destroyed first, so starting again is a restart on
    // the same file with no old server left.
    if (!alongside) servers_.clear();
    auto storage = testing::OpenTestStorage(dbPath());
    EXPECT_TRUE(storage.ok()) << storage.error().Message();
    // On failure the expectation above records why, and port 0 is returned.
    if (!storage.ok()) return 0;
    // A copy of options_, so a test can change limits before calling start and every later start
    // picks them up.
    Options opt = options_;
    opt.testHooks = true;
    // Captures `this`, so moving clockMs_ after start moves the clock of servers already running;
    // 0 means the wall clock in milliseconds.
    opt.nowMs = [this] {
      const int64_t set = clockMs_.load();
      return set != 0 ? set
                      : std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    };
    servers_.push_back(std::make_unique<CloudServer>(opt, std::move(*storage)));
    auto port = servers_.back()->Start();
    EXPECT_TRUE(port.ok());
    // call and tryReset send to port_ unless given a port, so the newest server gets requests by
    // default.
    port_ = port.ok() ? *port : 0;
    return port_;
  }
  std::string dbPath() const { return dir_ + "/cloud.db"; }

  struct Reply {
    int status = 0;
    json body;
  };
  // Any method other than GET, PUT or DELETE is sent as POST; a null body goes out as empty text.
  // A failed connection yields status 0 with a null body, and a reply that is not JSON parses to a
  // discarded value instead of throwing.
  Reply call(const std::string& method, const std::string& path, const json& body = nullptr,
             httplib::Headers headers = {}, int port = 0) {
    httplib::Client c("127.0.0.1", port != 0 ? port : port_);
    std::string text = body.is_null() ? "" : body.dump();
    httplib::Result r = method == "GET"      ? c.Get(path, headers)
                        : method == "PUT"    ? c.Put(path, headers, text, "application/json")
                        : method == "DELETE" ? c.Delete(path, headers, text, "application/json")
                                             : c.Post(path, headers, text, "application/json");
    if (!r) return {};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  // X-Terminal-ID is only sent when a terminal is named, which is how the session cases test a
  // token with no terminal.
  static httplib::Headers bearer(const std::string& token, const std::string& terminal = "") {
    httplib::Headers h = {{"Authorization", "Bearer " + token}};
    if (!terminal.empty()) h.emplace("X-Terminal-ID", terminal);
    return h;
  }
  // Returns the new tenant's ID, or 0 when the reply has none.
  uint64_t signUp(const std::string& email) {
    Reply r = call("POST", "/api/v1/auth/signup",
                   {{"company_name", "Shop"}, {"email", email}, {"password", kPassword}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.body.value("tenant_id", uint64_t{0});
  }
  // Returns an empty string when sign-in fails, so callers test the token with empty().
  std::string signIn(const std::string& email, const std::string& password = kPassword) {
    Reply r = call("POST", "/api/v1/auth/signin", {{"email", email}, {"password", password}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body.value("access_token", "");
  }
  // The address goes into the query unescaped, which the plain addresses used here allow.
  json codes(const std::string& email) {
    return call("GET", "/__test/verification-code?email=" + email).body;
  }
  // Asks for a new reset code and reads it back through the /__test route, so each call starts a
  // fresh code.
  std::string resetCode(const std::string& email) {
    EXPECT_EQ(call("POST", "/api/v1/auth/forgot-password", {{"email", email}}).status, 200);
    return codes(email)["reset_code"];
  }
  // A six-digit code that is not `right`.
  static std::string wrongCode(int n, const std::string& right) {
    // Room for six digits and the terminating NUL.
    char text[8];
    // n is taken modulo 1000000 and zero-padded, so 42 gives "000042" and 1000042 gives the same.
    std::snprintf(text, sizeof text, "%06d", n % 1000000);
    if (text != right) return text;
    // Only reached when the padded number equals the right code; the substitute differs from it in
    // both branches.
    return right == "999999" ? "999998" : "999999";
  }
  int tryReset(const std::string& email, const std::string& code, int port = 0) {
    return call("POST", "/api/v1/auth/reset-password",
                {{"email", email}, {"code", code}, {"new_password", "brand new pass"}}, {}, port)
        .status;
  }
  // Reads one number straight from the database file, bypassing the server.
  int64_t scalar(const std::string& sql) { return testing::TestScalar(dbPath(), sql); }

  std::string dir_;
  Options options_;
  std::vector<std::unique_ptr<CloudServer>> servers_;
  int port_ = 0;
  // Atomic because server threads read it through nowMs while the test thread sets and advances
  // it.
  std::atomic<int64_t> clockMs_{0};
};

// ---------- guessing ----------

TEST_F(GuardTest, TenThousandWrongCodesFromFourClientsAreRefusedAfterTheLimit) {
  start();
  signUp("owner@example.com");
  const std::string right = resetCode("owner@example.com");
  // Reset codes are six characters, the shape wrongCode produces.
  ASSERT_EQ(right.size(), 6u);

  std::mutex mu;
  std::map<int, int> statuses;
  std::vector<std::thread> clients;
  // Four threads send 2500 codes each, numbered t*2500+i, so together they cover 0 to 9999 with no
  // code sent twice.
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      // One kept-alive connection per thread, so the threads race on the server's counting rather
      // than on connecting.
      httplib::Client c("127.0.0.1", port_);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      std::map<int, int> mine;
      for (int i = 0; i < 2500; ++i) {
        json body = {{"email", "owner@example.com"},
                     {"code", wrongCode(t * 2500 + i, right)},
                     {"new_password", "brand new pass"}};
        auto r = c.Post("/api/v1/auth/reset-password", body.dump(), "application/json");
        // A transport failure counts under 0, which would make the final check of two distinct
        // statuses fail.
        ++mine[r ? r->status : 0];
        if (r && r->status == 429) {
          EXPECT_FALSE(json::parse(r->body, nullptr, false).value("error", "").empty());
        }
      }
      // Each thread merges its own tally once at the end, so the lock is held only briefly.
      std::lock_guard lock(mu);
      for (auto [status, n] : mine) statuses[status] += n;
    });
  }
  for (auto& c : clients) c.join();
  // Default limits here: however the four threads interleave, exactly codeTries guesses are
  // compared and rejected with 400.
  EXPECT_EQ(statuses[400], options_.limits.codeTries) << "only the allowed tries were compared";
  EXPECT_EQ(statuses[429], 10000 - options_.limits.codeTries);
  // Only 400 and 429 may appear: no 200, since every guess is wrong, and no dropped connection.
  EXPECT_EQ(statuses.size(), 2u);

  // The right code no longer works, and the password is the old one.
  EXPECT_EQ(tryReset("owner@example.com", right), 429);
  EXPECT_EQ(codes("owner@example.com")["reset_code"], "") << "the code is void";
  EXPECT_FALSE(signIn("owner@example.com").empty());
}

TEST_F(GuardTest, ParallelSignInsCannotPassTheLimitTogether) {
  // Ten wrong sign-ins per address in 15 minutes, against a burst of 30.
  options_.limits.signInPerAddress = {10, std::chrono::minutes(15)};
  start();
  signUp("owner@example.com");
  std::atomic<int> wrong{0}, throttled{0};
  std::vector<std::thread> burst;
  for (int i = 0; i < 30; ++i) {
    burst.emplace_back([&] {
      httplib::Client c("127.0.0.1", port_);
      // Ten password checks at once take a while on a busy machine.
      c.set_read_timeout(std::chrono::seconds(60));
      json body = {{"email", "owner@example.com"}, {"password", "guess"}};
      // A connection dropped before any answer is tried again, as a terminal would.
      auto r = c.Post("/api/v1/auth/signin", body.dump(), "application/json");
      // Retries only when no reply came at all, at most three more times; a reply of any status is
      // kept.
      for (int again = 0; !r && again < 3; ++again)
        r = c.Post("/api/v1/auth/signin", body.dump(), "application/json");
      if (r && r->status == 401) ++wrong;
      if (r && r->status == 429) ++throttled;
    });
  }
  for (auto& t : burst) t.join();
  // 30 requests split exactly 10 and 20, so concurrent requests cannot all pass the count before
  // any of them is recorded.
  EXPECT_EQ(wrong.load(), 10) << "each attempt is counted before the password is compared";
  EXPECT_EQ(throttled.load(), 20);
}

// Each case runs on a fresh server with small limits; `steps` runs against it and checks
// what it must.
TEST_F(GuardTest, GuessingLimits) {
  // Each case names itself for SCOPED_TRACE; steps runs against the server started for it in the
  // loop below.
  struct Case {
    const char* name;
    std::function<void()> steps;
  } cases[] = {
      {"a code is void after five wrong tries; a new code works",
       [this] {
         signUp("a@example.com");
         const std::string code = resetCode("a@example.com");
         // Five wrong codes are all compared and rejected with 400 before the code is void.
         for (int i = 0; i < 5; ++i) EXPECT_EQ(tryReset("a@example.com", wrongCode(i, code)), 400);
         Reply late = call("POST", "/api/v1/auth/reset-password",
                             {{"email", "a@example.com"},
                              {"code", code},
                              {"new_password", "brand new pass"}});
         EXPECT_EQ(late.status, 429);
         EXPECT_NE(late.body.value("error", "").find("ask for a new one"), std::string::npos);
         // A newly requested code is compared afresh and accepted.
         EXPECT_EQ(tryReset("a@example.com", resetCode("a@example.com")), 200);
       }},
      {"verification codes are limited the same way",
       [this] {
         signUp("a@example.com");
         // The email verification code issued at sign-up, read under "code" instead of
         // "reset_code".
         const std::string code = codes("a@example.com")["code"];
         for (int i = 0; i < 5; ++i) {
           EXPECT_EQ(call("POST", "/api/v1/auth/verify-email",
                            {{"email", "a@example.com"}, {"code", wrongCode(i, code)}})
                         .status,
                     400);
         }
         EXPECT_EQ(call("POST", "/api/v1/auth/verify-email",
                          {{"email", "a@example.com"}, {"code", code}})
                       .status,
                   429);
       }},
      {"per address: fresh codes do not give more tries",
       [this] {
         signUp("a@example.com");
         // codesPerAddress is 8: two codes of four wrong tries each use it up.
         for (int round = 0; round < 2; ++round) {
           const std::string code = resetCode("a@example.com");
           for (int i = 0; i < 4; ++i)
             EXPECT_EQ(tryReset("a@example.com", wrongCode(i, code)), 400);
         }
         // The ninth try in the window is refused even with a fresh, right code.
         EXPECT_EQ(tryReset("a@example.com", resetCode("a@example.com")), 429);
         // An hour on, the address may try again.
         clockMs_ += 61 * 60 * 1000;
         EXPECT_EQ(tryReset("a@example.com", resetCode("a@example.com")), 200);
       }},
      {"per client address: other addresses do not give more tries",
       [this] {
         // codesPerClient is 12: three addresses of four wrong tries each use it up.
         for (const char* email : {"a@example.com", "b@example.com", "c@example.com"}) {
           signUp(email);
           const std::string code = resetCode(email);
           for (int i = 0; i < 4; ++i) EXPECT_EQ(tryReset(email, wrongCode(i, code)), 400);
         }
         signUp("d@example.com");
         // A fourth address, never guessed at, is refused because the client's count is spent.
         EXPECT_EQ(tryReset("d@example.com", resetCode("d@example.com")), 429);
       }},
      {"sign-in per address; a right password after the limit is refused too",
       [this] {
         signUp("a@example.com");
         // Four wrong passwords match signInPerAddress, so the fifth attempt is throttled whatever
         // it sends.
         for (int i = 0; i < 4; ++i) {
           EXPECT_EQ(call("POST", "/api/v1/auth/signin",
                            {{"email", "a@example.com"}, {"password", "guess"}})
                         .status,
                     401);
         }
         Reply r = call("POST", "/api/v1/auth/signin",
                          {{"email", "a@example.com"}, {"password", kPassword}});
         EXPECT_EQ(r.status, 429);
         EXPECT_NE(r.body.value("error", "").find("too many sign-in attempts"), std::string::npos);
         // A password reset lets the owner back in.
         EXPECT_EQ(tryReset("a@example.com", resetCode("a@example.com")), 200);
         EXPECT_FALSE(signIn("a@example.com", "brand new pass").empty());
       }},
      {"sign-in per client address across addresses",
       [this] {
         signUp("a@example.com");
         // Six unknown addresses each answer 401 and each count toward signInPerClient.
         for (int i = 0; i < 6; ++i) {
           EXPECT_EQ(call("POST", "/api/v1/auth/signin",
                            {{"email", "x" + std::to_string(i) + "@example.com"},
                             {"password", "guess"}})
                         .status,
                     401);
         }
         EXPECT_EQ(call("POST", "/api/v1/auth/signin",
                          {{"email", "a@example.com"}, {"password", kPassword}})
                       .status,
                   429);
       }},
      {"right answers do not use up the limits",
       [this] {
         signUp("a@example.com");
         // Ten successes each exceed the per-address sign-in limit of 4, and the resets below
         // exceed codesPerAddress of 8, so only failures can be counted.
         for (int i = 0; i < 10; ++i) EXPECT_FALSE(signIn("a@example.com").empty());
         for (int i = 0; i < 10; ++i)
           EXPECT_EQ(tryReset("a@example.com", resetCode("a@example.com")), 200);
       }},
      {"the account password of management calls",
       [this] {
         signUp("a@example.com");
         const std::string token = signIn("a@example.com");
         // Suspends terminal t-9, which was never registered; only the account-password check
         // decides these statuses.
         auto suspend = [&](const char* password) {
           return call("POST", "/api/v1/tenant/terminals/t-9/status",
                       {{"status", "suspended"}, {"account_password", password}}, bearer(token))
               .status;
         };
         // Three wrong passwords use up accountProofPerTenant (3 per 15 minutes).
         for (int i = 0; i < 3; ++i) EXPECT_EQ(suspend("guess"), 403);
         EXPECT_EQ(suspend(kPassword), 429);
       }},
      {"the counts hold across a restart and between two servers on one file",
       [this] {
         signUp("a@example.com");
         const std::string code = resetCode("a@example.com");
         const int first = port_;
         // A second server on the same file; the first keeps running and first still holds its
         // port.
         const int second = start(/*alongside=*/true);
         // Five wrong tries alternate between the servers, even ones to the second and odd ones to
         // the first, so neither server alone sees all five.
         for (int i = 0; i < 5; ++i)
           EXPECT_EQ(tryReset("a@example.com", wrongCode(i, code), i % 2 ? first : second),
                     400);
         // Both servers are destroyed and one is started, so the refusal below can only come from
         // counts kept in the database.
         start();  // both stop; one starts again
         EXPECT_EQ(tryReset("a@example.com", code), 429);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Servers go first so the store can be dropped and its files removed; fs::remove_all without
    // an error code throws if it fails.
    servers_.clear();
    testing::DropStore(dbPath());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A fixed starting clock, so the case that advances it by 61 minutes gets the same window
    // every time.
    clockMs_ = int64_t{1796000000000};
    options_.limits.codesPerAddress = {8, std::chrono::minutes(60)};
    options_.limits.codesPerClient = {12, std::chrono::minutes(15)};
    options_.limits.signInPerAddress = {4, std::chrono::minutes(15)};
    options_.limits.signInPerClient = {6, std::chrono::minutes(15)};
    options_.limits.accountProofPerTenant = {3, std::chrono::minutes(15)};
    // Starts after the limits are set, because start copies options_.
    start();
    c.steps();
  }
}

// ---------- sessions ----------

TEST_F(GuardTest, SessionsEnd) {
  start();
  const uint64_t tenant = signUp("owner@example.com");
  // Validating a token returns a successor token; the query names the tenant.
  const std::string validate = "/api/v1/auth/validate?tenant_id=" + std::to_string(tenant);
  // Any authenticated route serves to tell whether a token is accepted; the branch list is used.
  auto status = [&](const std::string& token, const std::string& terminal = "") {
    return call("GET", "/api/v1/tenant/branches", nullptr, bearer(token, terminal)).status;
  };
  auto rotate = [&](const std::string& token, const std::string& terminal = "") {
    Reply r = call("GET", validate, nullptr, bearer(token, terminal));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body.value("access_token", "");
  };
  // Counts all token rows of the tenant, live or expired.
  auto live = [&] {
    return scalar("SELECT count(*) FROM tokens WHERE tenant_id = " + std::to_string(tenant));
  };

  // Validation replaces the token: the old one is refused, and repeated validation keeps
  // one live token, not one per call.
  const std::string owner = signIn("owner@example.com");
  const int64_t before = live();
  std::string current = owner;
  // Each validation replaces the token, so after 20 rounds only the last one works and the row
  // count is unchanged.
  for (int i = 0; i < 20; ++i) current = rotate(current);
  EXPECT_EQ(status(owner), 401);
  EXPECT_EQ(status(current), 200);
  EXPECT_EQ(live(), before);
  // Two validations of one token at once: one gets the successor, the other is refused.
  {
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> both;
    for (int i = 0; i < 2; ++i) {
      both.emplace_back([&] {
        httplib::Client c("127.0.0.1", port_);
        auto r = c.Get(validate, bearer(current));
        if (r && r->status == 200) ++ok;
        if (r && r->status == 401) ++refused;
      });
    }
    for (auto& t : both) t.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(refused.load(), 1);
  }

  // A terminal's token works only with its terminal ID, also after validation.
  std::string till = signIn("owner@example.com");
  // Registering with X-Terminal-ID binds this signed-in token to t-1.
  ASSERT_EQ(call("POST", "/api/v1/tenant/terminals/register", {{"id", "t-1"}, {"name", "Till"}},
                 bearer(till, "t-1"))
                .status,
            200);
  // The successor keeps the binding, as the three cases below show.
  till = rotate(till, "t-1");
  struct Case {
    const char* name;
    std::string terminal;
    int status;
  } bound[] = {{"its own terminal", "t-1", 200},
               {"no terminal named", "", 401},
               {"another terminal", "t-2", 401}};
  for (const auto& c : bound) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status(till, c.terminal), c.status);
  }
  // Named as t-2, the token bound to t-1 is refused outright.
  EXPECT_EQ(call("POST", "/api/v1/tenant/terminals/register", {{"id", "t-2"}},
                 bearer(till, "t-2"))
                .status,
            401)
      << "a terminal's token does not register another";
  // A fresh token that is not t-1's own is told 403, not 401: it is valid, but removal needs the
  // account password.
  EXPECT_EQ(call("DELETE", "/api/v1/tenant/terminals/t-1", nullptr,
                 bearer(signIn("owner@example.com"), "t-1"))
                .status,
            403)
      << "only the terminal's own token signs it out without the account password";

  // Removed: refused however it names itself; set up again, its old token stays refused.
  const std::string admin = signIn("owner@example.com");
  // Removal with the account password is allowed from an unbound token.
  ASSERT_EQ(call("DELETE", "/api/v1/tenant/terminals/t-1", {{"account_password", kPassword}},
                 bearer(admin))
                .status,
            200);
  for (const auto& c : bound) {
    SCOPED_TRACE(std::string("removed: ") + c.name);
    // After removal the bound token is refused even with its own terminal ID.
    EXPECT_EQ(status(till, c.terminal), 401);
  }
  const std::string again = signIn("owner@example.com");
  // Registering t-1 again binds a new token; the removed binding does not come back for the old
  // one.
  ASSERT_EQ(call("POST", "/api/v1/tenant/terminals/register", {{"id", "t-1"}},
                 bearer(again, "t-1"))
                .status,
            200);
  EXPECT_EQ(status(again, "t-1"), 200);
  EXPECT_EQ(status(till, "t-1"), 401);

  // A password reset ends every session of the account.
  const std::string code = resetCode("owner@example.com");
  EXPECT_EQ(tryReset("owner@example.com", code), 200);
  EXPECT_EQ(status(admin), 401);
  EXPECT_EQ(status(again, "t-1"), 401);
  // Zero rows for the tenant means every token row was removed, not just marked refused.
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(status(signIn("owner@example.com", "brand new pass")), 200);

  // Expired tokens are dropped when the next one is issued.
  clockMs_ = int64_t{1900000000000};
  signIn("owner@example.com", "brand new pass");
  // 31 days on, the earlier token is past expiry; the sign-in below issues a new token and drops
  // it.
  clockMs_ += int64_t{31} * 24 * 3600 * 1000;
  signIn("owner@example.com", "brand new pass");
  EXPECT_EQ(scalar("SELECT count(*) FROM tokens WHERE expires_at_ms <= " +
                   std::to_string(clockMs_.load())),
            0);
  // Only the token just issued remains, including none from earlier in the test.
  EXPECT_EQ(live(), 1);
}

// ---------- records ----------

TEST_F(GuardTest, RecordsAreBoundedAndConflictsAreConflicts) {
  start();
  signUp("owner@example.com");
  const std::string token = signIn("owner@example.com");
  const auto h = bearer(token);
  // Ada is the first user, which the change case below addresses as user 1.
  ASSERT_EQ(call("POST", "/api/v1/tenant/users", {{"username", "Ada"}, {"pin_hash", "$2b$10$x"}}, h)
                .status,
            201);

  // 10 MiB, reused by the user and user-change cases.
  const std::string big(10 * 1024 * 1024, 'x');
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    json body;
    int status;
  } cases[] = {
      {"a 10 MB user", "POST", "/api/v1/tenant/users",
       {{"username", "Bob"}, {"pin_hash", "$2b$10$x"}, {"notes", big}}, 413},
      {"a 10 MB change of a user", "PUT", "/api/v1/tenant/users/1",
       {{"username", "Ada"}, {"notes", big}}, 413},
      {"a 20 kB role", "POST", "/api/v1/tenant/roles",
       {{"name", "Huge"}, {"permissions", json::array({std::string(20 * 1024, 'p')})}}, 413},
      {"a 10 kB branch name", "POST", "/api/v1/tenant/branches",
       {{"name", std::string(10 * 1024, 'b')}}, 413},
      {"a 9 MB product", "POST", "/api/v1/tenant/products/sync",
       json::array({{{"name", "Tee"}, {"description", std::string(9 * 1024 * 1024, 'd')}}}), 413},
      {"a 3 MB logo", "PUT", "/api/v1/tenant/profile", {{"logo", std::string(3 << 20, 'l')}},
       413},
      {"a user of ordinary size", "POST", "/api/v1/tenant/users",
       {{"username", "Cy"}, {"pin_hash", "$2b$10$x"}, {"notes", std::string(1000, 'n')}}, 201},
  };
  // Every refused case must still carry an "error" field, so the body is JSON even when the
  // request is refused for size.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = call(c.method, c.path, c.body, h);
    EXPECT_EQ(r.status, c.status);
    if (c.status >= 400) {
      EXPECT_TRUE(r.body.contains("error")) << r.body;
    }
  }
  // Nothing large was kept, and the staff download still works.
  EXPECT_EQ(scalar("SELECT count(*) FROM documents WHERE length(body) > 1000000"), 0);
  Reply users = call("GET", "/api/v1/tenant/users", nullptr, h);
  ASSERT_EQ(users.status, 200);
  ASSERT_TRUE(users.body.is_array()) << users.body;
  // Ada plus Cy, the ordinary-size user; the refused Bob is absent.
  EXPECT_EQ(users.body.size(), 2u);
  EXPECT_EQ(call("GET", "/api/v1/tenant/roles", nullptr, h).body.size(), 0u);
  EXPECT_EQ(call("GET", "/api/v1/tenant/branches", nullptr, h).body.size(), 0u);

  // Parallel sign-ups for one address: one account, the others are told it exists.
  std::mutex mu;
  std::map<int, int> statuses;
  std::vector<std::thread> signups;
  // Eight sign-ups for one address with different company names at once.
  for (int i = 0; i < 8; ++i) {
    signups.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", port_);
      json body = {{"company_name", "Shop " + std::to_string(i)},
                   {"email", "race@example.com"},
                   {"password", kPassword}};
      auto r = c.Post("/api/v1/auth/signup", body.dump(), "application/json");
      std::lock_guard lock(mu);
      // Counted under the lock; a transport failure counts under 0 and fails the checks below.
      ++statuses[r ? r->status : 0];
    });
  }
  for (auto& t : signups) t.join();
  EXPECT_EQ(statuses[201], 1);
  EXPECT_EQ(statuses[409], 7);
  EXPECT_EQ(scalar("SELECT count(*) FROM accounts WHERE email = 'race@example.com'"), 1);
  // The owner's tenant plus the one winner: the seven refused sign-ups leave no tenant behind.
  EXPECT_EQ(scalar("SELECT count(*) FROM tenants"), 2) << "no tenant left without its account";
}

TEST_F(GuardTest, ItsFilesArePrivate) {
  // Checks file modes of a SQLite file, which a PostgreSQL backend has none of.
  if (testing::OnPostgres()) GTEST_SKIP() << "a SQLite file's modes";
  // Permission bits of the path, or -1 if it cannot be stat'ed.
  auto mode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  struct Case {
    const char* name;
    std::string path;
    // Non-zero means the file is made beforehand with that mode, to check that opening narrows it.
    int widenFirst;  // a file already there with this mode; 0 for none
  } cases[] = {
      {"a new folder and file", dir_ + "/new/deeper/cloud.db", 0},
      {"a file made earlier for everyone to read", dir_ + "/old/cloud.db", 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = fs::path(c.path).parent_path().string();
    // The file is pre-made and widened to 0644 before the storage opens it.
    if (c.widenFirst != 0) {
      fs::create_directories(folder);
      std::ofstream(c.path).close();
      ::chmod(c.path.c_str(), c.widenFirst);
    }
    {
      // Scoped so the storage is closed before the next case opens another file.
      auto storage = OpenSqliteStorage(c.path);
      ASSERT_TRUE(storage.ok()) << storage.error().Message();
      // A write, so the WAL file exists to be checked.
      ASSERT_TRUE((*storage)->PutDoc(1, "branch", "1", R"({"name":"x"})").ok());
      EXPECT_EQ(mode(c.path), 0600);
      // The write-ahead log, which holds the same data, is kept as private as the database.
      EXPECT_EQ(mode(c.path + "-wal"), 0600);
    }
    // Only folders the storage created itself are checked; the pre-made one came from
    // create_directories.
    if (c.widenFirst == 0) {
      EXPECT_EQ(mode(folder), 0700);
      // Both levels created by opening, deeper and its parent new, must be 0700.
      EXPECT_EQ(mode(fs::path(folder).parent_path().string()), 0700);
    }
  }
}

}  // namespace
}  // namespace zentrel::cloudserver
