// Onboarding against zentrel-cloud over loopback: the failure texts, signing in to the same
// or another tenant, binding, the setup status when the cloud is silent, the VAT rate and
// business types; and the whole set-up of two terminals through the App's operations.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/registry.h"
#include "app/session.h"
#include "cloud_fixture.h"
#include "db/record_json.h"
#include "models/catalogue.h"
#include "models/sales.h"
#include "models/staff.h"
#include "server_fixture.h"
#include "services/staff_service.h"
#include "support/loopback.h"

namespace zentrel::cloud::testing {
namespace {

namespace fs = std::filesystem;

// The verification and reset codes zentrel-cloud has issued for an address.
json codesFor(const std::string& url, const std::string& email) {
  // Reads the test endpoint of the local cloud. It gives an empty object when there is no 200
  // answer.
  httplib::Client c(url);
  auto res = c.Get("/__test/verification-code?email=" + email);
  return res && res->status == 200 ? json::parse(res->body) : json::object();
}

// Makes zentrel-cloud give its next answer on a path from the test's script.
void force(const std::string& url, const std::string& method, const std::string& path, int status,
           const std::string& body) {
  httplib::Client c(url);
  json in = {{"method", method}, {"path", path}, {"status", status}, {"body", body}};
  // The forced answer is used for the next request on that method and path only, so each forced
  // case is set up again right before its call.
  auto res = c.Post("/__test/force", in.dump(), "application/json");
  // A failed `ASSERT` here returns from `force` only; the calling test carries on.
  ASSERT_TRUE(res && res->status == 200);
}

// A loopback port that takes connections and never answers.
class SilentPort {
 public:
  SilentPort() {
    // The socket is bound with port 0 (`a{}` zeroes `sin_port`), so the kernel picks a free port,
    // and `getsockname` reads back which one.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // The port comes back in network byte order and is converted for use in `URL()`.
    port_ = ntohs(a.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};


// The fixture's Cloud is pointed at `local_`, a cloud running in the test process. Tests that need
// other dependencies rebuild `cloud_` themselves.
class OnboardingTest : public CloudFixture {
 protected:
  void SetUp() override {
    // The base `SetUp` runs first, so whatever it prepares exists before `makeCloud` builds the
    // Cloud.
    CloudFixture::SetUp();
    ASSERT_TRUE(local_.ok());
    makeCloud(local_.URL());
  }

  // Writes a sale straight into the current database, to stand for local work when checking
  // whether a sign-in keeps or clears it.
  void addSale(const std::string& id) {
    auto lease = cell_->Current()->Acquire();
    models::Sale sale;
    sale.ID = id;
    sale.TotalAmount = 12.5;
    sale.Status = "Completed";
    sale.CreatedAt = clock_.Now();
    ASSERT_TRUE(db::Create(**lease, sale).ok());
  }

  // Built from the base fixture's `dir_`, which already exists because base members are
  // constructed first.
  LocalCloud local_{dir_.path() + "/cloud.db"};
};

TEST_F(OnboardingTest, FailureTextsFollowTheCloudsRefusals) {
  // Registers the address that the "address taken" case and the sign-ins below use.
  ASSERT_TRUE(cloud_->onboarding().SignUpTenant("Shop", "taken@shop.test", "long enough", "", "", "").ok());
  // Saved because `makeCloud` is called again later and the local cloud's URL is still needed.
  const std::string url = local_.URL();

  // The cloud's own "error" text, whenever it gives one.
  struct Refusal {
    const char* name;
    std::function<Error()> call;
    const char* message;
  } refusals[] = {
      {"trap field",
       [&] {
         // The last sign-up argument is left non-empty here; that alone gets the sign-up refused.
         return cloud_->onboarding().SignUpTenant("S", "b@shop.test", "long enough", "", "", "bot").error();
       },
       "sign-up refused"},
      {"short password",
       [&] { return cloud_->onboarding().SignUpTenant("S", "b@shop.test", "short", "", "", "").error(); },
       "the password must have at least 8 characters"},
      {"address taken",
       [&] {
         // The same address with spaces around it still counts as taken, so the address is trimmed
         // before it is compared.
         return cloud_->onboarding().SignUpTenant("S", " taken@shop.test ", "long enough", "", "", "").error();
       },
       "an account with this e-mail address already exists"},
      {"wrong password", [&] { return cloud_->onboarding().SignInTenant("taken@shop.test", "nope").error(); },
       "wrong e-mail address or password"},
      {"wrong code", [&] { return cloud_->onboarding().VerifyEmailCode("taken@shop.test", "000000x").error(); },
       "the verification code is not right"},
      {"wrong reset code",
       [&] { return cloud_->onboarding().ResetPasswordRemote("taken@shop.test", "x", "new password").error(); },
       "the reset code is not right"},
      {"branch without a name",
       [&] { return cloud_->onboarding().CreateTenantBranchRemote(0, "  ", false).error(); },
       "the branch name is required"},
  };
  // Each case must show the cloud's text exactly as the message.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.call().Message(), r.message);
  }
  // Without a token of its own, a fresh terminal is refused by the cloud.
  makeCloud(url);
  // A Cloud rebuilt from scratch holds no token, so a tenant call is refused with this text.
  EXPECT_EQ(cloud_->onboarding().GetTenantBranchesRemote(1).error().Message(), "sign in to the cloud first");

  // Refusals without an "error" text, answers that are not JSON, and no cloud at all.
  ASSERT_TRUE(cloud_->onboarding().SignInTenant("taken@shop.test", "long enough").ok());
  // Each case is run with a 503 answer of "{}", which has no error text and gives a generic
  // message with the status. It is then run with a 200 answer of "<html>", which gives a message
  // starting with a parse-error prefix, unless `notJson` is null.
  struct Forced {
    const char* method;
    const char* path;
    std::function<Error()> call;
    const char* refused;  // with "{}" and status 503
    const char* notJson;  // prefix with "<html>" and status 200; nullptr: not parsed
  } forced[] = {
      {"POST", "/api/v1/auth/check-email",
       [&] { return cloud_->onboarding().CheckEmailAvailability("a@b.c").error(); }, "server error (HTTP 503)",
       "invalid server response: "},
      {"POST", "/api/v1/auth/signup",
       [&] { return cloud_->onboarding().SignUpTenant("S", "n@shop.test", "long enough", "", "", "").error(); },
       "failed to sign up (HTTP 503)", "failed to parse response: "},
      {"POST", "/api/v1/auth/signin",
       [&] { return cloud_->onboarding().SignInTenant("taken@shop.test", "long enough").error(); },
       "sign in failed (HTTP 503)", "invalid server response: "},
      {"POST", "/api/v1/auth/verify-email",
       [&] { return cloud_->onboarding().VerifyEmailCode("taken@shop.test", "1").error(); },
       "verification failed (HTTP 503)", "invalid server response: "},
      {"POST", "/api/v1/auth/resend-verification",
       [&] { return cloud_->onboarding().ResendEmailVerification("x@shop.test").error(); },
       "failed to resend verification (HTTP 503)", nullptr},
      {"POST", "/api/v1/auth/forgot-password",
       [&] { return cloud_->onboarding().ForgotPasswordRemote("x@shop.test").error(); },
       "failed to request password reset (HTTP 503)", nullptr},
      {"POST", "/api/v1/auth/reset-password",
       [&] { return cloud_->onboarding().ResetPasswordRemote("x@shop.test", "1", "p").error(); },
       "failed to reset password (HTTP 503)", nullptr},
      {"GET", "/api/v1/tenant/branches", [&] { return cloud_->onboarding().GetTenantBranchesRemote(0).error(); },
       "failed to fetch branches (HTTP 503)", "failed to parse branches: "},
      {"POST", "/api/v1/tenant/branches",
       [&] { return cloud_->onboarding().CreateTenantBranchRemote(0, "B", false).error(); },
       "failed to create branch (HTTP 503)", "failed to parse created branch: "},
  };
  for (const auto& f : forced) {
    SCOPED_TRACE(f.path);
    force(url, f.method, f.path, 503, "{}");
    EXPECT_EQ(f.call().Message(), f.refused);
    if (f.notJson != nullptr) {
      force(url, f.method, f.path, 200, "<html>");
      // `rfind(prefix, 0) == 0` checks that the message starts with the prefix.
      EXPECT_EQ(f.call().Message().rfind(f.notJson, 0), 0u) << f.call().Message();
    }
  }
  // A loopback URL where the connection fails, so there is no cloud at all.
  const std::string dead = ::zentrel::testing::ClosedLoopbackURL();
  makeCloud(dead);
  // This call's message says "could not connect", while every other call checked below says
  // "unreachable".
  EXPECT_EQ(cloud_->onboarding().CheckEmailAvailability("a@b.c").error().Message().rfind(
                "could not connect to cloud server (" + dead + "): ", 0),
            0u);
  for (const Error& e :
       {cloud_->onboarding().SignUpTenant("S", "e@f.g", "long enough", "", "", "").error(),
        cloud_->onboarding().SignInTenant("e@f.g", "p").error(), cloud_->onboarding().VerifyEmailCode("e", "1").error(),
        cloud_->onboarding().ResendEmailVerification("e").error(), cloud_->onboarding().ForgotPasswordRemote("e").error(),
        cloud_->onboarding().ResetPasswordRemote("e", "1", "p").error(),
        cloud_->onboarding().GetTenantBranchesRemote(1).error(),
        cloud_->onboarding().CreateTenantBranchRemote(1, "B", false).error()}) {
    EXPECT_EQ(e.Message().rfind("cloud server unreachable (" + dead + "): ", 0), 0u) << e.Message();
  }
}

TEST_F(OnboardingTest, SignInKeepsTheSameTenantsDataAndClearsAnothers) {
  // Two tenants are signed up so that the sign-ins below can switch from one to the other.
  auto a = cloud_->onboarding().SignUpTenant("Shop A", "a@shop.test", "long enough", "", "", "");
  ASSERT_TRUE(a.ok()) << a.error().Message();
  // The sign-up's answer must not include the access token.
  EXPECT_FALSE(a->contains("access_token")) << "the token stays in the back end";
  const uint64_t tenantA = (*a)["tenant_id"];
  ASSERT_TRUE(cloud_->onboarding().SignUpTenant("Shop B", "b@shop.test", "long enough", "", "", "").ok());

  ASSERT_TRUE(cloud_->onboarding().SignInTenant("a@shop.test", "long enough").ok());
  // Binds the terminal to tenant A's branch 1, then adds local data to it.
  ASSERT_TRUE(cloud_->onboarding().SaveSetupConfig(tenantA, 1, "Main", "", "Shop A", "", "").ok());
  addSale("kept");
  // Signing in again to the same tenant, with spaces around the address, keeps local data.
  auto again = cloud_->onboarding().SignInTenant(" a@shop.test ", "long enough");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->contains("access_token"));
  EXPECT_EQ(scalar("SELECT count(*) FROM sales"), 1) << "same tenant: local data kept";
  EXPECT_EQ(config().TenantID, tenantA);

