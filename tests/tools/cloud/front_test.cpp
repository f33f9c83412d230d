// zentrel-cloud's front against clients that misbehave, over raw sockets on loopback: many
// slow connections from one address, the bound on each address's connections, and request
// bodies over their route's bound. Clients of "other addresses" connect from 127.0.0.2 and
// 127.0.0.3, which Linux routes over loopback like 127.0.0.1.
//
// Boost 1.74's Asio misses this include under C++20.
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "server.h"
#include "test_server.h"

namespace zentrel::cloudserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// A connection from `source` (a loopback address) to the server.
std::unique_ptr<tcp::socket> connectFrom(net::io_context& ioc, const std::string& source,
                                         int port) {
  auto s = std::make_unique<tcp::socket>(ioc);
  s->open(tcp::v4());
  s->bind(tcp::endpoint(net::ip::make_address(source), 0));
  s->connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<uint16_t>(port)));
  return s;
}

// Waits up to `limit` for the server to close connections of `sockets` not yet in `closed`,
// and marks those it closed; returns how many are marked.
size_t awaitClosed(std::vector<std::unique_ptr<tcp::socket>>& sockets, std::vector<bool>& closed,
                   size_t expected, std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  auto count = [&] { return static_cast<size_t>(std::count(closed.begin(), closed.end(), true)); };
  while (count() < expected && SteadyClock::now() < deadline) {
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    for (size_t i = 0; i < sockets.size(); ++i) {
      if (closed[i]) continue;
      fds.push_back(pollfd{sockets[i]->native_handle(), POLLIN, 0});
      which.push_back(i);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, left.count()))) <= 0)
      break;
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      // Anything readable here is the end of the connection: these clients asked nothing.
      char byte = 0;
      if (::recv(fds[k].fd, &byte, 1, MSG_DONTWAIT) <= 0) closed[which[k]] = true;
    }
  }
  return count();
}

// Whether the server closed `s` within `limit` without answering.
bool closedWithin(tcp::socket& s, std::chrono::milliseconds limit) {
  pollfd fd{s.native_handle(), POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte = 0;
  return ::recv(fd.fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Sends `request` on `s` and reads one answer; its status, 0 when none came.
int exchange(tcp::socket& s, const std::string& request) {
  beast::error_code ec;
  net::write(s, net::buffer(request), ec);
  if (ec) return 0;
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(s, buffer, res, ec);
  return ec ? 0 : res.result_int();
}

const std::string kCheckEmail =
    "POST /api/v1/auth/check-email HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
    "Content-Length: 27\r\n\r\n{\"email\":\"new@example.com\"}";

class FrontTest : public ::testing::Test {
 protected:
  void start(int connectionsPerClient = kDefaultConnectionsPerClient) {
    server_ = std::make_unique<testing::TestServer>(
        [connectionsPerClient](Options& opt) { opt.connectionsPerClient = connectionsPerClient; });
    ASSERT_TRUE(server_->ok());
    port_ = server_->port();
  }

  // A new tenant's token and ID.
  std::pair<std::string, uint64_t> signUp(const std::string& email) {
    httplib::Client c("127.0.0.1", port_);
    json in = {{"company_name", "Shop"}, {"email", email}, {"password", "correct horse"}};
    auto r = c.Post("/api/v1/auth/signup", in.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 201);
    if (!r) return {};
    json out = json::parse(r->body, nullptr, false);
    return {out.value("access_token", ""), out.value("tenant_id", uint64_t{0})};
  }

  // A terminal's validate, as it calls it at start-up: the time it took, with the token it
  // answered (which replaces the one it was called with); an empty token when it failed.
  std::pair<std::chrono::milliseconds, std::string> validate(const std::string& token,
                                                             uint64_t tenantID) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(30));
    const auto begin = SteadyClock::now();
    auto r = c.Get("/api/v1/auth/validate?tenant_id=" + std::to_string(tenantID),
                   {{"Authorization", "Bearer " + token}});
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - begin);
    if (!r || r->status != 200) return {took, ""};
    return {took, json::parse(r->body, nullptr, false).value("access_token", "")};
  }

  std::unique_ptr<testing::TestServer> server_;
  int port_ = 0;
};

