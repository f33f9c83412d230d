// zentrel-cloud's sockets and front over real websockets on loopback: which handshakes are
// admitted, which socket hears what, clients that trickle their header, and a socket that
// stops reading.
//
// Boost 1.74's Asio misses this include under C++20.
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server.h"
#include "storage.h"
#include "test_server.h"

namespace zentrel::cloudserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;
namespace fs = std::filesystem;

// Used for each signup and sign-in, and as account_password when removing or suspending terminals.
const char* const kPassword = "correct horse";
// Configured as the server's relaySecret and sent as X-Relay-Secret by admitted().
const char* const kSecret = "relay secret";

using Headers = std::vector<std::pair<std::string, std::string>>;

// A terminal's socket. Every wait is bounded by the socket's own timeouts.
class Socket {
 public:
  // Opens `target` with `headers`; the status of the handshake's answer (101: admitted).
  // `receiveBuffer` (bytes) shrinks what the kernel holds for a socket that does not read.
  int Open(int port, const std::string& target, const Headers& headers, int receiveBuffer = 0) {
    // The TCP socket under the stream is opened by hand, so the receive buffer can be set before
    // connecting.
    auto& socket = beast::get_lowest_layer(ws_).socket();
    error_code_ = {};
    socket.open(tcp::v4(), error_code_);
    if (receiveBuffer > 0)
      socket.set_option(net::socket_base::receive_buffer_size(receiveBuffer), error_code_);
    socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<uint16_t>(port)),
                   error_code_);
    // 0 matches no HTTP status, so a failed connect fails any status check.
    if (error_code_) return 0;
    // 30 s for the handshake and 30 s idle, with no keep-alive pings, so a silent server ends
    // Next() after 30 s.
    ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30),
                                                   std::chrono::seconds(30), false});
    // Adds each given header to the handshake request.
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    websocket::response_type res;
    bool done = false;
    // The handshake runs on the socket's own io_context, so the timeout timers above can fire.
    // `res` keeps the server's answer, so a refused handshake still reports its status.
    ws_.async_handshake(res, "127.0.0.1:" + std::to_string(port), target,
                        [&](beast::error_code ec) {
                          error_code_ = ec;
                          done = true;
                        });
    runUntil(done);
    return res.result_int();
  }

  // The next frame, or nothing once the socket ended (or heard nothing for 30 s).
  std::optional<json> Next() {
    beast::flat_buffer buffer;
    bool done = false;
    ws_.async_read(buffer, [&](beast::error_code ec, size_t) {
      error_code_ = ec;
      done = true;
    });
    runUntil(done);
    // Any error ends the read as nothing: a close, a drop or the idle timeout.
    if (error_code_) return std::nullopt;
    // A frame that is not JSON comes back as a discarded value.
    return json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
  }

 private:
  // Runs the socket's work until `done`; its timers stay behind for the next call.
  void runUntil(const bool& done) {
    // restart() is needed because a context whose run_one returned 0 stays stopped.
    ioc_.restart();
    // Runs one handler at a time until the callback sets `done` or no work is left.
    while (!done && ioc_.run_one() > 0) {
    }
  }

  // Declared before ws_, which is built from it.
  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_{ioc_};
  beast::error_code error_code_;
};

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    port_ = server_.port();
  }

  struct Reply {
    int status = 0;
    json body;
  };
  // A null body sends an empty text. DELETE carries a body too, for account_password.
  Reply call(const std::string& method, const std::string& path, const json& body = nullptr,
             const std::string& token = "", const std::string& terminal = "") {
    httplib::Client c("127.0.0.1", port_);
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    if (!terminal.empty()) h.emplace("X-Terminal-ID", terminal);
    const std::string text = body.is_null() ? "" : body.dump();
    httplib::Result r = method == "GET"      ? c.Get(path, h)
                        : method == "DELETE" ? c.Delete(path, h, text, "application/json")
                                             : c.Post(path, h, text, "application/json");
    if (!r) return {};
    return {r->status, json::parse(r->body, nullptr, false)};
  }

  struct Tenant {
    uint64_t id = 0;
    std::string email;
    std::string token;  // the owner's
    uint64_t branch = 0;
  };
  // A tenant with one branch.
  Tenant tenant(const std::string& email) {
    Reply r = call("POST", "/api/v1/auth/signup",
                   {{"company_name", "Shop"}, {"email", email}, {"password", kPassword}});
    EXPECT_EQ(r.status, 201) << r.body;
    // The branch is filled in next, with the owner's token.
    Tenant t{r.body.value("tenant_id", uint64_t{0}), email, r.body.value("access_token", ""), 0};
    t.branch = branch(t);
    return t;
  }
  // Adds a branch to the tenant with `t`'s token and returns its id, or 0 when the answer has
  // none.
  uint64_t branch(const Tenant& t) {
    Reply r = call("POST", "/api/v1/tenant/branches", {{"name", "Branch"}}, t.token);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.body.value("id", uint64_t{0});
  }
  // Each call signs in again and returns a new token, distinct from the signup one.
  std::string signIn(const Tenant& t) {
    Reply r = call("POST", "/api/v1/auth/signin", {{"email", t.email}, {"password", kPassword}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body.value("access_token", "");
  }
  // Registers a terminal with a token of its own, which now speaks only for it.
  std::string terminal(const Tenant& t, const std::string& id) {
    // A new token is taken, so the owner's signup token stays free of the terminal.
    const std::string token = signIn(t);
    Reply r = call("POST", "/api/v1/tenant/terminals/register",
                   {{"id", id}, {"branch_id", t.branch}, {"name", "Till " + id}}, token, id);
    EXPECT_EQ(r.status, 200) << r.body;
    return token;
  }
  // The test-only relay route sends `message` to the tenant's sockets on `branch`. `except` names
  // one terminal to skip.
  void publish(const Tenant& t, uint64_t branch, const json& message,
               const std::string& except = "") {
    json in = {{"tenant_id", t.id}, {"branch_id", branch}, {"message", message}};
    if (!except.empty()) in["except_terminal"] = except;
    EXPECT_EQ(call("POST", "/__test/relay", in).status, 200);
  }
  // Sends `request` as it is on a connection of its own; the status of the answer.
  int rawStatus(const std::string& request) {
    // Bypasses httplib so a malformed request reaches the server exactly as written. It returns 0
    // when no answer can be read.
    net::io_context ioc;
    tcp::socket s(ioc);
    s.connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<uint16_t>(port_)));
    beast::error_code ec;
    net::write(s, net::buffer(request), ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(s, buffer, res, ec);
    return ec ? 0 : res.result_int();
  }
  // /ws/branch/<tenant>/<branch>, with the terminal in the query when one is named.
  std::string address(const Tenant& t, uint64_t branch, const std::string& terminal = "") {
    std::string a = "/ws/branch/" + std::to_string(t.id) + "/" + std::to_string(branch);
    return terminal.empty() ? a : a + "?terminal_id=" + terminal;
  }
  // The two headers an admitted handshake carries: the bearer token and the relay secret.
  static Headers admitted(const std::string& token) {
    return {{"Authorization", "Bearer " + token}, {"X-Relay-Secret", kSecret}};
  }

  testing::TestServer server_{[](Options& opt) { opt.relaySecret = kSecret; }};
  int port_ = 0;
};

