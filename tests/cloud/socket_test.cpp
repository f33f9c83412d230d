// The live socket to the cloud relay: its address and back-off, and the socket against a real
// websocket relay on loopback that checks the handshake and sends what the cloud would.

// GCC 12 sees null dereferences in Asio's scheduler, compiled into this file, that cannot
// happen (as in cloud/socket.cpp).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "cloud/socket.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <climits>
#include <condition_variable>

#include "app/app.h"
#include "cloud_fixture.h"
#include "models/catalogue.h"
#include "models/sales.h"
#include "services/pos_service.h"
#include "support/scoped_env.h"

namespace zentrel::cloud::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Long enough for any condition the tests wait for; only reached when something is broken.
constexpr auto kPatience = 20s;

// A websocket relay on a loopback port: it records each handshake, keeps the latest socket
// and writes to it when told. A silent relay accepts connections and never answers.
class TestRelay {
 public:
  // Fields taken from each successful upgrade request: the target with its query, the
  // Authorization header and the X-Relay-Secret header, each empty when absent.
  struct Handshake {
    std::string target;
    std::string authorization;
    std::string secret;
  };

  explicit TestRelay(bool silent = false)
      : silent_(silent), acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~TestRelay() {
    {
      // stop_ is set under the lock before the poke, so serve sees it as soon as the poke's accept
      // returns and never serves that connection.
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    // One last connection wakes the blocking accept.
    beast::error_code ec;
    tcp::socket poke(ioc_);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    thread_.join();
    // Drop runs after the join, so no serve turn can store a new socket while it closes the rest.
    Drop();
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void Send(const std::string& text) {
    // The lock keeps serve from replacing ws_ mid-write; the ASSERT fails the test if no terminal
    // has completed a handshake yet.
    std::lock_guard lock(mu_);
    ASSERT_TRUE(ws_);
    beast::error_code ec;
    ws_->text(true);
    ws_->write(asio::buffer(text), ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  // Hangs up on the terminal without a closing handshake, as a lost network would.
  void Drop() {
    std::lock_guard lock(mu_);
    beast::error_code ec;
    if (ws_) {
      // Shutting down and closing the TCP socket skips the websocket close frame, so the terminal
      // sees the link vanish.
      ws_->next_layer().shutdown(tcp::socket::shutdown_both, ec);
      ws_->next_layer().close(ec);
      ws_.reset();
    }
    for (tcp::socket& s : quiet_) s.close(ec);
    quiet_.clear();
  }
  // Waits for the n-th connection (handshake, or bare connection on a silent relay).
  bool WaitForConnections(size_t n) {
    std::unique_lock lock(mu_);
    // connections_ only grows, so n counts every connection since construction: 2 means one redial
    // after the first dial.
    return changed_.wait_for(lock, kPatience, [&] { return connections_ >= n; });
  }
  std::vector<Handshake> Handshakes() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // Blocking loop on its own thread, one connection at a time. A silent relay parks the socket
  // without reading; otherwise it reads the HTTP upgrade and completes the websocket handshake. A
  // read or handshake that fails is skipped and not counted.
  void serve() {
    for (;;) {
      beast::error_code ec;
      tcp::socket sock(ioc_);
      acceptor_.accept(sock, ec);
      {
        std::lock_guard lock(mu_);
        if (stop_ || ec) return;
        if (silent_) {
          quiet_.push_back(std::move(sock));
          ++connections_;
          changed_.notify_all();
          continue;
        }
      }
      beast::flat_buffer buffer;
      http::request<http::string_body> req;
      // The upgrade is read outside the lock so Send, Drop and the waits are not held up by a slow
      // client.
      http::read(sock, buffer, req, ec);
      if (ec) continue;
      auto ws = std::make_unique<websocket::stream<tcp::socket>>(std::move(sock));
      ws->accept(req, ec);
      if (ec) continue;
      std::lock_guard lock(mu_);
      seen_.push_back(Handshake{std::string(req.target()),
                                std::string(req[http::field::authorization]),
                                std::string(req["X-Relay-Secret"])});
      // Only the latest stream is kept; replacing ws_ destroys the previous one.
      ws_ = std::move(ws);
      ++connections_;
      changed_.notify_all();
    }
  }

  // Set for the relay's lifetime; a silent relay leaves the terminal's dial stuck waiting for a
  // handshake reply.
  const bool silent_;
  asio::io_context ioc_;  // only for the blocking calls; never run
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool stop_ = false;                                   // GUARDED_BY(mu_)
  size_t connections_ = 0;                              // GUARDED_BY(mu_)
  std::vector<Handshake> seen_;                         // GUARDED_BY(mu_)
  std::unique_ptr<websocket::stream<tcp::socket>> ws_;  // GUARDED_BY(mu_)
  std::vector<tcp::socket> quiet_;                      // GUARDED_BY(mu_)
};

// http maps to ws and https to wss, port and path prefix are kept without doubling a slash, an
// empty tenant drops its segment, an empty terminal drops the query, the terminal ID is
// form-encoded (space to +, non-ASCII as percent-encoded UTF-8), and tenant and branch are escaped
// so slash and question mark cannot change the path.
TEST(CloudSocketAddress, FollowsTheCloudURL) {
  struct Case {
    const char* base;
    const char* tenant;
    const char* branch;
    const char* terminal;
    const char* want;
  } cases[] = {
      {"https://cloud.example.com", "3", "1", "", "wss://cloud.example.com/ws/branch/3/1"},
      {"https://cloud.example.com:8443", "3", "1", "t-1",
       "wss://cloud.example.com:8443/ws/branch/3/1?terminal_id=t-1"},
      {"http://127.0.0.1:8080", "3", "1", "", "ws://127.0.0.1:8080/ws/branch/3/1"},
      {"https://cloud.example.com/zentrel/", "3", "1", "",
       "wss://cloud.example.com/zentrel/ws/branch/3/1"},
      {"http://localhost", "", "12", "", "ws://localhost/ws/branch/12"},
      {"http://localhost", "3", "1", "a b&c=d/é",
       "ws://localhost/ws/branch/3/1?terminal_id=a+b%26c%3Dd%2F%C3%A9"},
      {"http://localhost", "3/../9", "1?x", "", "ws://localhost/ws/branch/3%2F..%2F9/1%3Fx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cloudSocketAddress(c.base, c.tenant, c.branch, c.terminal), c.want) << c.base;
  }
}

// A factor of 0 always gives the floor; a factor just under 1 gives the ceiling, which the cases
// show rising from 2000 ms at 0 failures to 4000 ms at 1 and held at 300000 ms by 10 failures.
TEST(ReconnectDelay, StaysBetweenTheFloorAndTheCap) {
  struct Case {
    int failures;
    std::chrono::milliseconds ceiling;  // the delay with a factor just under 1
  } cases[] = {
      {-1, 2000ms},   {0, 2000ms},      {1, 4000ms},         {10, 300000ms},
      {62, 300000ms}, {1000, 300000ms}, {INT_MAX, 300000ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reconnectDelay(c.failures, 0.0), kReconnectFloor) << c.failures;
    const auto high = reconnectDelay(c.failures, 0.999999);
    EXPECT_LE(high, c.ceiling) << c.failures;
    EXPECT_GE(high, c.ceiling - 1ms) << c.failures;
    for (int draw = 0; draw < 50; ++draw) {
      // The one-argument form draws its own factor; fifty draws each must stay within the bounds.
      const auto d = reconnectDelay(c.failures);
      EXPECT_GE(d, kReconnectFloor) << c.failures;
      EXPECT_LE(d, c.ceiling) << c.failures;
    }
  }
}

class SocketTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    // Only the test that sets WS_SECRET expects the relay secret header.
    env_.unset("WS_SECRET");
    pos_->SetDB(cell_);
  }
  void TearDown() override {
    // The emit and status callbacks capture this, and mu_ and seen_ are destroyed before socket_,
    // so the manager's threads must be stopped here first.
    if (socket_) socket_->Stop();
  }

  // Short waits, so that a redial or a coalesced sync comes quickly.
  CloudSocketDeps deps(const std::string& url) {
    CloudSocketDeps d;
    d.cloudURL = [url] { return url; };
    d.db = cell_;
    d.pos = pos_;
    // Records each event's name and its first payload, null when there is none, and wakes every
    // waiter.
    d.emit = [this](events::Event event, const std::vector<json>& payloads) {
      std::lock_guard lock(mu_);
      seen_.emplace_back(std::string(events::NameOf(event)),
                         payloads.empty() ? json() : payloads.front());
      changed_.notify_all();
    };
    d.now = [this] { return clock_.Now(); };
    d.settle = 20ms;
    d.connectedWait = 20ms;
    // Every redial waits 20 ms whatever the failure count, so drop tests see the second connection
    // quickly.
    d.reconnectDelay = [](int) { return 20ms; };
    return d;
  }
  CloudSocketManager& start(CloudSocketDeps d) {
    socket_ = std::make_unique<CloudSocketManager>(std::move(d));
    socket_->SetTerminalStatusHandler(
        [this](const std::string& id, const std::string& status, const std::string& reason) {
          std::lock_guard lock(mu_);
          statusCalls_.push_back(id + " " + status + " " + reason);
          changed_.notify_all();
        });
    // Start gets empty arguments; tenant, branch and terminal come from the tenant_configs row, as
    // the test that binds the terminal later shows.
    socket_->Start("", "", "");
    return *socket_;
  }

  // The payloads of the events named `name` so far.
  std::vector<json> seen(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<json> out;
    for (const auto& [n, p] : seen_)
      if (n == name) out.push_back(p);
    return out;
  }
  // Waits until `n` events named `name` have been sent.
  bool waitFor(const std::string& name, size_t n = 1) {
    std::unique_lock lock(mu_);
    // Counts every matching event since the test began, so n is cumulative, not events since the
    // call.
    return changed_.wait_for(lock, kPatience, [&] {
      return static_cast<size_t>(std::count_if(
                 seen_.begin(), seen_.end(), [&](const auto& e) { return e.first == name; })) >= n;
    });
  }
  // The relay's messages are handled in order: once this one's event is out, every message
  // sent before it has been handled.
  void marker(TestRelay& relay, size_t n) {
    // n must be the total number of markers sent so far in the test, since waitFor counts
    // cumulatively.
    relay.Send(R"({"event":"support_ticket_update"})");
    ASSERT_TRUE(waitFor("support-ticket-updated", n));
  }

  // Creates a product and its variants with SKU = first two letters of the name, a dash and the
  // variant, e.g. Tea and Large give Te-Large; returns the first variant, detected by its ID still
  // being 0.
  models::ProductVariant product(const std::string& name,
                                 const std::vector<std::string>& variants) {
    auto lease = cell_->Current()->Acquire();
    models::Product p;
    p.Name = name;
    EXPECT_TRUE(db::Create(**lease, p).ok());
    models::ProductVariant first;
    for (const std::string& v : variants) {
      models::ProductVariant pv;
      pv.ProductID = p.ID;
      pv.Name = v;
      pv.SKU = name.substr(0, 2) + "-" + v;
      pv.Price = 4;
      EXPECT_TRUE(db::Create(**lease, pv).ok());
      if (first.ID == 0) first = pv;
    }
    return first;
  }

  zentrel::testing::EnvOverride env_;
  std::shared_ptr<services::POSService> pos_ = std::make_shared<services::POSService>(clock_.Ptr());
  std::unique_ptr<CloudSocketManager> socket_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> seen_;  // GUARDED_BY(mu_)
  std::vector<std::string> statusCalls_;            // GUARDED_BY(mu_)
};

TEST_F(SocketTest, DialsWithTheTerminalsCredentialsAndRedialsAfterADrop) {
  seed(3, 1, "tok-3", "term 1");
  env_.set("WS_SECRET", "relay-secret");
  TestRelay relay;
  CloudSocketManager& socket = start(deps(relay.URL()));
  ASSERT_TRUE(relay.WaitForConnections(1));
  ASSERT_TRUE(waitFor("cloud-socket-status"));
  auto hs = relay.Handshakes();
  EXPECT_EQ(hs[0].target, "/ws/branch/3/1?terminal_id=term+1");
  EXPECT_EQ(hs[0].authorization, "Bearer tok-3");
  EXPECT_EQ(hs[0].secret, "relay-secret");
  // The payload names the branch as a string, matching the seeded branch 1.
  EXPECT_EQ(seen("cloud-socket-status")[0], (json{{"connected", true}, {"branchId", "1"}}));
  auto status = socket.GetStatus();
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["tenantId"], "3");
  EXPECT_EQ(status["terminalId"], "term 1");
  EXPECT_EQ(status["lastConnected"], clock_.Now().JsonText());
  EXPECT_EQ(status["cloudServerUrl"], relay.URL());

  // A frame that is not JSON is skipped; the socket stays up.
  relay.Send("{not json");
  marker(relay, 1);
  EXPECT_TRUE(socket.IsConnected());
  // One handshake still means the bad frame did not cause a redial.
  EXPECT_EQ(relay.Handshakes().size(), 1u);

  relay.Drop();
  ASSERT_TRUE(relay.WaitForConnections(2));
  // Three status events: connected, disconnected after the drop, connected again after the redial.
  ASSERT_TRUE(waitFor("cloud-socket-status", 3));
  auto flips = seen("cloud-socket-status");
  EXPECT_EQ(flips[1]["connected"], false);
  EXPECT_EQ(flips[2]["connected"], true);
}

TEST_F(SocketTest, DialsOnceSetupHasGivenATenantAndBranch) {
  // Tenant 0 and branch 0 leave the loop without an address, so it must not dial yet.
  seed(0, 0, "tok", "term-1");
  TestRelay relay;
  start(deps(relay.URL()));
  EXPECT_EQ(relay.Handshakes().size(), 0u);
  // Set-up binds the terminal: the loop finds the tenant and branch on its next turn.
  {
    auto lease = cell_->Current()->Acquire();
    ASSERT_TRUE((*lease)->Exec("UPDATE tenant_configs SET tenant_id = 3, branch_id = 1").ok());
  }
  ASSERT_TRUE(relay.WaitForConnections(1));
  EXPECT_EQ(relay.Handshakes()[0].target, "/ws/branch/3/1?terminal_id=term-1");
}

TEST_F(SocketTest, PeerChangesAskForOneSyncAndAtMostOneMore) {
  seed(3, 1, "tok", "term-1");
  TestRelay relay;
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  bool release = false;
  CloudSocketManager& socket = start(deps(relay.URL()));
  // The first sync holds until every message has been handled.
  socket.SetSyncTrigger([&] {
    std::unique_lock lock(m);
    ++calls;
    cv.notify_all();
    cv.wait_for(lock, kPatience, [&] { return release; });
  });
  ASSERT_TRUE(relay.WaitForConnections(1));
  for (int i = 0; i < 20; ++i) relay.Send(R"({"event":"sales_updated"})");
  relay.Send(R"({"event":"customers_updated"})");
  // The marker follows all 21 change messages, so once its event is out they have all been
  // handled.
  marker(relay, 1);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return calls >= 1; }));
    release = true;
    cv.notify_all();
    // The triggers that came while the first sync was waiting or running ask for one more.
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return calls >= 2; }));
  }
  socket.Stop();
  std::lock_guard lock(m);
  // 21 change messages gave exactly two syncs: the running one and a single coalesced follow-up.
  EXPECT_EQ(calls, 2);
}

