// The terminal's identity, registration and standing, and terminal management, against
// zentrel-cloud.
#include "cloud/errors.h"
#include "cloud_fixture.h"
#include "server_fixture.h"

namespace zentrel::cloud::testing {
namespace {

// Fixture that starts a local cloud, signs up an owner and signs in a second time for the till's
// own token. It then points the base fixture at that cloud and seeds a tenant config for branch 1
// with the till token.
class TerminalTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    ASSERT_TRUE(cloudServer_.ok());
    owner_ = cloudServer_.SignUp("owner@example.com", "correct horse");
    ASSERT_NE(owner_.tenantID, 0u);
    // The till signs in on its own: its token becomes the till's when it registers, and the
    // owner's stays free to act from elsewhere.
    till_ = cloudServer_.SignIn("owner@example.com", "correct horse");
    ASSERT_FALSE(till_.empty());
    baseURL_ = cloudServer_.URL();
    // Seeds the configuration that ensureTerminalIdentity and the cloud calls read their tenant,
    // branch and token from.
    seed(owner_.tenantID, 1, till_);
  }

  // Built after the base fixture's members, so dir_ already exists when the cloud database path is
  // formed.
  LocalCloud cloudServer_{dir_.path() + "/cloud.db"};
  LocalCloud::Account owner_;
  std::string till_;
};

// The terminal ID is created on first use and returned unchanged afterwards. A reset clears the
// configuration, and re-seeding brings back the same ID and name.
TEST_F(TerminalTest, IdentityIsMadeOnceAndSurvivesAReset) {
  auto first = cloud_->terminal().ensureTerminalIdentity();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  // 36 characters is the length of a hyphenated UUID in text form.
  EXPECT_EQ(first->TerminalID.size(), 36u);
  // Comparing with a lowercased copy of itself shows the ID holds no upper-case letters.
  EXPECT_EQ(first->TerminalID, [&] {
    std::string s = first->TerminalID;
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }());
  EXPECT_EQ(first->TerminalName, "till-1");  // the host name without ".local"
  // A second call reuses the stored identity rather than making a new one.
  EXPECT_EQ(cloud_->terminal().ensureTerminalIdentity()->TerminalID, first->TerminalID);

  ASSERT_TRUE(cloud_->retirement().resetTerminalDataSafely("test", owner_.tenantID).ok());
  // Once the reset has run, no tenant config remains, so identity cannot be ensured until the seed
  // below.
  EXPECT_FALSE(cloud_->terminal().ensureTerminalIdentity().ok());  // not configured after the reset
  EXPECT_EQ(cloud_->terminal().GetTerminalIdentity(), (json{{"terminal_id", ""}, {"configured", false}}));
  seed(owner_.tenantID, 1, till_);
  auto again = cloud_->terminal().ensureTerminalIdentity();
  ASSERT_TRUE(again.ok());
  // The same ID comes back after the reset, so the identity is kept apart from the data the reset
  // removes.
  EXPECT_EQ(again->TerminalID, first->TerminalID);
  EXPECT_EQ(again->TerminalName, first->TerminalName);
}

// defaultTerminalLabel drops a ".local" suffix from the host name. A missing host, a blank one, or
// one that is only ".local" falls back to "POS Terminal".
TEST_F(TerminalTest, DeviceLabel) {
  struct Case {
    std::optional<std::string> host;
    const char* label;
  } cases[] = {{"till-1.local", "till-1"},
               {"back-office", "back-office"},
               {std::nullopt, "POS Terminal"},
               {"   ", "POS Terminal"},
               {".local", "POS Terminal"}};
  for (const auto& c : cases) {
    CloudDeps deps;
    // The lambda captures the case by reference; that is fine because each Cloud is used and
    // discarded inside the same iteration.
    deps.hostName = [&] { return c.host; };
    EXPECT_EQ(Cloud(deps).terminal().defaultTerminalLabel(), c.label);
  }
}