  // Another tenant: unsynced work that cannot be archived stops the sign-in, and the old
  // tenant's row keeps its own token.
  const std::string tokenA = config().AccessToken;
  {
    // A plain file at the archive folder's path keeps the unsynced work from being archived.
    const std::string folder = dir_.path() + "/archive";
    std::ofstream(folder) << "x";  // a file where the archive folder must go
  }
  auto blocked = cloud_->onboarding().SignInTenant("b@shop.test", "long enough");
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.error().Message().find("could not be archived"), std::string::npos)
      << blocked.error().Message();
  // The blocked sign-in changed nothing: the sale, the tenant and tenant A's token all stay.
  EXPECT_EQ(scalar("SELECT count(*) FROM sales"), 1);
  EXPECT_EQ(config().TenantID, tenantA);
  EXPECT_EQ(config().AccessToken, tokenA);

  // With the file gone, archiving can go ahead, and signing in to the other tenant clears local
  // data and the tenant row.
  fs::remove(dir_.path() + "/archive");
  auto b = cloud_->onboarding().SignInTenant("b@shop.test", "long enough");
  ASSERT_TRUE(b.ok()) << b.error().Message();
  EXPECT_EQ(scalar("SELECT count(*) FROM sales"), 0) << "another tenant: local data cleared";
  EXPECT_EQ(scalar("SELECT count(*) FROM tenant_configs"), 0);
}

TEST_F(OnboardingTest, BindingFollowsTheBranchUnderTheTerminalsOwnIdentity) {
  // Holds tenant, branch and terminal for each call to the `followBranch` hook.
  std::vector<std::tuple<uint64_t, uint64_t, std::string>> followed;
  auto up = cloud_->onboarding().SignUpTenant("Shop", "bind@shop.test", "long enough", "", "", "");
  ASSERT_TRUE(up.ok());
  const uint64_t tenant = (*up)["tenant_id"];
  // The name " Ikeja " is stored as "Ikeja", as checked below.
  auto first = cloud_->onboarding().CreateTenantBranchRemote(tenant, " Ikeja ", false);
  auto second = cloud_->onboarding().CreateTenantBranchRemote(tenant, "Yaba", true);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->Name, "Ikeja");