TEST_F(SocketTest, StopEndsTheSocketWhereverItIs) {
  seed(3, 1, "tok", "term-1");
  enum class At { kConnected, kWaitingToRedial, kDialling };
  // Three places Stop must reach: connected with an hour-long wait, waiting an hour to redial
  // after a drop, and dialling a silent relay that never answers the handshake.
  for (At at : {At::kConnected, At::kWaitingToRedial, At::kDialling}) {
    SCOPED_TRACE(static_cast<int>(at));
    {
      std::lock_guard lock(mu_);
      // waitFor counts cumulatively, so events from the previous round are cleared first.
      seen_.clear();
    }
    TestRelay relay(at == At::kDialling);
    // Waits so long that only Stop can end them.
    CloudSocketDeps d = deps(relay.URL());
    d.connectedWait = 1h;
    d.reconnectDelay = [](int) { return std::chrono::milliseconds(1h); };
    CloudSocketManager& socket = start(std::move(d));
    ASSERT_TRUE(relay.WaitForConnections(1));
    if (at == At::kWaitingToRedial) {
      ASSERT_TRUE(waitFor("cloud-socket-status"));
      relay.Drop();
      ASSERT_TRUE(waitFor("cloud-socket-status", 2));
    }
    socket.Stop();
    // The second Stop must return without harm on an already stopped manager.
    socket.Stop();
    EXPECT_FALSE(socket.IsConnected());
  }
}