TEST_F(TerminalTest, RegistrationAndASuspensionSeenThroughToReinstatement) {
  ASSERT_TRUE(cloud_->terminal().RegisterTerminalWithCloud().ok());
  const std::string me = config().TerminalID;
  EXPECT_TRUE(events().empty());  // same status: nothing to tell the page

  // The owner suspends this till from elsewhere.
  auto res = cloudServer_.Call(
      "POST", "/api/v1/tenant/terminals/" + me + "/status", owner_.token,
      {{"status", "suspended"}, {"reason", "stock take"}, {"account_password", "correct horse"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;

  // Its next ordinary call is answered 423; the standing follows.
  auto listed = cloud_->terminal().ListTerminals(0);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["offline"], true);
  EXPECT_EQ(config().TerminalStatus, "suspended");
  EXPECT_EQ(config().SuspendedReason, "stock take");
  EXPECT_TRUE(cloud_->terminal().IsTerminalSuspended());
  // The suspension reason is also what the connectivity status gives for blocked sync.
  EXPECT_EQ(cloud_->requests().GetConnectivityStatus()["sync_blocked_reason"], "stock take");

  // Registration still answers, with the standing.
  ASSERT_TRUE(cloud_->terminal().RegisterTerminalWithCloud().ok());

  // Reinstated: the suspended terminal's status call is answered 200 and it comes back.
  res = cloudServer_.Call("POST", "/api/v1/tenant/terminals/" + me + "/status", owner_.token,
                          {{"status", "active"}, {"account_password", "correct horse"}});
  ASSERT_EQ(res->status, 200) << res->body;
  // The refresh picks up the reinstatement, stores "active" and pushes a terminal_status event to
  // the page, and sync is no longer blocked.
  json status = cloud_->terminal().RefreshTerminalStatus();
  EXPECT_EQ(status["status"], "active");
  EXPECT_EQ(status["online"], true);
  EXPECT_EQ(config().TerminalStatus, "active");
  EXPECT_EQ(events().back(),
            (std::pair<std::string, json>{"terminal_status", {{"status", "active"}}}));
  EXPECT_FALSE(cloud_->requests().GetConnectivityStatus()["sync_blocked"].get<bool>());
}

// Terminal management checks its own arguments before sending anything. The cloud then checks the
// account password: a wrong one fails without touching this till's standing, and a correct one
// renames, suspends and removes.
TEST_F(TerminalTest, ManagementNeedsTheAccountPasswordAndChecksIt) {
  ASSERT_TRUE(cloud_->terminal().RegisterTerminalWithCloud().ok());
  const std::string me = config().TerminalID;
  // A second till of the same tenant.
  const std::string twoToken = cloudServer_.SignIn("owner@example.com", "correct horse");
  auto other = cloudServer_.Call(
      "POST", "/api/v1/tenant/terminals/register", twoToken,
      {{"id", "11111111-2222-3333-4444-555555555555"}, {"name", "Till 2"}, {"branch_id", 1}});
  // The second till is registered straight against the cloud with a fixed ID, so the cases below
  // can address it.
  ASSERT_EQ(other->status, 200);
  const std::string two = "11111111-2222-3333-4444-555555555555";
  responder_.Clear();

  // The cases run in order and share state. "rename itself" sets the name checked after the loop,
  // and "remove" comes last because the other cases act on till two.
  struct Case {
    const char* name;
    std::function<Status()> call;
    // The expected error text, compared in full.
    const char* message;  // nullptr: success
  } cases[] = {
      {"blank password refused before any request",
       [&] { return cloud_->terminal().RenameTerminal(two, "Front", "  "); },
       "enter the account password to rename a terminal"},
      {"bad status",
       [&] { return cloud_->terminal().SetTerminalStatus(two, "paused", "", "", "correct horse"); },
       "status must be 'active' or 'suspended'"},
      {"no id", [&] { return cloud_->terminal().SetTerminalStatus(" ", "active", "", "", "correct horse"); },
       "terminal id is required"},
      {"removing itself", [&] { return cloud_->terminal().RemoveTerminal(me, "correct horse"); },
       "this is the terminal you are using — sign it out instead"},
      {"wrong password", [&] { return cloud_->terminal().RenameTerminal(two, "Front", "wrong"); },
       "the account password is not right"},
      {"rename", [&] { return cloud_->terminal().RenameTerminal(two, "Front", "correct horse"); }, nullptr},
      {"suspend with padded status",
       [&] { return cloud_->terminal().SetTerminalStatus(two, " Suspended ", "audit", "", "correct horse"); },
       nullptr},
      {"rename itself", [&] { return cloud_->terminal().RenameTerminal(me, "Main till", "correct horse"); },
       nullptr},
      {"remove", [&] { return cloud_->terminal().RemoveTerminal(two, "correct horse"); }, nullptr},
  };
  // SCOPED_TRACE tags any failure with the case name. A case expected to fail stops the test at
  // ASSERT_FALSE if it succeeds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = c.call();
    if (c.message == nullptr) {
      EXPECT_TRUE(s.ok()) << s.error().Message();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().Message(), c.message);
    }
  }
  // Left by the "rename itself" case.
  EXPECT_EQ(config().TerminalName, "Main till");
  EXPECT_EQ(config().TerminalStatus, "active");  // a 403 is not a deregistration
  auto listed = cloud_->terminal().ListTerminals(0);
  ASSERT_TRUE(listed.ok());
  // Till two was removed by the last case, so only this till is listed, flagged as itself.
  ASSERT_EQ(listed->size(), 1u);  // the removed till is gone
  EXPECT_EQ((*listed)[0]["id"], me);
  EXPECT_EQ((*listed)[0]["is_self"], true);
  EXPECT_EQ((*listed)[0]["name"], "Main till");

  // The removed till is answered 401 from now on.
  auto gone = cloudServer_.Call("GET", "/api/v1/tenant/terminals", twoToken, nullptr, two);
  // Asked with till two's token and ID after its removal.
  EXPECT_EQ(gone->status, 401);
}