  // The fixture's Cloud is rebuilt with a hook that records what follows the branch.
  {
    // The URL is copied into the lambda, so `baseURL` keeps working after this block ends.
    std::string url = local_.URL();
    CloudDeps deps;
    deps.db = cell_;
    deps.baseURL = [url] { return url; };
    deps.appVersion = "v1.1.8";
    // Replaces the shared cell's database with a freshly reset one, so everyone using `cell_` sees
    // the reset database.
    deps.resetTerminalData = [this]() -> Status {
      ASSIGN_OR_RETURN(db::DbPtr fresh, store::ResetLocalDB(dbPath_, cell_->Current()));
      cell_->Replace(fresh);
      return Ok();
    };
    deps.followBranch = [&followed](uint64_t t, uint64_t b, const std::string& terminal) {
      followed.emplace_back(t, b, terminal);
    };
    // The old `cloud_` is replaced, so only this Cloud, with its hooks, is used below.
    cloud_ = std::make_unique<Cloud>(std::move(deps));
  }
  ASSERT_TRUE(cloud_->onboarding().SignInTenant("bind@shop.test", "long enough").ok());
  ASSERT_TRUE(
      cloud_->onboarding().SaveSetupConfig(tenant, first->ID, "Ikeja", "REF", "Shop", "", " Services ").ok());
  models::TenantConfig cfg = config();
  // Saving the setup leaves the terminal inactive.
  EXPECT_FALSE(cfg.IsActive);
  EXPECT_EQ(cfg.BusinessType, "services");
  EXPECT_FALSE(cfg.AccessToken.empty()) << "the setup token is copied into the row";
  // One hook call per binding, carrying the terminal's own identifier.
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_EQ(std::get<1>(followed[0]), first->ID);
  EXPECT_FALSE(std::get<2>(followed[0]).empty()) << "the terminal's real identifier";
  EXPECT_EQ(std::get<2>(followed[0]), cfg.TerminalID);