TEST_F(SocketTest, HoldsASelfCheckoutOrderForThisTerminal) {
  seed(3, 1, "tok", "term-1");
  models::ProductVariant flatWhite = product("Flat White", {"Standard"});
  TestRelay relay;
  start(deps(relay.URL()));
  ASSERT_TRUE(relay.WaitForConnections(1));

  json order = {{"event", "new_customer_checkout"},
                {"pickup_code", "A7"},
                {"customer_name", " GUEST customer "},
                {"phone", "+44 7700 900123"},
                {"items",
                 {{{"sku", "NOPE-1"}, {"name", "Flat White"}, {"qty", 2}, {"unit_price", 3.5}},
                  {{"name", "Mystery Cake"}, {"variant_name", "Large"}, {"quantity", 1}}}}};
  // The same order aimed at term-2 must produce no events and no held cart.
  json elsewhere = order;
  elsewhere["terminal_id"] = "term-2";
  relay.Send(elsewhere.dump());
  marker(relay, 1);
  EXPECT_TRUE(seen("new-customer-cloud-order").empty());
  EXPECT_TRUE(pos_->ListHeldCarts(cell_->Current()).empty());

  order["terminal_id"] = "term-1";
  relay.Send(order.dump());
  ASSERT_TRUE(waitFor("new-self-checkout-order"));
  EXPECT_EQ(seen("new-customer-cloud-order"), std::vector<json>{order});
  EXPECT_EQ(seen("new-self-checkout-order"), std::vector<json>{order});

  auto carts = pos_->ListHeldCarts(cell_->Current());
  ASSERT_EQ(carts.size(), 1u);
  // The label carries the pickup code, the trimmed customer name as given, and the count of lines
  // that matched nothing: here Mystery Cake.
  EXPECT_EQ(carts[0].Label, "📱 #A7 - GUEST customer (1 item(s) not in catalogue)");
  EXPECT_EQ(carts[0].PaymentMethod, "card");
  ASSERT_EQ(carts[0].Items.size(), 1u);
  // SKU NOPE-1 matches nothing, so the line falls back to the product name and takes its first
  // variant.
  EXPECT_EQ(carts[0].Items[0].VariantID, flatWhite.ID);
  EXPECT_EQ(carts[0].Items[0].Quantity, 2);
  // Quantity 2 and unit price 3.5 come from the order, not the catalogue price of 4.
  EXPECT_EQ(carts[0].Items[0].Price, 3.5);
  ASSERT_TRUE(carts[0].CustomerID);
  auto lease = cell_->Current()->Acquire();
  auto customer = db::FindByID<models::Customer>(**lease, *carts[0].CustomerID);
  ASSERT_TRUE(customer.ok());
  // The customer is named from the phone number, and SyncedAt stays unset so it is still to be
  // sent.
  EXPECT_EQ(customer->Name, "Customer (+44 7700 900123)");
  EXPECT_EQ(customer->Phone, "+44 7700 900123");
  EXPECT_FALSE(customer->SyncedAt);
}