TEST_F(FrontTest, TwoHundredSlowConnectionsFromOneAddressDoNotDelayATerminal) {
  start();
  auto [token, tenantID] = signUp("owner@example.com");
  // How long a validate takes here with nothing else going on.
  std::chrono::milliseconds usual{0};
  for (int i = 0; i < 3; ++i) {
    auto [took, next] = validate(token, tenantID);
    ASSERT_FALSE(next.empty());
    usual = std::max(usual, took);
    token = next;
  }

  constexpr size_t kSlow = 200;
  net::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> slow;
  for (size_t i = 0; i < kSlow; ++i) slow.push_back(connectFrom(ioc, "127.0.0.2", port_));
  std::vector<bool> closed(kSlow, false);
  // Each still open sends one line of its header a second, until the test is done.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rounds = 0;
  std::thread trickle([&] {
    std::unique_lock lock(mu);
    for (int line = 0; !done && line < 60; ++line) {
      for (size_t i = 0; i < kSlow; ++i) {
        if (closed[i]) continue;
        beast::error_code ec;
        const std::string text = line == 0 ? "GET /api/v1/tenant/permissions HTTP/1.1\r\n"
                                           : "X-Line-" + std::to_string(line) + ": slow\r\n";
        net::write(*slow[i], net::buffer(text), ec);
      }
      ++rounds;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(1), [&] { return done; });
    }
  });
  size_t refused = 0;
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return rounds >= 2; });
    // The address holds its bound; the server closed the rest as they came.
    refused =
        awaitClosed(slow, closed, kSlow - kDefaultConnectionsPerClient, std::chrono::seconds(5));
  }
  auto [took, next] = validate(token, tenantID);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  trickle.join();

  EXPECT_EQ(refused, kSlow - kDefaultConnectionsPerClient);
  EXPECT_FALSE(next.empty());
  // A front held up by them would answer only when their header time (10 s) runs out.
  EXPECT_LT(took, std::max<std::chrono::milliseconds>(std::chrono::seconds(4), 20 * usual))
      << "usually " << usual.count() << " ms";
}

TEST_F(FrontTest, TheConnectionBoundIsPerAddressAndAnEndedConnectionGivesItsPlaceBack) {
  start(/*connectionsPerClient=*/2);
  net::io_context ioc;
  auto first = connectFrom(ioc, "127.0.0.2", port_);
  auto second = connectFrom(ioc, "127.0.0.2", port_);
  ASSERT_EQ(exchange(*first, kCheckEmail), 200);
  ASSERT_EQ(exchange(*second, kCheckEmail), 200);

  auto third = connectFrom(ioc, "127.0.0.2", port_);
  EXPECT_TRUE(closedWithin(*third, std::chrono::seconds(10))) << "a third from the address";
  auto elsewhere = connectFrom(ioc, "127.0.0.3", port_);
  EXPECT_EQ(exchange(*elsewhere, kCheckEmail), 200) << "another address";
  EXPECT_EQ(exchange(*second, kCheckEmail), 200) << "the address's own, kept alive";

  // Once one of its connections ends, the address may open another; the server learns of
  // the end a moment later, so the first tries may still be turned away.
  first->close();
  int status = 0;
  const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
  while (status == 0 && SteadyClock::now() < deadline) {
    auto again = connectFrom(ioc, "127.0.0.2", port_);
    status = exchange(*again, kCheckEmail);
  }
  EXPECT_EQ(status, 200);
}

TEST_F(FrontTest, EachRouteTakesBodiesUpToItsOwnBound) {
  start();
  auto head = [](const std::string& line, size_t length, const std::string& extra = "") {
    return line + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n" + extra + "\r\n";
  };
  const size_t overSmall = kSmallBody + 1;
  const std::string chunk(overSmall, ' ');
  const std::string megabyte(1 << 20, ' ');
  struct Case {
    const char* name;
    std::string request;  // a header alone: the server must answer without the body
    int status;
  } cases[] = {
      {"a sign-in over its bound", head("POST /api/v1/auth/signin", overSmall), 413},
      {"a sign-up over its bound", head("POST /api/v1/auth/signup", overSmall), 413},
      {"a terminal's registration over its bound",
       head("POST /api/v1/tenant/terminals/register", overSmall), 413},
      {"a validate with a body over its bound", head("GET /api/v1/auth/validate", overSmall), 413},
      {"a path no route knows", head("POST /api/v1/nowhere", overSmall), 413},
      {"a product upload over the large bound",
       head("POST /api/v1/tenant/products/sync", kLargeBody + 1), 413},
      {"a sign-in that waits for 100 Continue hears 413 instead",
       head("POST /api/v1/auth/signin", overSmall, "Expect: 100-continue\r\n"), 413},
      {"a chunked sign-in passing its bound",
       "POST /api/v1/auth/signin HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           Format("%zx\r\n", chunk.size()) + chunk + "\r\n0\r\n\r\n",
       413},
      // Within their bounds the bodies are read whole and reach the handler, which asks for
      // a token.
      {"a 1 MiB product upload", head("POST /api/v1/tenant/products/sync", 1 << 20) + megabyte,
       401},
      {"a 1 MiB push of sales", head("POST /api/v1/tenant/sales/sync", 1 << 20) + megabyte, 401},
      {"a sign-in within its bound", head("POST /api/v1/auth/signin", 2) + "{}", 401},
  };
  net::io_context ioc;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = connectFrom(ioc, "127.0.0.1", port_);
    EXPECT_EQ(exchange(*s, c.request), c.status);
  }

  // A client that sends its whole body before it reads hears the answer, not a reset.
  httplib::Client c("127.0.0.1", port_);
  auto r = c.Post("/api/v1/auth/signin", std::string(4 << 20, ' '), "application/json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 413);
  EXPECT_TRUE(json::parse(r->body, nullptr, false).contains("error")) << r->body;
}

}  // namespace
}  // namespace zentrel::cloudserver