  // Rebinding calls the hook a second time with the same terminal identifier and moves the tenant
  // row to the second branch.
  ASSERT_TRUE(cloud_->onboarding().RebindTerminalBranch(second->ID, "Yaba").ok());
  ASSERT_EQ(followed.size(), 2u);
  EXPECT_EQ(std::get<1>(followed[1]), second->ID);
  EXPECT_EQ(std::get<2>(followed[1]), cfg.TerminalID);
  EXPECT_EQ(config().BranchID, second->ID);

  // Branch list: stored from the cloud; from the local rows when the cloud is away.
  auto branches = cloud_->onboarding().GetBranches();
  ASSERT_TRUE(branches.ok());
  EXPECT_EQ(branches->size(), 2u);
  EXPECT_EQ(scalar("SELECT count(*) FROM branches"), 2);

  // Business types and the VAT rate's bounds.
  for (auto [given, stored] : std::vector<std::pair<std::string, std::string>>{
           {" Food_Hospitality ", "food_hospitality"}, {"garage", "retail"}, {"", "retail"}}) {
    EXPECT_EQ(Onboarding::normaliseBusinessType(given), stored) << given;
  }
  // The rate is clamped to 0..100: 120 is stored as 100, and -5 below as 0.
  ASSERT_TRUE(cloud_->onboarding().UpdateTenantVatRate(120).ok());
  EXPECT_EQ(config().VatRate, 100);
  auto profile = cloud_->onboarding().GetTenantProfile();
  ASSERT_TRUE(profile.ok()) << profile.error().Message();
  EXPECT_EQ((*profile)["vat_rate"], 100) << "published to the cloud";
  ASSERT_TRUE(cloud_->onboarding().UpdateTenantVatRate(-5).ok());
  EXPECT_EQ(config().VatRate, 0);
  ASSERT_TRUE(
      cloud_->onboarding().UpdateTenantProfile(R"({"name":"New Name","business_type":"SERVICES"})").ok());
  EXPECT_EQ(config().CompanyName, "New Name");
  EXPECT_EQ((*cloud_->onboarding().GetTenantProfile())["name"], "New Name");
}

