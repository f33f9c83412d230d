// The request layer: identity headers, what each status does, offline detection and its
// events, the answer size limit, the address rule, the server clock and the deletion watch.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cloud/errors.h"
#include "cloud/cloud.h"
#include "cloud_fixture.h"
#include "support/loopback.h"

namespace zentrel::cloud::testing {
namespace {

using RequestTest = CloudFixture;


// Each case builds a fresh TenantConfig with TenantID 0 and checks the headers that reach the
// responder. The cases show four rules. Branch 0 is sent as "0" through the layer but left out by
// authorizeCloudRequest alone. An empty terminal leaves out X-Terminal-ID. A token of only
// whitespace leaves out Authorization. A padded token is trimmed, so "  abc \t" becomes "Bearer
// abc".
TEST_F(RequestTest, HeaderTable) {
  struct Case {
    const char* name;
    uint64_t branch;
    const char* token;
    const char* terminal;
    bool throughLayer;       // cloudRequestWithConfig rather than authorizeCloudRequest alone
    const char* wantBranch;  // nullptr: header absent
    const char* wantAuth;
    const char* wantTerminal;
  } cases[] = {
      {"layer, branch 0", 0, "tok", "t-1", true, "0", "Bearer tok", "t-1"},
      {"layer, branch 7", 7, "tok", "", true, "7", "Bearer tok", nullptr},
      {"authorize alone, branch 0", 0, "tok", "t-1", false, nullptr, "Bearer tok", "t-1"},
      {"token of spaces", 3, "   ", "t-1", true, "3", nullptr, "t-1"},
      {"token padded", 3, "  abc \t", "t-1", false, "3", "Bearer abc", "t-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    models::TenantConfig cfg;
    cfg.TenantID = 0;
    cfg.BranchID = c.branch;
    cfg.AccessToken = c.token;
    cfg.TerminalID = c.terminal;
    // Clearing before each case is what lets the size check below demand exactly one request from
    // this case alone.
    responder_.Clear();
    if (c.throughLayer) {
      CloudReply r =
          cloud_->requests().cloudRequestWithConfig("GET", "/api/v1/tenant/terminals", nullptr, cfg);
      ASSERT_TRUE(r.ok()) << r.error.Message();
    } else {
      // Bypasses the layer: the URL is built by hand, only authorizeCloudRequest adds headers, and
      // Send delivers it with a five second limit.
      HttpRequest req;
      req.url = responder_.URL() + "/api/v1/tenant/terminals";
      cloud_->requests().authorizeCloudRequest(req, cfg);
      ASSERT_TRUE(Send(req, std::chrono::seconds(5)).ok());
    }
    auto seen = responder_.Requests();
    ASSERT_EQ(seen.size(), 1u);
    const auto& s = seen[0];
    // Client identity and X-Tenant-ID are expected on every path, including the tenant 0 of every
    // case.
    EXPECT_EQ(s.header("X-Client-Kind"), "desktop");
    EXPECT_EQ(s.header("X-Client-Version"), "v1.1.8");
    EXPECT_EQ(s.header("X-Tenant-ID"), "0");
    // X-Tenant-ID must arrive exactly once, not merely with the right value.
    EXPECT_EQ(s.headers.count("X-Tenant-ID"), 1u);
    if (c.throughLayer) {
      // Only the layer is checked for Content-Type, since the hand-built request sets no body
      // type.
      EXPECT_EQ(s.header("Content-Type"), "application/json");
    }
    // A nullptr expectation means the header must be absent altogether, not present and empty.
    auto expect = [&](const char* name, const char* want) {
      if (want == nullptr) {
        EXPECT_FALSE(s.has(name)) << name;
      } else {
        EXPECT_EQ(s.header(name), want) << name;
      }
    };
    expect("X-Branch-ID", c.wantBranch);
    expect("Authorization", c.wantAuth);
    expect("X-Terminal-ID", c.wantTerminal);
  }
}

TEST_F(RequestTest, ValidationCarriesTheRowOrOnlyTheSetupToken) {
  // Onboarding: no row yet, so only the setup token goes with the request.
  cloud_->requests().rememberSetupToken(
      json{{"access_token", "setup-tok"}, {"token_expires_at", "2030-01-01T00:00:00Z"}});
  // With no stored row, the tenant goes in the query string and only the remembered setup token
  // authorizes the request.
  auto req = cloud_->requests().newValidateRequest(42);
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req->url, responder_.URL() + "/api/v1/auth/validate?tenant_id=42");
  EXPECT_EQ(req->Header("Authorization"), "Bearer setup-tok");
  EXPECT_FALSE(req->HasHeader("X-Tenant-ID"));

  // Once tenant 42 has a row, its token, tenant and terminal replace the setup token for that
  // tenant only.
  seed(42, 5, "row-tok", "t-9");
  req = cloud_->requests().newValidateRequest(42);
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req->Header("Authorization"), "Bearer row-tok");
  EXPECT_EQ(req->Header("X-Tenant-ID"), "42");
  EXPECT_EQ(req->Header("X-Terminal-ID"), "t-9");