TEST_F(RelayTest, HandshakesAreCheckedBeforeTheUpgrade) {
  Tenant a = tenant("a@example.com");
  Tenant b = tenant("b@example.com");
  const std::string owner = signIn(a);
  const std::string till = terminal(a, "till-1");
  // till-2 is registered and then removed, so its token outlives its terminal.
  const std::string removed = terminal(a, "till-2");
  ASSERT_EQ(call("DELETE", "/api/v1/tenant/terminals/till-2", {{"account_password", kPassword}},
                 owner)
                .status,
            200);
  // till-3 is registered and then suspended.
  const std::string suspended = terminal(a, "till-3");
  ASSERT_EQ(call("POST", "/api/v1/tenant/terminals/till-3/status",
                 {{"status", "suspended"}, {"account_password", kPassword}}, owner)
                .status,
            200);

  // 401 for a missing or unknown identity, 403 for a known one aimed at the wrong tenant or
  // lacking the secret, 400 for an address without a tenant, 404 for an unknown branch, 101 when
  // admitted. A suspended terminal is still admitted.
  struct Case {
    const char* name;
    std::string target;
    Headers headers;
    int status;
  } cases[] = {
      {"no token", address(a, a.branch), {{"X-Relay-Secret", kSecret}}, 401},
      {"a made-up token", address(a, a.branch), admitted(std::string(64, 'a')), 401},
      {"another tenant's token", address(a, a.branch), admitted(b.token), 403},
      {"another tenant's branch", address(b, b.branch), admitted(owner), 403},
      {"a terminal's token for another terminal", address(a, a.branch, "till-9"), admitted(till),
       401},
      {"a removed terminal", address(a, a.branch, "till-2"), admitted(removed), 401},
      {"no relay secret", address(a, a.branch), {{"Authorization", "Bearer " + owner}}, 403},
      {"a wrong relay secret",
       address(a, a.branch),
       {{"Authorization", "Bearer " + owner}, {"X-Relay-Secret", "guess"}},
       403},
      {"no tenant in the address", "/ws/branch/" + std::to_string(a.branch), admitted(owner), 400},
      {"an unknown branch", address(a, 999), admitted(owner), 404},
      {"the owner", address(a, a.branch), admitted(owner), 101},
      {"a terminal", address(a, a.branch, "till-1"), admitted(till), 101},
      {"a terminal's token naming no terminal", address(a, a.branch), admitted(till), 101},
      {"a suspended terminal", address(a, a.branch, "till-3"), admitted(suspended), 101},
  };
  // Each case uses a Socket and connection of its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Socket s;
    EXPECT_EQ(s.Open(port_, c.target, c.headers), c.status);
  }
}