TEST_F(SocketTest, OrderLinesFindTheTillsOwnVariants) {
  models::ProductVariant tea = product("Tea", {"Small", "Large"});
  models::ProductVariant cake = product("Cake", {"Slice"});
  // Relies on the product helper creating variants with consecutive IDs, so Large follows Small.
  const uint64_t teaLarge = tea.ID + 1;
  struct Case {
    const char* name;
    const char* variantName;
    const char* sku;
    uint64_t variant;  // 0: left out
    const char* unresolved;
  } cases[] = {
      {"Cake", "", " Te-Large ", teaLarge, ""},  // the SKU comes first
      {" Tea ", "Large", "gone", teaLarge, ""},
      {"Tea", "Huge", "", tea.ID, ""},  // no such variant: the product's first
      {"Cake", "", "", cake.ID, ""},
      {"Scone", "Plain", "", 0, "Scone Plain"},
      {"", "", "", 0, "unnamed item"},
  };
  auto lease = cell_->Current()->Acquire();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.variantName + "/" + c.sku);
    SocketMessageItem item;
    item.Name = c.name;
    item.VariantName = c.variantName;
    item.SKU = c.sku;
    std::vector<std::string> unresolved;
    auto lines = cloudOrderItems(**lease, {item}, unresolved);
    if (c.variant == 0) {
      EXPECT_TRUE(lines.empty());
      EXPECT_EQ(unresolved, std::vector<std::string>{c.unresolved});
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].VariantID, c.variant);
      // A line with no quantity set gives a quantity of 1.
      EXPECT_EQ(lines[0].Quantity, 1);
      EXPECT_TRUE(unresolved.empty());
    }
  }
}