  // Another tenant than the row's: the setup token again.
  req = cloud_->requests().newValidateRequest(43);
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req->Header("Authorization"), "Bearer setup-tok");

  // Branches during onboarding name their tenant in X-Tenant-ID, with the setup token.
  req = cloud_->requests().newOnboardingRequest("GET", "/api/v1/tenant/branches", 43);
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req->Header("X-Tenant-ID"), "43");
  EXPECT_EQ(req->Header("Authorization"), "Bearer setup-tok");
  EXPECT_FALSE(req->HasHeader("X-Terminal-ID"));
}

TEST_F(RequestTest, StatusTable) {
  // Stored as suspended_reason when a 401 body carries no error text.
  const char* defaultReason =
      "This terminal is no longer registered with the cloud. Set it up again to carry on syncing.";
  struct Case {
    const char* name;
    Responder::Answer answer;
    const char* standingBefore;
    const Error* sentinel;  // expected sentinel, or nullptr
    const char* message;    // expected message when no sentinel; nullptr: success
    const char* standing;   // terminal_status afterwards
    const char* reason;     // suspended_reason afterwards
    const char* event;      // event expected, or nullptr for none
  } cases[] = {
      {"200 brings a deregistered terminal back",
       {200, "{}"},
       "deregistered",
       nullptr,
       nullptr,
       "active",
       "",
       "terminal_status"},
      {"200 leaves a suspended terminal suspended",
       {200, "{}"},
       "suspended",
       nullptr,
       nullptr,
       "suspended",
       "",
       nullptr},
      {"401 with error",
       {401, R"({"error":"removed by the owner"})"},
       "active",
       &errTerminalDeregistered,
       nullptr,
       "deregistered",
       "removed by the owner",
       "terminal_status"},
      {"401 without error",
       {401, "{}"},
       "active",
       &errTerminalDeregistered,
       nullptr,
       "deregistered",
       defaultReason,
       "terminal_status"},
      {"423",
       {423, R"({"error":"terminal suspended","suspended_reason":"stock take"})"},
       "active",
       &errTerminalSuspended,
       nullptr,
       "suspended",
       "stock take",
       "terminal_status"},
      {"426",
       {426, R"({"error":"too old"})"},
       "active",
       &errClientUpdateRequired,
       nullptr,
       "active",
       "",
       "client_update_required"},
      {"500 with JSON error",
       {500, R"({"error":"database on fire"})"},
       "active",
       nullptr,
       "database on fire",
       "active",
       "",
       nullptr},
      {"500 without JSON",
       {500, "<html>oops</html>", "text/html"},
       "active",
       nullptr,
       "cloud server returned status 500",
       "active",
       "",
       nullptr},
      {"404 with empty error",
       {404, R"({"error":""})"},
       "active",
       nullptr,
       "cloud server returned status 404",
       "active",
       "",
       nullptr},
  };
  // One row is shared by all cases; each case rewrites its standing and clears its reason before
  // the request.
  seed(1, 2, "tok", "t-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The lease lives in its own block so it is released before the request below needs the
      // database.
      auto lease = cell_->Current()->Acquire();
      ASSERT_TRUE((*lease)
                      ->Run("UPDATE tenant_configs SET terminal_status = ?, suspended_reason = ''",
                            {db::V(std::string(c.standingBefore))})
                      .ok());
    }
    {
      // Events from the previous case are dropped under the fixture's lock so each case counts
      // only its own.
      std::lock_guard lock(eventsMu_);
      events_.clear();
    }
    responder_.Script({c.answer});
    CloudReply r =
        cloud_->requests().cloudRequestWithConfig("GET", "/api/v1/tenant/terminals", nullptr, config());
    // The HTTP status is kept in the reply even when the request ends in an error.
    EXPECT_EQ(r.status, c.answer.status);
    // Sentinels are matched with Is, so a wrapped error still passes. Plain failures must match
    // the message exactly. For example, a 500 with an HTML body, or a 404 whose error is "", falls
    // back to "cloud server returned status N".
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(r.error.Is(*c.sentinel)) << r.error.Message();
    } else if (c.message != nullptr) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error.Message(), c.message);
    } else {
      EXPECT_TRUE(r.ok()) << r.error.Message();
    }
    // Read back from the stored row. A 200 revives only a deregistered terminal, and a 426 leaves
    // the standing active while still emitting client_update_required.
    EXPECT_EQ(config().TerminalStatus, c.standing);
    EXPECT_EQ(config().SuspendedReason, c.reason);
    auto ev = events();
    if (c.event == nullptr) {
      EXPECT_TRUE(ev.empty()) << ev.front().first;
    } else {
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(ev[0].first, c.event);
    }
  }
}

