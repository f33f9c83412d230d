// The headless bridge over real HTTP on loopback.
#include "shell/bridge/bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/binding.h"
#include "db/mapper.h"
#include "models/config.h"
#include "models/staff.h"
#include "services/staff_service.h"
#include "db/sqlite.h"

namespace zentrel::bridge {
namespace {

// The fixture registers three test operations, starts a headless bridge on a loopback port and
// points an HTTP client at that port. Each test gets a fresh registry, bridge and client.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Echo returns its one string argument, named "s", unchanged.
    Bind(registry_, "Echo", access::Open(), Params("s"), [](std::string s) { return s; });
    // A plain Error is expected to come back as 422 with code "failed" and the message as given.
    Bind(registry_, "Fail", access::Open(),
         []() -> Status { return Error("cannot complete a sale with no items"); });
    // Wrapping db::errNotFound is expected to give code "not_found", with the wrapper's text
    // joined to the inner message by ": ".
    Bind(registry_, "Gone", access::Open(),
         []() -> Status { return Wrapf(db::errNotFound, "could not load the sale"); });
    bridge_ = std::make_unique<HeadlessBridge>(registry_, BridgeOptions{});
    // Port and Token are read after Start, so the test stops here if the bridge did not start.
    ASSERT_TRUE(bridge_->Start().ok());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", bridge_->Port());
  }
  void TearDown() override { bridge_->Stop(); }

  // Every call needs the bridge's token. This builds the bearer header that carries it.
  httplib::Headers bearer() const { return {{"Authorization", "Bearer " + bridge_->Token()}}; }

  OperationRegistry registry_;
  std::unique_ptr<HeadlessBridge> bridge_;
  std::unique_ptr<httplib::Client> client_;
};

// Each case gives a path, a JSON body, the expected status and the exact expected body. A null
// expected body means only the status is checked, as for a number passed where Echo wants a
// string.
TEST_F(BridgeTest, OperationsAnswerWithTheirStatus) {
  struct {
    const char* path;
    const char* body;
    int status;
    const char* want;
  } cases[] = {
      {"/rpc/Echo", "[\"hi\"]", 200, "\"hi\""},
      {"/rpc/Fail", "[]", 422,
       "{\"code\":\"failed\",\"error\":\"cannot complete a sale with no items\"}"},
      {"/rpc/Gone", "[]", 422,
       "{\"code\":\"not_found\",\"error\":\"could not load the sale: record not found\"}"},
      {"/rpc/Nope", "[]", 404, "{\"code\":\"unknown_operation\",\"error\":\"unknown operation Nope\"}"},
      {"/rpc/Echo", "not json", 400,
       "{\"code\":\"bad_arguments\",\"error\":\"invalid arguments for Echo: arguments must be a "
       "JSON array\"}"},
      {"/rpc/Echo", "[42]", 400, nullptr},
  };
  for (const auto& c : cases) {
    // Every case sends the bearer token, so the statuses come from the operation itself and not
    // from the token check.
    auto res = client_->Post(c.path, bearer(), c.body, "application/json");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path << " " << c.body;
    if (c.want) {
      EXPECT_EQ(res->body, c.want) << c.path << " " << c.body;
    }
  }
}