TEST_F(OnboardingTest, ReplacedTokensAreKeptThroughSetUp) {
  auto up = cloud_->onboarding().SignUpTenant("Shop", "rotate@shop.test", "long enough", "", "", "");
  ASSERT_TRUE(up.ok()) << up.error().Message();
  const uint64_t tenant = (*up)["tenant_id"];
  auto branch = cloud_->onboarding().CreateTenantBranchRemote(tenant, "Ikeja", false);
  ASSERT_TRUE(branch.ok()) << branch.error().Message();
  // The token set up here is remembered, to show that it is replaced.
  ASSERT_TRUE(cloud_->onboarding().SaveSetupConfig(tenant, branch->ID, "Ikeja", "", "Shop", "", "").ok());
  const std::string first = config().AccessToken;

  // The setup status validates: the cloud replaces the token and the terminal keeps the
  // new one; the first no longer works.
  EXPECT_EQ(cloud_->onboarding().CheckSetupStatus()["is_setup"], true);
  EXPECT_NE(config().AccessToken, first);
  EXPECT_EQ(local_.Call("GET", "/api/v1/tenant/branches", first)->status, 401);

  // Registering binds the token to this terminal; validating again replaces it again.
  ASSERT_TRUE(cloud_->terminal().RegisterTerminalWithCloud().ok());
  EXPECT_EQ(cloud_->onboarding().CheckSetupStatus()["is_setup"], true);
  // Binding again to the same tenant copies the setup token into the row: the current one.
  ASSERT_TRUE(cloud_->onboarding().SaveSetupConfig(tenant, branch->ID, "Ikeja", "", "Shop", "", "").ok());
  auto listed = cloud_->terminal().ListTerminals(0);
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  // One terminal, this one, online and active.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_FALSE((*listed)[0].value("offline", false));
  EXPECT_EQ(config().TerminalStatus, "active");
}

// A terminal set up moments ago, before its first sync cycle registered it, is in its own
// list of terminals.
TEST_F(OnboardingTest, AFreshTerminalIsInItsOwnList) {
  auto up = cloud_->onboarding().SignUpTenant("Shop", "fresh@shop.test", "long enough", "", "", "");
  ASSERT_TRUE(up.ok()) << up.error().Message();
  const uint64_t tenant = (*up)["tenant_id"];
  auto branch = cloud_->onboarding().CreateTenantBranchRemote(tenant, "Ikeja", false);
  ASSERT_TRUE(branch.ok()) << branch.error().Message();
  // No sync cycle has run between set-up and the listing.
  ASSERT_TRUE(cloud_->onboarding().SaveSetupConfig(tenant, branch->ID, "Ikeja", "", "Shop", "", "").ok());
  auto listed = cloud_->terminal().ListTerminals(0);
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  ASSERT_EQ(listed->size(), 1u);
  // The only terminal listed is marked as this terminal itself.
  EXPECT_EQ((*listed)[0]["is_self"], true);
  EXPECT_FALSE((*listed)[0].value("offline", false));
}