// A second deregistering request must not emit a second event, so listeners hear of the change
// once.
TEST_F(RequestTest, RepeatedDeregistrationEmitsOnce) {
  seed(1, 2, "tok", "t-1");
  responder_.Script({{401, R"({"error":"gone"})"}});
  (void)cloud_->requests().cloudRequestWithConfig("GET", "/api/v1/tenant/terminals", nullptr, config());
  (void)cloud_->requests().cloudRequestWithConfig("GET", "/api/v1/tenant/terminals", nullptr, config());
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  // The event payload carries the new standing and the reason taken from the 401 body.
  EXPECT_EQ(ev[0].second, (json{{"status", "deregistered"}, {"reason", "gone"}}));
}

TEST_F(RequestTest, ConnectivityFlipsOnlyOnChange) {
  auto cfg = seed(1, 2, "tok", "t-1");
  // Before any request the terminal counts as offline with no recorded success.
  json status = cloud_->requests().GetConnectivityStatus();
  EXPECT_EQ(status["online"], false);
  EXPECT_EQ(status["last_success"], "");

  // A failure before any success: already offline, so no event.
  baseURL_ = "http://127.0.0.1:" + std::to_string(::zentrel::testing::ClosedLoopbackPort());
  // A refused connection before any success yields errCloudOffline and records last_error. No flip
  // is emitted, since the state was already offline.
  CloudReply r = cloud_->requests().cloudRequestWithConfig("GET", "/api/v1/x", nullptr, cfg);
  EXPECT_TRUE(r.error.Is(errCloudOffline));
  EXPECT_TRUE(IsOfflineError(r.error));
  EXPECT_TRUE(flips().empty());
  EXPECT_NE(cloud_->requests().GetConnectivityStatus()["last_error"], "");

  // Two successes and then two failures give just one flip each way, so flips only record changes.
  baseURL_ = responder_.URL();
  (void)cloud_->requests().cloudRequestWithConfig("GET", "/api/v1/x", nullptr, cfg);
  (void)cloud_->requests().cloudRequestWithConfig("GET", "/api/v1/x", nullptr, cfg);
  baseURL_ = "http://127.0.0.1:" + std::to_string(::zentrel::testing::ClosedLoopbackPort());
  (void)cloud_->requests().cloudRequestWithConfig("GET", "/api/v1/x", nullptr, cfg);
  (void)cloud_->requests().cloudRequestWithConfig("GET", "/api/v1/x", nullptr, cfg);
  EXPECT_EQ(flips(), (std::vector<bool>{true, false}));
  // Even a refusal is an answer: the cloud is reachable.
  baseURL_ = responder_.URL();
  // A 500 still proves the server answered, so it flips back online, clears last_error and sets
  // last_success.
  responder_.Script({{500, "{}"}});
  (void)cloud_->requests().cloudRequestWithConfig("GET", "/api/v1/x", nullptr, cfg);
  EXPECT_EQ(flips(), (std::vector<bool>{true, false, true}));
  status = cloud_->requests().GetConnectivityStatus();
  EXPECT_EQ(status["online"], true);
  EXPECT_EQ(status["last_error"], "");
  EXPECT_NE(status["last_success"], "");
}