TEST_F(RelayTest, ASocketHearsItsTenantAndBranchButNotOthersNorWhatSkipsIt) {
  Tenant a = tenant("a@example.com");
  // A second branch of the same tenant, whose messages this socket must not hear.
  const uint64_t other = branch(a);
  const std::string owner = signIn(a);
  const std::string till = terminal(a, "till-1");
  Socket s;
  ASSERT_EQ(s.Open(port_, address(a, a.branch, "till-1"), admitted(till)), 101);

  // Frames arrive in order: the first one heard shows that those before it never came.
  publish(a, other, {{"event", "sales_updated"}, {"n", 1}});
  publish(a, a.branch, {{"event", "sales_updated"}, {"n", 2}}, "till-1");
  publish(a, a.branch, {{"event", "support_ticket_update"}, {"n", 3}, {"ticket_id", "42"}});
  // Branch 0 reaches every branch of the tenant, so frame 4 is heard.
  publish(a, 0, {{"event", "customers_updated"}, {"n", 4}, {"tenant_id", a.id}});
  auto heard = s.Next();
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)["n"], 3);
  // The ticket_id published as the text "42" arrives as the number 42.
  EXPECT_EQ((*heard)["ticket_id"], 42);
  heard = s.Next();
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)["n"], 4);
  // The tenant_id published as a number arrives as text.
  EXPECT_EQ((*heard)["tenant_id"], std::to_string(a.id));

  // What the server does itself reaches the tenant's sockets.
  ASSERT_EQ(call("POST", "/api/v1/tenant/terminals/till-1/status",
                 {{"status", "suspended"}, {"reason", "audit"}, {"account_password", kPassword}},
                 owner)
                .status,
            200);
  heard = s.Next();
  ASSERT_TRUE(heard);
  EXPECT_EQ(*heard, json({{"event", "terminal_status_changed"},
                          {"tenant_id", std::to_string(a.id)},
                          {"branch_id", std::to_string(a.branch)},
                          {"terminal_id", "till-1"},
                          {"status", "suspended"},
                          {"suspended_reason", "audit"}}));
  // A test-only route announcing the tenant's deletion.
  ASSERT_EQ(call("POST", "/__test/tenants/" + std::to_string(a.id) + "/deleted").status, 200);
  heard = s.Next();
  ASSERT_TRUE(heard);
  EXPECT_EQ(*heard, json({{"event", "tenant_deleted"}, {"tenant_id", std::to_string(a.id)}}));
}