TEST_F(OnboardingTest, SetupStatusAnswersWhenTheCloudIsSilent) {
  // With no tenant row, the status has only `is_setup` false.
  EXPECT_EQ(cloud_->onboarding().CheckSetupStatus(), json({{"is_setup", false}}));
  // Seeds a tenant row; the expected status below reads tenant 3 and branch 7 from it.
  seed(3, 7, "tok");
  SilentPort silent;
  // Background work (the branch-name fill-in) runs on threads of its own, as in the App.
  std::vector<std::thread> background;
  {
    const std::string url = silent.URL();
    CloudDeps deps;
    deps.db = cell_;
    deps.baseURL = [url] { return url; };
    deps.appVersion = "v1.1.8";
    // Connectivity changes are recorded under a mutex, since they may be reported from background
    // threads.
    deps.onConnectivityChange = [this](bool online, const std::string&) {
      std::lock_guard lock(eventsMu_);
      flips_.push_back(online);
    };
    // Each piece of background work starts at once on its own thread, which the test joins later.
    deps.spawn = [&background](const std::string&, std::function<void()> work) {
      background.emplace_back(std::move(work));
    };
    cloud_ = std::make_unique<Cloud>(std::move(deps));
  }
  // The validation is bounded by the setup-status limit (about two seconds), so this returns
  // instead of waiting on the cloud; the silence changes neither the answer nor the
  // connectivity state.
  const auto started = std::chrono::steady_clock::now();
  // The call returns within the setup-status limit, even though the silent port never answers.
  json status = cloud_->onboarding().CheckSetupStatus();
  // The time taken goes into the test report as a property; it is not asserted.
  RecordProperty("check_setup_status_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count()));
  EXPECT_EQ(status["is_setup"], true);
  EXPECT_EQ(status["tenant_id"], 3);
  // With no branch name stored, the status shows the branch by number.
  EXPECT_EQ(status["branch_name"], "Branch #7");
  EXPECT_EQ(background.size(), 1u) << "the branch name is fetched in the background";
  // Every thread must be joined before it is destroyed, and the work has to finish before the
  // connectivity flips are checked.
  for (auto& t : background) t.join();
  EXPECT_TRUE(flips().empty());
}

// ---- The whole set-up through the App, as the front end drives it ----

class TwoTerminalsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(local_.ok()); }
  // Each App's tasks are shut down before the Apps are destroyed. The environment variable is
  // removed so later tests do not inherit it.
  void TearDown() override {
    for (auto& a : apps_) a->tasks().Shutdown();
    apps_.clear();
    ::unsetenv("CLOUD_SERVER_URL");
  }

  // A terminal with a database of its own.
  App& terminal(const std::string& name) {
    ::setenv("CLOUD_SERVER_URL", local_.URL().c_str(), 1);
    // The options set no cloud URL; the environment variable set just before names the local
    // cloud.
    AppOptions options;
    options.dbPath = dir_.file(name + ".db");
    // `apps_` and `ops_` grow together, so terminal index 0 is the first App created and 1 the
    // second.
    apps_.push_back(std::make_unique<App>(std::move(options)));
    apps_.back()->ensureDBConnected();
    ops_.push_back(std::make_unique<OperationRegistry>());
    apps_.back()->RegisterOperations(*ops_.back());
    return *apps_.back();
  }

  json call(size_t terminal, const std::string& op, const json& args,
            const SessionPtr& session = nullptr) {
    // Calls made without a session use one shared anonymous session.
    CallOutcome out = ops_[terminal]->Call(op, args, session ? session : anonymous_);
    EXPECT_EQ(out.kind, CallOutcome::Kind::kOk) << op << ": " << out.error;
    // An empty result gives null. Parsing is done without exceptions, so text that is not JSON
    // gives a discarded value and not a throw.
    return out.result.empty() ? json() : json::parse(out.result, nullptr, false);
  }

  uint64_t adminID(size_t terminal) {
    // Finds the administrator's ID among the sign-in profiles, or gives 0 if there is none.
    for (const auto& p : call(terminal, "GetSignInProfiles", json::array())) {
      if (p["username"] == "Admin") return p["id"];
    }
    return 0;
  }

  template <typename T>
  std::vector<T> rows(App& app, const std::string& where = "1 = 1") {
    auto lease = app.currentDB()->Acquire();
    auto all = db::Query<T>(**lease).Where(where).Order("id").All();
    return all.ok() ? *all : std::vector<T>{};
  }

  TempDir dir_;
  LocalCloud local_{dir_.path() + "/cloud.db"};
  std::vector<std::unique_ptr<App>> apps_;
  std::vector<std::unique_ptr<OperationRegistry>> ops_;
  // Never signed in, so calls through it only pass where no sign-in is needed.
  SessionPtr anonymous_ = std::make_shared<Session>();
};

