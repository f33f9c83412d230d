// The cloud operations as the page reaches them through the App: who may call them, and a
// cloud that never answers while the till keeps working.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/app.h"
#include "app/session.h"
#include "app/registry.h"
#include "cloud/executor.h"
#include "cloud_fixture.h"
#include "db/mapper.h"
#include "models/staff.h"

namespace zentrel::cloud::testing {
namespace {

// A loopback port that takes connections and never says a word.
class SilentCloud {
 public:
  SilentCloud() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentCloud() { Close(); }
  // Waits for the next connection and keeps it open.
  void Accept() { accepted_.push_back(::accept(fd_, nullptr, nullptr)); }
  // Hangs up on everyone, so the waiting calls end now rather than at their limit.
  void Close() {
    for (int c : accepted_) {
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
    accepted_.clear();
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
    }
    fd_ = -1;
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

class AppCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("CLOUD_SERVER_URL", silent_.URL().c_str(), 1);
    AppOptions options;
    options.dbPath = dir_.file("branch.db");
    app_ = std::make_unique<App>(std::move(options));
    app_->ensureDBConnected();
    ASSERT_TRUE(app_->currentDB());
    app_->RegisterOperations(ops_);
    auto lease = app_->currentDB()->Acquire();
    models::TenantConfig cfg;
    cfg.TenantID = 3;
    cfg.BranchID = 1;
    cfg.AccessToken = "secret-tok";
    ASSERT_TRUE(db::Create(**lease, cfg).ok());
    // Management operations need a signed-in user: the shop's owner.
    models::Role role;
    role.Name = "Store Admin";
    role.GrantsEverything = true;
    ASSERT_TRUE(db::Create(**lease, role).ok());
    models::User owner;
    owner.Username = "owner";
    owner.RoleID = role.ID;
    owner.PIN = "1234";
    ASSERT_TRUE(db::Create(**lease, owner).ok());
    owner_ = std::make_shared<Session>();
    CallOutcome in = ops_.Call("Login", nlohmann::json{owner.ID, "1234"}, owner_);
    ASSERT_EQ(in.kind, CallOutcome::Kind::kOk) << in.error;
  }
  void TearDown() override {
    silent_.Close();
    app_.reset();
    ::unsetenv("CLOUD_SERVER_URL");
  }

  TempDir dir_;
  SilentCloud silent_;
  std::unique_ptr<App> app_;
  OperationRegistry ops_;
  SessionPtr owner_;
};

TEST_F(AppCloudTest, AccessIsDeclaredAndNoRoleNameIsTaken) {
  struct Case {
    const char* op;
    Access::Kind kind;
    const char* permission;
  } cases[] = {
      {"IsCloudOnline", Access::Kind::kOpen, ""},
      {"GetConnectivityStatus", Access::Kind::kOpen, ""},
      {"GetTerminalIdentity", Access::Kind::kOpen, ""},
      {"RefreshTerminalStatus", Access::Kind::kOpen, ""},
      {"GetPendingSyncChanges", Access::Kind::kSignedIn, ""},
      {"GetAbandonedSyncChanges", Access::Kind::kSignedIn, ""},
      {"DismissAbandonedSyncChange", Access::Kind::kPermission, "settings:write"},
      {"ListTerminals", Access::Kind::kPermission, "teams:read"},
      {"SetTerminalStatus", Access::Kind::kPermission, "teams:write"},
      {"RemoveTerminal", Access::Kind::kPermission, "teams:write"},
      {"RenameTerminal", Access::Kind::kPermission, "teams:write"},
  };
  for (const auto& c : cases) {
    const Access* a = ops_.AccessFor(c.op);
    ASSERT_NE(a, nullptr) << c.op;
    EXPECT_EQ(a->kind, c.kind) << c.op;
    EXPECT_EQ(a->permission, c.permission) << c.op;
  }
  // The first argument is the terminal, not a role name; a blank password stops the call
  // before it reaches the cloud.
  CallOutcome out = ops_.Call("RemoveTerminal", json::array({"Admin", ""}), owner_);
  EXPECT_EQ(out.kind, CallOutcome::Kind::kFailed);
  EXPECT_EQ(out.error, "enter the account password to remove a terminal");
}

TEST_F(AppCloudTest, TheTokenNeverReachesThePage) {
  for (const char* op : {"GetTenantConfig", "GetTerminalIdentity", "GetConnectivityStatus"}) {
    CallOutcome out = ops_.Call(op, json::array(), owner_);
    ASSERT_EQ(out.kind, CallOutcome::Kind::kOk) << op;
    EXPECT_EQ(out.result.find("secret-tok"), std::string::npos) << op << ": " << out.result;
    EXPECT_EQ(out.result.find("access_token"), std::string::npos) << op;
  }
}

TEST_F(AppCloudTest, ASilentCloudDoesNotHoldUpTheTill) {
  std::atomic<int> finished{0};
  std::vector<std::thread> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.emplace_back([&] {
      ops_.Call("ListTerminals", json::array({0}), owner_);
      ++finished;
    });
  }
  // Both cloud threads are now inside a request the cloud will not answer.
  silent_.Accept();
  silent_.Accept();
  for (int i = 0; i < 2; ++i) {
    waiting.emplace_back([&] {
      ops_.Call("RefreshTerminalStatus", json::array(), owner_);
      ++finished;
    });
  }
  while (app_->cloudCalls().InFlight() < 4) std::this_thread::yield();

  // The till's own operations answer while the cloud calls wait.
  EXPECT_EQ(ops_.Call("GetTenantConfig", json::array(), owner_).kind, CallOutcome::Kind::kOk);
  EXPECT_EQ(ops_.Call("GetConnectivityStatus", json::array(), owner_).kind, CallOutcome::Kind::kOk);
  EXPECT_EQ(ops_.Call("GetTerminalIdentity", json::array(), owner_).kind, CallOutcome::Kind::kOk);
  EXPECT_EQ(ops_.Call("GetPendingSyncChanges", json::array(), owner_).kind, CallOutcome::Kind::kOk);
  // One more cloud call is turned away at once instead of taking a page thread.
  CallOutcome busy = ops_.Call("ListTerminals", json::array({0}), owner_);
  EXPECT_EQ(busy.kind, CallOutcome::Kind::kFailed);
  EXPECT_EQ(busy.error, errCloudBusy.Message());
  json fallback = json::parse(ops_.Call("RefreshTerminalStatus", json::array(), owner_).result);
  EXPECT_EQ(fallback["online"], false);
  EXPECT_EQ(finished.load(), 0);

  silent_.Close();
  for (auto& t : waiting) t.join();
  EXPECT_EQ(finished.load(), 4);
}

}  // namespace
}  // namespace zentrel::cloud::testing