// A push of records is announced to the tenant's other tills, never to the one that sent it:
// a sale as "sales_updated", a customer as "customers_updated".
TEST_F(RelayTest, APushIsAnnouncedToTheOtherTills) {
  Tenant a = tenant("push@example.com");
  const std::string one = terminal(a, "till-1");
  const std::string two = terminal(a, "till-2");
  Socket first, second;
  ASSERT_EQ(first.Open(port_, address(a, a.branch, "till-1"), admitted(one)), 101);
  ASSERT_EQ(second.Open(port_, address(a, a.branch, "till-2"), admitted(two)), 101);

  json sale = {{"id", "s-1"}, {"status", "Completed"}, {"items", json::array()}};
  // till-1 pushes a sale, so only till-2 should hear of it.
  ASSERT_EQ(call("POST", "/api/v1/tenant/sales/sync", json::array({sale}), one, "till-1").status, 200);
  json customer = {{"name", "Ada"}, {"phone", "0801"}};
  // till-2 pushes a customer, so only till-1 should hear of it.
  ASSERT_EQ(call("POST", "/api/v1/tenant/customers/sync", json::array({customer}), two, "till-2").status, 200);

  auto heard = second.Next();
  ASSERT_TRUE(heard);
  // Only till-1 pushed a sale, so till-2's first frame must be that sale's announcement.
  EXPECT_EQ((*heard)["event"], "sales_updated");
  EXPECT_EQ((*heard)["tenant_id"], std::to_string(a.id));
  // The first till's first frame is the second till's push: its own was not sent back.
  heard = first.Next();
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)["event"], "customers_updated");
}

// Requests no handler takes, each sent raw on its own connection.
TEST_F(RelayTest, TheFrontAnswersWhatNoHandlerTakes) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"no route", "GET /api/v1/nowhere HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"another method", "DELETE /api/v1/auth/signup HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"a socket's address without a handshake", "GET /ws/branch/1/1 HTTP/1.1\r\nHost: x\r\n\r\n",
       426},
      {"a header over its bound",
       "GET /api/v1/tenant/permissions HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40000, 'a') +
           "\r\n\r\n",
       431},
      {"a body over its bound",
       "POST /api/v1/auth/signup HTTP/1.1\r\nHost: x\r\nContent-Length: 16777217\r\n\r\n", 413},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal must come from the server's front, not from any handler.
    EXPECT_EQ(rawStatus(c.request), c.status);
  }
}