// A large reply is requested with every common encoding offered, and must still come back with no
// Content-Encoding.
TEST_F(BridgeTest, RepliesAreNeverCompressed) {
  // Compression on loopback only costs time (Brotli of a large catalogue took minutes).
  std::string big = "[\"" + std::string(200000, 'x') + "\"]";
  httplib::Headers headers = bearer();
  headers.emplace("Accept-Encoding", "gzip, deflate, br, zstd");
  auto res = client_->Post("/rpc/Echo", headers, big, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  // Echo returns the string as a JSON string, which is the request without the array's two
  // brackets, so the reply is two bytes shorter.
  EXPECT_EQ(res->body.size(), big.size() - 2);
  // The static front end is served with the same rule.
  res = client_->Get("/index.html", headers);
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
}

// The body limit is 16 MiB. The first body is 16 MiB minus 8 x's plus four bytes of brackets and
// quotes, 4 bytes under, and is accepted. The second is 12 bytes over and must get 413.
TEST_F(BridgeTest, BodiesOverSixteenMebibytesAreRefusedUnread) {
  const std::string justUnder = "[\"" + std::string((size_t{16} << 20) - 8, 'x') + "\"]";
  auto res = client_->Post("/rpc/Echo", bearer(), justUnder, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const std::string over = "[\"" + std::string((size_t{16} << 20) + 8, 'x') + "\"]";
  res = client_->Post("/rpc/Echo", bearer(), over, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
}

TEST_F(BridgeTest, TokenIsNeededAndKeptInACookie) {
  // With no token at all, both the RPC call and the front-end page must answer 401, as must a
  // wrong token in the query.
  auto res = client_->Post("/rpc/Echo", "[\"x\"]", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  res = client_->Get("/index.html");
  EXPECT_EQ(res->status, 401) << "the front end needs the token too";
  res = client_->Get("/?token=wrong");
  EXPECT_EQ(res->status, 401);

  // The right token in the query is answered with a redirect to "/" and a cookie, so the token
  // does not stay in the address.
  res = client_->Get(("/?token=" + bridge_->Token()).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  std::string cookie = res->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  // The name=value pair is the text before the first ';', which is what a browser would send back
  // as the Cookie header.
  std::string pair = cookie.substr(0, cookie.find(';'));
  res = client_->Post("/rpc/Echo", {{"Cookie", pair}}, "[\"x\"]", "application/json");
  EXPECT_EQ(res->status, 200);
  res = client_->Get("/", {{"Cookie", pair}});
  EXPECT_EQ(res->status, 200);
  // The cookie alone is enough for both the RPC call and the page, with no bearer header.
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");

  // A page of another site, or a rebound host name, gets nothing even with the cookie.
  res = client_->Post("/rpc/Echo", {{"Cookie", pair}, {"Origin", "http://evil.example"}}, "[\"x\"]",
                      "application/json");
  // An Origin naming another site is refused with 403 even though the cookie is valid.
  EXPECT_EQ(res->status, 403);
  res = client_->Post("/rpc/Echo", {{"Cookie", pair}, {"Host", "evil.example"}}, "[\"x\"]",
                      "application/json");
  // A Host header other than the loopback address is refused the same way.
  EXPECT_EQ(res->status, 403);
}

// Each client has its own session: signing in on one leaves every other signed out.
TEST_F(BridgeTest, ClientsDoNotShareASession) {
  // Login signs in the session of whichever client calls it. WhoAmI needs a signed-in session and
  // returns its user ID.
  Bind(registry_, "Login", access::Open(), Params("user"), [](uint64_t user) { CurrentSession()->SignIn(user); });
  Bind(registry_, "WhoAmI", access::SignedIn(), [] { return CurrentUserID(); });

  // The cookies a browser keeps after opening the token link.
  auto browser = [this] {
    auto res = client_->Get(("/?token=" + bridge_->Token()).c_str());
    EXPECT_EQ(res->status, 303);
    std::string cookies;
    // The token link may set more than one cookie, so every Set-Cookie's name=value pair is joined
    // with "; " into one Cookie header.
    for (size_t i = 0; i < res->get_header_value_count("Set-Cookie"); ++i) {
      std::string c = res->get_header_value("Set-Cookie", i);
      cookies += (cookies.empty() ? "" : "; ") + c.substr(0, c.find(';'));
    }
    return httplib::Headers{{"Cookie", cookies}};
  };
  auto post = [this](const httplib::Headers& h, const char* op, const char* body) {
    auto res = client_->Post((std::string("/rpc/") + op).c_str(), h, body, "application/json");
    EXPECT_TRUE(res);
    return res;
  };
  const std::string signInFirst = R"({"code":"sign_in_required","error":"please sign in first"})";

  // Each call to browser opens the token link afresh, so a and b carry cookies of their own.
  httplib::Headers a = browser(), b = browser();
  EXPECT_EQ(post(a, "WhoAmI", "[]")->body, signInFirst);
  EXPECT_EQ(post(a, "Login", "[7]")->status, 200);
  EXPECT_EQ(post(a, "WhoAmI", "[]")->body, "7");
  auto other = post(b, "WhoAmI", "[]");
  // A signed-out call to an operation that needs sign-in gets 403 with code "sign_in_required".
  EXPECT_EQ(other->status, 403);
  EXPECT_EQ(other->body, signInFirst);

  // A client without a session cookie gets one with the call that signs it in.
  auto signedIn = post(bearer(), "Login", "[8]");
  // The Login reply itself carries the new session cookie for a client that had none.
  std::string cookie = signedIn->get_header_value("Set-Cookie");
  ASSERT_NE(cookie.find("HttpOnly"), std::string::npos);
  // A bearer-only call without that cookie is a new client and is not signed in.
  EXPECT_EQ(post(bearer(), "WhoAmI", "[]")->status, 403);
  httplib::Headers eight = bearer();
  eight.emplace("Cookie", cookie.substr(0, cookie.find(';')));
  EXPECT_EQ(post(eight, "WhoAmI", "[]")->body, "8");
  // Signing in user 8 on another client has left a's session as user 7.
  EXPECT_EQ(post(a, "WhoAmI", "[]")->body, "7");

  // A client ID the bridge did not issue names no session.
  httplib::Headers forged = bearer();
  // The cookie name carries the bridge's port. The value was never issued by the bridge, so it
  // must not reach any session.
  forged.emplace("Cookie", "zentrel_client_" + std::to_string(bridge_->Port()) + "=made-up");
  EXPECT_EQ(post(forged, "WhoAmI", "[]")->status, 403);
}

TEST_F(BridgeTest, EventsStreamToSubscribers) {
  std::string received;
  std::mutex mu;
  std::condition_variable cv;
  // The reader streams /events. Its callback returns false once the expected data line is in,
  // which ends the request and lets the join below return.
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", bridge_->Port());
    c.set_read_timeout(10, 0);
    c.Get("/events", bearer(), [&](const char* data, size_t n) {
      std::lock_guard lock(mu);
      received.append(data, n);
      cv.notify_all();
      return received.find("data: [{\"id\":1}]") == std::string::npos;
    });
  });
  {
    std::unique_lock lock(mu);
    // This waits for the stream's first bytes, so the Emit below runs only after the stream is
    // open.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !received.empty(); }));
  }
  auto ctx = std::make_shared<events::ShellContext>();
  // Both the frontend and events slots of the context point at the bridge's runtime, so Emit goes
  // to its subscribers.
  ctx->frontend = ctx->events = bridge_->Runtime();
  events::Emit(ctx, events::Event::kTerminalStatus, {nlohmann::json{{"id", 1}}});
  reader.join();
  // The stream uses the event-stream framing: an "event:" line, a "data:" line with the JSON
  // array, then a blank line.
  EXPECT_NE(received.find("event: terminal_status\ndata: [{\"id\":1}]\n\n"), std::string::npos)
      << received;
}

// Stop while a call is in flight and an event stream is open: Stop (from two threads at
// once) and Wait return only after the call has finished and the stream is closed, so the
// caller may destroy what the handlers use.
TEST(BridgeShutdownTest, StopWaitsForHandlersAndStreams) {
  OperationRegistry registry;
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false, finished = false;
  // Slow marks that it has started, blocks until release is set, then marks finished. This gives
  // the test a handler that is known to be in flight.
  Bind(registry, "Slow", access::Open(), [&] {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    finished = true;
  });
  HeadlessBridge bridge(registry, BridgeOptions{});
  ASSERT_TRUE(bridge.Start().ok());
  const httplib::Headers auth{{"Authorization", "Bearer " + bridge.Token()}};

  std::atomic<bool> streamOpen{false};
  std::thread stream([&] {
    httplib::Client c("127.0.0.1", bridge.Port());
    // The callback always returns true, so the stream stays open until the bridge closes it.
    c.Get("/events", auth, [&](const char*, size_t) {
      streamOpen = true;
      return true;
    });
  });
  std::thread call([&] {
    httplib::Client c("127.0.0.1", bridge.Port());
    // The long read timeout keeps the client waiting across the handler's deliberate block.
    c.set_read_timeout(30, 0);
    c.Post("/rpc/Slow", auth, "[]", "application/json");
  });
  {
    std::unique_lock lock(mu);
    // Stop is only started after the handler is inside Slow and the stream has delivered data.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  while (!streamOpen) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::atomic<int> returned{0};
  // Two Stops and one Wait run at once. None of the three may return before the handler is
  // released.
  std::thread stopper1([&] {
    bridge.Stop();
    ++returned;
  });
  std::thread stopper2([&] {
    bridge.Stop();
    ++returned;
  });
  std::thread waiter([&] {
    bridge.Wait();
    ++returned;
  });
  // The 200 ms pause gives any early return a chance to show up in the counter.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(returned.load(), 0) << "nothing may return while a handler still runs";
  {
    std::lock_guard lock(mu);
    // Releasing the handler under the mutex, then notifying, lets Slow finish and the three
    // waiting calls return.
    release = true;
    cv.notify_all();
  }
  stopper1.join();
  stopper2.join();
  waiter.join();
  EXPECT_EQ(returned.load(), 3);
  {
    std::lock_guard lock(mu);
    // Slow's finished flag being set once all three have returned shows Stop waited for the
    // handler.
    EXPECT_TRUE(finished);
  }
  call.join();
  // The stream thread's Get can only return here because Stop closed the stream.
  stream.join();
}

// The real operations of the program, over real HTTP: every malformed call is a 400 that
// names the operation, and the program keeps answering.
TEST(BridgeArgumentsTest, BadArgumentsAreRefusedWithTheOperationsName) {
  // An App with default options registers the program's real operations, so their argument checks
  // are the ones tested.
  App app{AppOptions{}};
  OperationRegistry registry;
  app.RegisterOperations(registry);
  HeadlessBridge bridge(registry, BridgeOptions{});
  ASSERT_TRUE(bridge.Start().ok());
  httplib::Client client("127.0.0.1", bridge.Port());
  const httplib::Headers auth{{"Authorization", "Bearer " + bridge.Token()}};

  // This builds 100000 nested arrays. It must be refused as bad arguments like the rest, and the
  // program must keep answering afterwards.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct {
    const char* op;
    std::string body;
  } cases[] = {
      {"GetAppLogs", "[\"ten\"]"},
      {"GetAppLogs", "[2.5]"},
      {"GetAppLogs", "[true]"},
      {"GetAppLogs", "[1e12]"},
      {"GetAppLogs", "[null]"},
      {"GetAppLogs", "[]"},
      {"GetAppLogs", "[10, 20]"},
      {"GetAppLogs", "{}"},
      {"GetAppLogs", deep},
      {"LogFrontendError", "[\"boom\", null, \"\"]"},
      {"LogFrontendError", "[\"boom\", [\"stack\"], \"\"]"},
      {"GetTenantConfig", "[1]"},
  };
  for (const auto& c : cases) {
    auto res = client.Post((std::string("/rpc/") + c.op).c_str(), auth, c.body, "application/json");
    ASSERT_TRUE(res) << c.op << " " << c.body.substr(0, 40);
    // Only the first 40 bytes of a body go into the failure message, so the deep case stays
    // readable.
    EXPECT_EQ(res->status, 400) << c.op << " " << c.body.substr(0, 40) << " -> " << res->body;
    auto body = nlohmann::json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << res->body;
    // An rfind from position 0 that returns 0 checks that the error begins with "invalid arguments
    // for " followed by the operation's name.
    EXPECT_EQ(body.value("error", "").rfind(std::string("invalid arguments for ") + c.op, 0), 0u)
        << res->body;
    EXPECT_EQ(body.value("code", ""), "bad_arguments") << res->body;
  }
  // A well-formed call after all the bad ones must still answer 200.
  auto res = client.Post("/rpc/GetCloudServerURL", auth, "[]", "application/json");
  ASSERT_TRUE(res) << "the program must still be up";
  EXPECT_EQ(res->status, 200);
  bridge.Stop();
}

// Thirty sign-in attempts for one user at once, each from a client of its own, over real
// HTTP: only the free misses reach the PIN compare, so the lockout that follows is the first
// one and no longer.
TEST(BridgeSignInTest, AParallelBurstOfWrongPINsStopsAtTheFreeMisses) {
  namespace fs = std::filesystem;
  // The directory name carries the process ID, so separate runs of the test do not share a
  // database.
  const fs::path dir =
      fs::temp_directory_path() / ("zentrel-bridge-burst-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  uint64_t managerID = 0;
  {
    AppOptions options;
    options.dbPath = (dir / "branch.db").string();
    App app(std::move(options));
    app.ensureDBConnected();
    // The test needs a connected database before it can write the tenant, role and user.
    ASSERT_TRUE(app.currentDB());
    {
      auto lease = app.currentDB()->Acquire();
      ASSERT_TRUE(lease.ok());
      models::TenantConfig cfg;
      cfg.TenantID = 1;
      cfg.BranchID = 1;
      cfg.IsActive = true;
      // The rows go in order: tenant config, then a role, then a user under that role, whose PIN
      // is 4321.
      ASSERT_TRUE(db::Create(**lease, cfg).ok());
      models::Role managers;
      managers.TenantID = 1;
      managers.Name = "Manager";
      managers.Permissions = {"pos:read"};
      ASSERT_TRUE(db::Create(**lease, managers).ok());
      models::User mo;
      mo.TenantID = 1;
      mo.BranchID = 1;
      mo.Username = "mo";
      mo.RoleID = managers.ID;
      mo.PIN = "4321";
      ASSERT_TRUE(db::Create(**lease, mo).ok());
      // Create filled in the user's ID, and Login is called with it.
      managerID = mo.ID;
    }
    OperationRegistry registry;
    app.RegisterOperations(registry);
    HeadlessBridge bridge(registry, BridgeOptions{});
    ASSERT_TRUE(bridge.Start().ok());
    const httplib::Headers auth{{"Authorization", "Bearer " + bridge.Token()}};
    // Every attempt in the burst sends the right user with the wrong PIN "0000".
    const std::string body = "[" + std::to_string(managerID) + ", \"0000\"]";

    constexpr int kBurst = 30;
    std::vector<std::string> answers(kBurst);
    {
      std::mutex mu;
      std::condition_variable cv;
      int ready = 0;
      std::vector<std::thread> clients;
      for (int i = 0; i < kBurst; ++i) {
        // Each thread has its own client, and so its own connection.
        clients.emplace_back([&, i] {
          httplib::Client client("127.0.0.1", bridge.Port());
          client.set_read_timeout(60, 0);
          // Connected before the burst, so that the burst is thirty calls at once rather than
          // thirty connections queueing at the listener.
          client.set_keep_alive(true);
          (void)client.Post("/rpc/GetSession", auth, "[]", "application/json");
          {
            // All clients start together.
            std::unique_lock lock(mu);
            // The counter and wait act as a barrier. No thread sends Login until all thirty have
            // made their warm-up call.
            ++ready;
            cv.notify_all();
            cv.wait(lock, [&] { return ready == kBurst; });
          }
          auto res = client.Post("/rpc/Login", auth, body, "application/json");
          if (res) {
            auto answer = nlohmann::json::parse(res->body, nullptr, false);
            // The error text is kept when the reply is a JSON object. Otherwise the raw body is
            // kept, so any odd reply fails the checks below visibly.
            answers[i] = answer.is_object() ? answer.value("error", res->body) : res->body;
          } else {
            // A call with no reply is recorded with its transport error rather than left empty.
            answers[i] = "no answer: " + httplib::to_string(res.error());
          }
        });
      }
      for (auto& t : clients) t.join();
    }
    // Each attempt that reached the compare was a miss; more than the free ones would have
    // lengthened the lockout beyond its first 30 seconds.
    auto waitOf = [](const std::string& answer) -> int {
      // waitOf returns the seconds after the lockout prefix, or -1 for any other answer, which
      // then fails the range checks.
      const std::string prefix = "too many wrong PINs — try again in ";
      if (answer.rfind(prefix, 0) != 0) return -1;
      return std::stoi(answer.substr(prefix.size()));
    };
    int invalid = 0, locked = 0;
    for (const auto& a : answers) {
      if (a == "invalid PIN") {
        ++invalid;
      } else {
        const int wait = waitOf(a);
        EXPECT_GE(wait, 1) << a;
        EXPECT_LE(wait, 30) << a;
        ++locked;
      }
    }
    // Exactly kFreeMisses - 1 attempts must answer "invalid PIN". All the others must be lockouts
    // of 1 to 30 seconds, which shows the lockout was not lengthened.
    EXPECT_EQ(invalid, services::PINThrottle::kFreeMisses - 1);
    EXPECT_EQ(locked, kBurst - invalid);
    // The right PIN sent after the burst must also get a lockout wait, not a sign-in.
    auto after = httplib::Client("127.0.0.1", bridge.Port())
                     .Post("/rpc/Login", auth,
                           "[" + std::to_string(managerID) + ", \"4321\"]", "application/json");
    ASSERT_TRUE(after);
    const int wait = waitOf(nlohmann::json::parse(after->body).value("error", ""));
    EXPECT_GE(wait, 1) << after->body << " (the right PIN waits too)";
    EXPECT_LE(wait, 30) << after->body;
    bridge.Stop();
  }
  // The directory is removed only after the scope above has ended, so the App and bridge are gone
  // before their database files are deleted.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zentrel::bridge