TEST_F(TwoTerminalsTest, SecondTerminalSeesWhatTheFirstSetUp) {
  const std::string email = "owner@corner.test";
  App& first = terminal("first");
  EXPECT_EQ(call(0, "CheckSetupStatus", json::array()), json({{"is_setup", false}}));
  EXPECT_EQ(call(0, "CheckEmailAvailability", json::array({email}))["available"], true);
  // Signs up the tenant with the "retail" business type; the account's password is used again by
  // the second terminal.
  json signedUp = call(0, "SignUpTenant",
                       json::array({"Corner Shop", email, "correct horse", "", "retail", ""}));
  EXPECT_FALSE(signedUp.contains("access_token")) << signedUp;
  const uint64_t tenant = signedUp["tenant_id"];
  // Reads the verification code from the local cloud's test endpoint, since no e-mail is sent.
  const std::string code = codesFor(local_.URL(), email)["code"];
  EXPECT_EQ(call(0, "VerifyEmailCode", json::array({email, code}))["verified"], true);
  json branch = call(0, "CreateTenantBranchRemote", json::array({tenant, "Ikeja", false}));
  const uint64_t branchID = branch["id"];
  EXPECT_EQ(call(0, "GetTenantBranchesRemote", json::array({tenant})).size(), 1u);
  // Set-up order: bind to the branch, download its config, create the administrator with PIN 4321,
  // then mark the terminal active.
  call(0, "SaveSetupConfig",
       json::array({tenant, branchID, "Ikeja", "", "Corner Shop", "", "retail"}));
  call(0, "DownloadBranchConfig", json::array({tenant, branchID}));
  call(0, "AutoCreateAdmin", json::array({"4321"}));
  call(0, "MarkSetupActive", json::array());
  json status = call(0, "CheckSetupStatus", json::array());
  EXPECT_EQ(status["is_active"], true);
  EXPECT_EQ(status["branch_name"], "Ikeja");

  // Once the terminal is active, the steps that clear or re-bind it need a manager.
  for (const auto& [op, args] : std::vector<std::pair<const char*, json>>{
           {"SignUpTenant", json::array({"X", "x@corner.test", "long enough", "", "", ""})},
           {"SignInTenant", json::array({email, "correct horse"})},
           {"SaveSetupConfig", json::array({tenant + 1, branchID, "B", "", "X", "", ""})}}) {
    // Once the terminal is active, these are refused for an anonymous session, with this text.
    CallOutcome refused = ops_[0]->Call(op, args, anonymous_);
    EXPECT_EQ(refused.kind, CallOutcome::Kind::kFailed) << op;
    EXPECT_EQ(refused.error, "please sign in first") << op;
  }
  for (const char* op : {"CreateBranchRemote", "RebindTerminalBranch", "UpdateTenantVatRate"}) {
    const Access* access = ops_[0]->AccessFor(op);
    ASSERT_NE(access, nullptr) << op;
    EXPECT_EQ(access->permission, "settings:write") << op;
  }
  // The refused calls left the terminal bound to the same tenant.
  EXPECT_EQ(call(0, "CheckSetupStatus", json::array())["tenant_id"], tenant);

  SessionPtr owner = std::make_shared<Session>();
  call(0, "Login", json::array({adminID(0), "4321"}), owner);
  // Creates a role with only `pos:read` and a user with it, in this branch; the second terminal
  // must receive both.
  json role = call(0, "CreateRole", json::array({"Door", json::array({"pos:read"})}), owner);
  call(0, "CreateUser", json::array({"ada", "1111", role["id"], branchID}), owner);
  {
    auto lease = first.currentDB()->Acquire();
    models::Product tee;
    tee.Name = "Tee";
    tee.Category = "Clothing";
    tee.BasePrice = 25;
    ASSERT_TRUE(db::Create(**lease, tee).ok());
    models::ProductVariant large;
    large.ProductID = tee.ID;
    large.Name = "Large";
    large.SKU = "TEE-L";
    large.Price = 25;
    large.Quantity = 6;
    ASSERT_TRUE(db::Create(**lease, large).ok());
  }
  call(0, "UploadLocalProductsToCloud", json::array(), owner);
  // The uploads run in the background, so the queue is checked only after the task pool is idle.
  first.tasks().WaitIdle();  // the role and staff uploads run in the background
  EXPECT_EQ(first.cloud().queue().GetPendingSyncChanges().size(), 0u) << "nothing was left queued";

  // The second terminal signs in to the same tenant and picks the same branch.
  App& second = terminal("second");
  EXPECT_EQ(call(1, "CheckSetupStatus", json::array()), json({{"is_setup", false}}));
  json signedIn = call(1, "SignInTenant", json::array({email, "correct horse"}));
  EXPECT_FALSE(signedIn.contains("access_token")) << signedIn;
  EXPECT_EQ(signedIn["tenant_id"], tenant);
  json branches = call(1, "GetTenantBranchesRemote", json::array({tenant}));
  ASSERT_EQ(branches.size(), 1u);
  // The second terminal binds to the branch the cloud lists, and leaves the business type empty.
  call(1, "SaveSetupConfig",
       json::array({tenant, branches[0]["id"], branches[0]["name"], "", "Corner Shop", "", ""}));
  call(1, "DownloadBranchConfig", json::array({tenant, branches[0]["id"]}));
  call(1, "MarkSetupActive", json::array());

  auto door = rows<models::Role>(second, "name = 'Door'");
  ASSERT_EQ(door.size(), 1u);
  EXPECT_EQ(door[0].Permissions, std::vector<std::string>{"pos:read"});
  EXPECT_EQ(rows<models::Role>(second, "name = 'Super Admin'").size(), 1u);
  // The roles the shop started with came down too, as the first terminal made them.
  const auto secondRoles = rows<models::Role>(second);
  // Each starter role must arrive with the same permissions the first terminal created it with.
  for (const auto& [name, permissions] : services::StarterRoles()) {
    auto starter = std::find_if(secondRoles.begin(), secondRoles.end(),
                                [&](const models::Role& r) { return r.Name == name; });
    ASSERT_NE(starter, secondRoles.end()) << name;
    EXPECT_EQ(starter->Permissions, permissions) << name;
  }
  auto ada = rows<models::User>(second, "username = 'ada'");
  ASSERT_EQ(ada.size(), 1u);
  // The user's role is found by name, because the role's ID on this terminal can differ.
  EXPECT_EQ(ada[0].RoleID, door[0].ID) << "the role is matched by name";
  auto products = rows<models::Product>(second);
  ASSERT_EQ(products.size(), 1u);
  EXPECT_EQ(products[0].Name, "Tee");
  auto variants = rows<models::ProductVariant>(second);
  ASSERT_EQ(variants.size(), 1u);
  EXPECT_EQ(variants[0].SKU, "TEE-L");
  EXPECT_EQ(variants[0].Quantity, 6) << "the branch's stock";
  // The administrator's PIN reached the second terminal as its hash.
  SessionPtr there = std::make_shared<Session>();
  // The same PIN signs in on the second terminal.
  call(1, "Login", json::array({adminID(1), "4321"}), there);
  EXPECT_TRUE(there->SignedIn());
  // The tenant config given out through the operations does not include the access token.
  EXPECT_EQ(call(1, "GetTenantConfig", json::array()).dump().find("access_token"),
            std::string::npos);
}

}  // namespace
}  // namespace zentrel::cloud::testing