TEST_F(RelayTest, ClientsTricklingTheirHeaderDoNotHoldUpTheOthers) {
  // 40 clients that open connections and never finish their request.
  constexpr int kSlowClients = 40;
  net::io_context ioc;
  std::vector<tcp::socket> slow;
  for (int i = 0; i < kSlowClients; ++i) {
    slow.emplace_back(ioc);
    slow.back().connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<uint16_t>(port_)));
  }
  // Each sends one line of its header a second, until the test is done.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rounds = 0;
  std::thread trickle([&] {
    std::unique_lock lock(mu);
    // Stops at done or after 60 lines, so the thread ends even if the main thread never sets done.
    for (int line = 0; !done && line < 60; ++line) {
      for (auto& s : slow) {
        beast::error_code ec;
        // The first line opens a request. Each later line adds one header, and no blank line ever
        // ends it.
        const std::string text = line == 0 ? "GET /api/v1/tenant/permissions HTTP/1.1\r\n"
                                            : "X-Line-" + std::to_string(line) + ": slow\r\n";
        net::write(s, net::buffer(text), ec);
      }
      ++rounds;
      cv.notify_all();
      // The wait releases the lock for up to a second, letting the main thread read `rounds` and
      // set `done`. The predicate wakes it at once on done.
      cv.wait_for(lock, std::chrono::seconds(1), [&] { return done; });
    }
  });
  {
    std::unique_lock lock(mu);
    // Waits for two rounds, so every slow client has begun its header before the real request goes
    // out.
    cv.wait(lock, [&] { return rounds >= 2; });
  }
  // An ordinary request made while all 40 connections hang.
  Reply r = call("POST", "/api/v1/auth/check-email", {{"email", "new@example.com"}});
  {
    std::lock_guard lock(mu);
    // Set under the lock, so the trickling thread's predicate sees it.
    done = true;
  }
  cv.notify_all();
  // Joined before the checks, so the thread never outlives the locals it uses.
  trickle.join();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["available"], true);
}

TEST_F(RelayTest, ASocketThatStopsReadingIsDroppedWhileTheOthersCarryOn) {
  Tenant a = tenant("a@example.com");
  const std::string owner = signIn(a);
  Socket stalled;
  // A 4096-byte receive buffer, and this socket is not read until the flood is over.
  ASSERT_EQ(stalled.Open(port_, address(a, a.branch), admitted(owner), 4096), 101);
  Socket reader;
  ASSERT_EQ(reader.Open(port_, address(a, a.branch), admitted(owner)), 101);

  std::mutex mu;
  std::condition_variable cv;
  int heard = 0;
  // Counts each frame the reader hears. It ends once the reader's socket ends.
  std::thread reading([&] {
    while (reader.Next()) {
      std::lock_guard lock(mu);
      ++heard;
      cv.notify_all();
    }
  });
  // Stopping the server ends the reader's socket, and so its thread.
  struct Finish {
    std::function<void()> run;
    ~Finish() { run(); }
  } finish{[&] {
    server_.Stop();
    reading.join();
  }};
  // True once `heard` reaches n, false after 30 s without it.
  auto heardReaches = [&](int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return heard >= n; });
  };

  // Far more than the kernel's buffers and the socket's queue hold; the reader keeps up.
  constexpr int kMessages = 1024;
  // 1024 frames of at least 16 KiB each make over 16 MiB for each socket.
  const std::string pad(16 * 1024, 'x');
  httplib::Client c("127.0.0.1", port_);
  // One kept-alive connection carries all 1024 posts.
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  for (int i = 0; i < kMessages; ++i) {
    json in = {{"tenant_id", a.id},
               {"branch_id", a.branch},
               {"message", {{"event", "sales_updated"}, {"n", i}, {"pad", pad}}}};
    auto r = c.Post("/__test/relay", in.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200) << i;
    // Each frame must reach the reader before the next is posted, so the reader is never the one
    // left behind.
    ASSERT_TRUE(heardReaches(i + 1)) << i;
  }

  // Drains the stalled socket only now. It ends dropped before all 1024 frames arrive.
  int got = 0;
  while (stalled.Next()) ++got;
  EXPECT_LT(got, kMessages);

  publish(a, a.branch, {{"event", "sales_updated"}, {"n", "after"}});
  // The reader still hears the frame published after the drop, making 1025.
  EXPECT_TRUE(heardReaches(kMessages + 1));
}

}  // namespace
}  // namespace zentrel::cloudserver