TEST_F(SocketTest, TerminalStatusMessagesOnlyForThisTerminal) {
  seed(3, 1, "tok", "term-1");
  TestRelay relay;
  CloudSocketManager& socket = start(deps(relay.URL()));
  ASSERT_TRUE(relay.WaitForConnections(1));
  relay.Send(R"({"event":"terminal_status_changed","terminal_id":"term-2","status":"suspended"})");
  relay.Send(R"({"event":"terminal_status_changed","terminal_id":"term-1","status":"suspended",)"
             R"("suspended_reason":"unpaid"})");
  {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(changed_.wait_for(lock, kPatience, [&] { return !statusCalls_.empty(); }));
  }
  socket.Stop();  // joins the handler threads
  std::lock_guard lock(mu_);
  // Only this terminal's message reaches the handler, with id, status and reason joined by spaces.
  EXPECT_EQ(statusCalls_, std::vector<std::string>{"term-1 suspended unpaid"});
}

// The App acts on what the cloud says of the terminal, never on the relay message's word.
TEST_F(SocketTest, AppAsksTheCloudBeforeChangingItsStanding) {
  struct Case {
    const char* announced;
    const char* cloudSays;
    const char* want;
  } cases[] = {{"suspended", "active", "active"}, {"active", "suspended", "suspended"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    // CLOUD_SERVER_URL points the App at the scripted responder, and each case opens its own
    // database file.
    env_.set("CLOUD_SERVER_URL", responder_.URL());
    AppOptions options;
    options.dbPath = dir_.file(std::string("app-") + c.announced + ".db");
    App app(std::move(options));
    app.ensureDBConnected();
    {
      auto lease = app.currentDB()->Acquire();
      models::TenantConfig cfg;
      cfg.TenantID = 3;
      cfg.BranchID = 1;
      cfg.AccessToken = "tok";
      cfg.TerminalID = "term-1";
      // The stored status starts opposite to the cloud's answer, so the result shows which source
      // was followed.
      cfg.TerminalStatus = c.cloudSays == std::string("active") ? "suspended" : "active";
      ASSERT_TRUE(db::Create(**lease, cfg).ok());
    }
    responder_.Clear();
    responder_.Script({{200, json{{"status", c.cloudSays}}.dump()}});
    // A message for another terminal sends no request and changes nothing.
    app.onTerminalStatusMessage("term-2", c.announced, "");  // another terminal's: nothing
    EXPECT_TRUE(responder_.Requests().empty());
    app.onTerminalStatusMessage("term-1", c.announced, "");
    auto asked = responder_.Requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, "/api/v1/tenant/terminals/term-1/status");
    auto cfg = app.GetTenantConfig();
    ASSERT_TRUE(cfg.ok());
    // The stored status equals the cloud's reply, e.g. announced suspended, cloud says active,
    // stored suspended becomes active.
    EXPECT_EQ(cfg->TerminalStatus, c.want);
  }
}

}  // namespace
}  // namespace zentrel::cloud::testing

#pragma GCC diagnostic pop