// validateTenant replaces the stored access token. A request built from the config as it was
// before must still succeed, without being taken as a deregistration.
TEST_F(TerminalTest, ARequestThatLeftWithAReplacedTokenGoesAgainWithTheNewOne) {
  ASSERT_TRUE(cloud_->terminal().RegisterTerminalWithCloud().ok());
  // A copy, so it keeps the old token after config() changes.
  const models::TenantConfig before = config();  // what a request in flight was built from
  auto validated = cloud_->requests().validateTenant(owner_.tenantID);
  ASSERT_TRUE(validated.ok());
  ASSERT_EQ(validated->status, 200);
  // The stored token differs from the copy, so the request below really starts with the replaced
  // token.
  ASSERT_NE(config().AccessToken, before.AccessToken) << "the replacement is kept";

  CloudReply reply =
      cloud_->requests().cloudRequestWithConfig("GET", "/api/v1/tenant/terminals", nullptr, before);
  EXPECT_TRUE(reply.ok()) << reply.error.Message();
  // The till's standing is untouched by the token swap.
  EXPECT_EQ(config().TerminalStatus, "active");
  EXPECT_TRUE(events().empty()) << "no deregistration to tell the page about";
  // The replaced token itself is refused.
  auto stale = cloudServer_.Call("GET", "/api/v1/tenant/terminals", before.AccessToken, nullptr,
                                 before.TerminalID);
  // The cloud no longer accepts the old token, so the request above could only have succeeded on
  // the new one.
  EXPECT_EQ(stale->status, 401);
}

// After the owner deletes this till on the cloud, registering again yields
// errTerminalDeregistered, stores "deregistered" and blocks sync.
TEST_F(TerminalTest, RemovedTerminalIsDeregistered) {
  ASSERT_TRUE(cloud_->terminal().RegisterTerminalWithCloud().ok());
  const std::string me = config().TerminalID;
  auto res = cloudServer_.Call("DELETE", "/api/v1/tenant/terminals/" + me, owner_.token,
                               {{"account_password", "correct horse"}});
  ASSERT_EQ(res->status, 200);
  Status s = cloud_->terminal().RegisterTerminalWithCloud();
  EXPECT_TRUE(s.error().Is(errTerminalDeregistered));
  EXPECT_EQ(config().TerminalStatus, "deregistered");
  EXPECT_TRUE(cloud_->requests().GetConnectivityStatus()["sync_blocked"].get<bool>());
}

// With the cloud out of reach, status changes and removal fail with offline messages. The listing
// and status fall back to this till's stored identity and standing.
TEST_F(TerminalTest, OfflineManagementMessages) {
  auto cfg = cloud_->terminal().ensureTerminalIdentity();
  ASSERT_TRUE(cfg.ok());
  // Points the fixture's base URL at a loopback port where nothing is expected to listen, so the
  // calls below cannot reach the cloud.
  baseURL_ = "http://127.0.0.1:1";
  EXPECT_EQ(cloud_->terminal().SetTerminalStatus("x", "active", "", "", "pw").error().Message(),
            "cannot change terminal status while offline — this is a cloud-enforced lock");
  EXPECT_EQ(cloud_->terminal().RemoveTerminal("x", "pw").error().Message(),
            "cannot remove a terminal while offline");
  auto listed = cloud_->terminal().ListTerminals(3);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["is_self"], true);
  EXPECT_EQ((*listed)[0]["offline"], true);
  EXPECT_EQ((*listed)[0]["id"], cfg->TerminalID);
  // Offline, the refresh reports the stored "active" status with online false.
  json status = cloud_->terminal().RefreshTerminalStatus();
  EXPECT_EQ(status["online"], false);
  EXPECT_EQ(status["status"], "active");
}

}  // namespace
}  // namespace zentrel::cloud::testing