// An error counts as offline through the errCloudOffline sentinel, even when wrapped, through
// wrapping errNetwork, or from its text alone, as in the timeout and dial cases. A status error
// and an empty Error do not count.
TEST_F(RequestTest, OfflineErrorsAreRecognised) {
  struct Case {
    Error error;
    bool offline;
  } cases[] = {
      {errCloudOffline, true},
      {Wrapf(errCloudOffline, "could not list terminals"), true},
      {Error::Wrap("GET x: refused", errNetwork), true},
      {Error("upstream Timeout while saving"), true},
      {Error("dial tcp 10.0.0.1:443"), true},
      {Error("cloud server returned status 500"), false},
      {Error(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOfflineError(c.error), c.offline) << c.error.Message();
}

TEST_F(RequestTest, LongAnswersAreNotReadWhole) {
  auto cfg = seed(1, 2, "tok", "t-1");
  // The body is one byte over kMaxResponseBody, so reading must stop and fail rather than return
  // it.
  responder_.Script({{200, std::string(kMaxResponseBody + 1, 'x'), "text/plain"}});
  CloudReply r = cloud_->requests().cloudRequestWithConfig("GET", "/api/v1/x", nullptr, cfg);
  ASSERT_FALSE(r.ok());
  // The reply still reports the 200 that arrived even though the body was refused.
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.error.Message().find("longer than"), std::string::npos);
}

TEST_F(RequestTest, PlainHttpOnlyForThisComputer) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8787", true},     {"http://localhost:1", true},
      {"http://[::1]:80/x", true},         {"https://cloud.example.com", true},
      {"http://cloud.example.com", false}, {"http://127.0.0.1.evil.com", false},
      {"http://10.0.0.5:8787", false},     {"ftp://127.0.0.1", false},
      {"http://user@192.168.1.2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(checkCloudURL(c.url).ok(), c.allowed) << c.url;

  auto cfg = seed(1, 2, "tok", "t-1");
  baseURL_ = "http://cloud.example.com";
  CloudReply r = cloud_->requests().cloudRequestWithConfig("GET", "/api/v1/x", nullptr, cfg);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(IsOfflineError(r.error));
  EXPECT_NE(r.error.Message().find("https://"), std::string::npos);
  EXPECT_TRUE(flips().empty());
}

TEST_F(RequestTest, ServerClock) {
  // clockOffsetFrom returns server minus local in whole milliseconds, dropping the fraction toward
  // zero both ways. Plus or minus 1.9999 s gives 1999 and -1999, not 2000.
  const Time local(1796000000, 0, 0);
  EXPECT_EQ(
      Requests::clockOffsetFrom(local.Add(std::chrono::nanoseconds(1999900000)).JsonText(), local),
      1999);
  EXPECT_EQ(
      Requests::clockOffsetFrom(local.Add(std::chrono::nanoseconds(-1999900000)).JsonText(), local),
      -1999);
  // Surrounding spaces are trimmed and the +01:00 zone is honoured, so a time 3 s ahead reads as
  // 3000.
  EXPECT_EQ(Requests::clockOffsetFrom(
                "  " + local.Add(std::chrono::seconds(3)).InOffset(3600).JsonText() + " ", local),
            3000);
  // Empty or unparsable text gives no value rather than an offset of zero.
  EXPECT_FALSE(Requests::clockOffsetFrom("", local));
  EXPECT_FALSE(Requests::clockOffsetFrom("yesterday", local));

  // With no row there is nowhere to keep an offset, so serverNow is the local clock.
  EXPECT_EQ(cloud_->requests().serverNow(), clock_.Now());  // no row: the local clock
  seed(1, 2, "tok");
  // A server time 2.5 s ahead is stored as 2500 ms on the row and added by serverNow from then on.
  cloud_->requests().noteServerClock(clock_.Now().Add(std::chrono::milliseconds(2500)).JsonText());
  EXPECT_EQ(config().ServerClockOffsetMs, 2500);
  EXPECT_EQ(cloud_->requests().serverNow(), clock_.Now().Add(std::chrono::milliseconds(2500)));
}

TEST_F(RequestTest, DeletionWatchWithInjectedClock) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  struct Step {
    // The fixture's clock is moved by hand, so the ten-minute spans cost no waiting.
    std::chrono::nanoseconds after;  // clock moves by this before the signal
    bool ordinaryAnswer;             // a 200 instead of a deletion signal
    bool confirmed;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"two signals ten minutes apart", {{seconds(0), false, false}, {minutes(10), false, false}}},
      {"third signal after ten minutes",
       {{seconds(0), false, false}, {minutes(5), false, false}, {minutes(5), false, true}}},
      {"three within a minute, fourth at ten",
       {{seconds(0), false, false},
        {seconds(20), false, false},
        {seconds(20), false, false},
        {seconds(560), false, true}}},
      {"a 200 between signals clears the count",
       {{seconds(0), false, false},
        {minutes(6), false, false},
        {seconds(1), true, false},
        {minutes(6), false, false},
        {seconds(1), false, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty watch so signals from earlier cases do not count toward its
    // confirmation.
    cloud_->requests().resetTenantDeletionWatch();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      clock_.Advance(c.steps[i].after);
      if (c.steps[i].ordinaryAnswer) {
        HttpResponse ok;
        ok.status = 200;
        // An ordinary answer is not a deletion and resets the count. In the last case, the two
        // signals after it, at 12 min and 12 min plus 1 s, do not confirm.
        EXPECT_FALSE(cloud_->requests().observeTenantExistence(7, ok));
        continue;
      }
      bool confirmed = cloud_->requests().recordTenantDeletionSignal(7);
      // The cases confirm only on a third or later signal at least ten minutes after the first.
      // Signals at 0 and 10 min are too few, 0, 5 and 10 min confirm, and 0, 20 and 40 s must wait
      // for 600 s.
      EXPECT_EQ(confirmed, c.steps[i].confirmed) << "step " << i;
      // After a confirmation later signals return false until reset, so the reset keeps the watch
      // ready for the next case.
      if (confirmed) cloud_->requests().resetTenantDeletionWatch();
    }
  }
}

TEST_F(RequestTest, DeletionIsConfirmedOnceWhileRetiring) {
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(cloud_->requests().recordTenantDeletionSignal(7));
  // Eleven minutes puts the third signal past the ten-minute span from the first two.
  clock_.Advance(std::chrono::minutes(11));
  EXPECT_TRUE(cloud_->requests().recordTenantDeletionSignal(7));
  // The worker, the set-up check and the socket may each bring a signal now: only the
  // first starts the retirement.
  EXPECT_FALSE(cloud_->requests().recordTenantDeletionSignal(7));
  EXPECT_FALSE(cloud_->requests().recordTenantDeletionSignal(7));
}

// Only a 404 whose JSON has code TENANT_DELETED counts as deleted. Another code, the same word as
// plain text, or a 410 does not.
TEST_F(RequestTest, DeletedResponsesAreRecognised) {
  struct Case {
    long status;
    const char* body;
    bool deleted;
  } cases[] = {
      {404, R"({"code":"TENANT_DELETED","error":"gone"})", true},
      {404, R"({"code":"NOT_FOUND"})", false},
      {404, "TENANT_DELETED", false},
      {410, R"({"code":"TENANT_DELETED"})", false},
  };
  for (const auto& c : cases) {
    HttpResponse r;
    r.status = c.status;
    r.body = c.body;
    EXPECT_EQ(Requests::isTenantDeletedResponse(r), c.deleted) << c.body;
  }
}

}  // namespace
}  // namespace zentrel::cloud::testing
