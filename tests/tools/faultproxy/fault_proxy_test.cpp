// The fault proxy between real clients and small targets on loopback: each fault as the
// client and the target see it, the cut link, the seeded draws and websocket pass-through.
#include "fault_proxy.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

// GCC 12 sees a null dereference in Asio's inlined scheduler bookkeeping that cannot happen
// (the calling thread is always one of the io_context's) and, in sanitized builds, an
// uninitialized read of Beast's parsed Content-Length that is set before it is read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#pragma GCC diagnostic pop

namespace zentrel::faultproxy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// An HTTP target that counts requests per path and echoes the body it got.
class EchoTarget {
 public:
  EchoTarget() {
    auto echo = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        ++hits_[req.path];
        order_.push_back(req.path);
      }
      res.set_content(req.body, "text/plain");
    };
    server_.Get(".*", echo);
    server_.Post(".*", echo);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing to a server that has not started its loop yet.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~EchoTarget() {
    server_.stop();
    thread_.join();
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_[path];
  }
  // The paths of the requests served, in the order they arrived.
  std::vector<std::string> Order() {
    std::lock_guard lock(mu_);
    return order_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, int> hits_;  // GUARDED_BY(mu_)
  std::vector<std::string> order_;   // GUARDED_BY(mu_)
};

// A websocket target that serves one connection, echoing every message.
class WebsocketEchoTarget {
 public:
  WebsocketEchoTarget() {
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      tcp::socket socket(ioc_);
      acceptor_.accept(socket, ec);
      accepted_ = true;
      if (ec) return;
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept(ec);
      while (!ec) {
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        if (!ec) ws.write(buffer.data(), ec);
      }
    });
  }
  ~WebsocketEchoTarget() {
    if (!accepted_) {  // nobody came: let the accept return
      tcp::socket poke(ioc_);
      boost::system::error_code ec;
      poke.connect(acceptor_.local_endpoint(), ec);
    }
    thread_.join();
  }

  std::string URL() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::atomic<bool> accepted_{false};
  std::thread thread_;
};

std::unique_ptr<FaultProxy> startProxy(const std::string& target, FaultPlan plan = {},
                                       uint64_t seed = 1) {
  auto proxy = std::make_unique<FaultProxy>(target, plan, seed);
  auto port = proxy->Start();
  EXPECT_TRUE(port.ok()) << port.error().Message();
  return proxy;
}

// What the client sees.
enum class Seen { kEcho, kNoAnswer, kNoFullAnswer, kStatus };

struct FaultCase {
  const char* name;
  double FaultPlan::*rate;  // set to 1; nullptr for none
  Seen seen;
  int status;      // for kStatus
  int targetHits;  // requests the target served
};

// Names the case in test listings and failures.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTableTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultTableTest, ClientAndTargetSeeTheFault) {
  const FaultCase& c = GetParam();
  EchoTarget target;
  FaultPlan plan;
  if (c.rate != nullptr) plan.*c.rate = 1.0;
  plan.maxDelay = 20ms;
  plan.reorderWindow = 20ms;
  plan.timeoutHold = 10min;  // only the client giving up or Stop ends it
  auto proxy = startProxy(target.URL(), plan);

  httplib::Client client(proxy->BaseURL());
  client.set_read_timeout(1, 0);
  const std::string path = std::string("/case/") + c.name;
  const std::string body(2000, 'x');
  auto res = client.Post(path, body, "text/plain");

  switch (c.seen) {
    case Seen::kEcho:
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, body);
      break;
    case Seen::kNoAnswer:
      EXPECT_FALSE(res);
      break;
    case Seen::kNoFullAnswer:
      EXPECT_TRUE(!res || res->body.size() < body.size());
      break;
    case Seen::kStatus:
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      EXPECT_EQ(res->status, c.status);
      EXPECT_NE(res->body.find("\"error\""), std::string::npos) << res->body;
      break;
  }
  EXPECT_EQ(target.Hits(path), c.targetHits);
  proxy->Stop();  // must not wait for a held request
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTableTest,
    testing::Values(FaultCase{"transparent", nullptr, Seen::kEcho, 0, 1},
                    FaultCase{"dropRequest", &FaultPlan::dropRequest, Seen::kNoAnswer, 0, 0},
                    FaultCase{"dropAnswer", &FaultPlan::dropAnswer, Seen::kNoAnswer, 0, 1},
                    FaultCase{"duplicateRequest", &FaultPlan::duplicateRequest, Seen::kEcho, 0, 2},
                    FaultCase{"status500", &FaultPlan::status500, Seen::kStatus, 500, 0},
                    FaultCase{"status502", &FaultPlan::status502, Seen::kStatus, 502, 0},
                    FaultCase{"cut", &FaultPlan::cut, Seen::kNoFullAnswer, 0, 1},
                    FaultCase{"timeout", &FaultPlan::timeout, Seen::kNoAnswer, 0, 0},
                    FaultCase{"delay", &FaultPlan::delay, Seen::kEcho, 0, 1},
                    FaultCase{"reorder", &FaultPlan::reorder, Seen::kEcho, 0, 1}),
    [](const testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

TEST(FaultProxyTest, KeptAliveConnectionServesEveryRequest) {
  EchoTarget target;
  auto proxy = startProxy(target.URL());
  httplib::Client client(proxy->BaseURL());
  client.set_keep_alive(true);
  for (int i = 0; i < 3; ++i) {
    auto res = client.Post("/kept", "n" + std::to_string(i), "text/plain");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->body, "n" + std::to_string(i));
  }
  EXPECT_EQ(target.Hits("/kept"), 3);
  FaultCounters c = proxy->Counters();
  EXPECT_EQ(c.connections, 1u);
  EXPECT_EQ(c.requests, 3u);
  EXPECT_EQ(c.forwarded, 3u);
}

// Waits (bounded by the test's time limit) until the proxy has counted an event.
template <typename Pred>
void awaitCounters(const FaultProxy& proxy, Pred pred) {
  while (!pred(proxy.Counters())) std::this_thread::yield();
}

TEST(FaultProxyTest, HeldRequestGoesAfterALaterOne) {
  EchoTarget target;
  FaultPlan hold;
  hold.reorder = 1.0;
  hold.reorderWindow = 10min;  // only the later request releases it
  auto proxy = startProxy(target.URL(), hold);

  std::thread first([&] {
    httplib::Client client(proxy->BaseURL());
    auto res = client.Get("/first");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  });
  awaitCounters(*proxy, [](const FaultCounters& c) { return c.reordered == 1; });
  proxy->SetPlan({});
  httplib::Client client(proxy->BaseURL());
  auto res = client.Get("/second");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  first.join();
  EXPECT_EQ(target.Order(), (std::vector<std::string>{"/second", "/first"}));
}

TEST(FaultProxyTest, StopEndsAnUnansweredRequest) {
  EchoTarget target;
  FaultPlan plan;
  plan.timeout = 1.0;
  plan.timeoutHold = 10min;
  auto proxy = startProxy(target.URL(), plan);
  const std::string base = proxy->BaseURL();

  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"),
                  static_cast<unsigned short>(std::stoi(base.substr(base.rfind(':') + 1)))});
  const std::string request = "GET /held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  awaitCounters(*proxy, [](const FaultCounters& c) { return c.timedOut == 1; });

  proxy->Stop();
  char byte = 0;
  boost::system::error_code ec;
  socket.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(target.Hits("/held"), 0);
}

TEST(FaultProxyTest, UnreachableTargetAnswers502) {
  // A bound socket that does not listen: connections to it are refused.
  asio::io_context ioc;
  tcp::socket closed(ioc, {asio::ip::make_address_v4("127.0.0.1"), 0});
  auto proxy = startProxy("http://127.0.0.1:" + std::to_string(closed.local_endpoint().port()));
  httplib::Client client(proxy->BaseURL());
  auto res = client.Get("/anything");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 502);
  EXPECT_EQ(proxy->Counters().targetFailures, 1u);
}

TEST(FaultProxyTest, StartRefusesOtherSchemesAndTakenPorts) {
  EchoTarget target;
  EXPECT_FALSE(FaultProxy("https://127.0.0.1:1").Start().ok());
  auto first = startProxy(target.URL());
  const std::string base = first->BaseURL();
  FaultProxy second(target.URL());
  EXPECT_FALSE(second.Start(std::stoi(base.substr(base.rfind(':') + 1))).ok());
}

TEST(FaultProxyTest, CutLinkRefusesUntilRestored) {
  EchoTarget target;
  auto proxy = startProxy(target.URL());
  httplib::Client client(proxy->BaseURL());

  proxy->SetLinkCut(true);
  EXPECT_FALSE(client.Get("/offline"));
  EXPECT_EQ(target.Hits("/offline"), 0);
  EXPECT_GE(proxy->Counters().refused, 1u);

  proxy->SetLinkCut(false);
  auto res = client.Get("/offline");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(target.Hits("/offline"), 1);
}

TEST(FaultProxyTest, SameSeedDrawsSameFaults) {
  EchoTarget target;
  FaultPlan plan;
  plan.dropRequest = 0.25;
  plan.status500 = 0.25;
  plan.status502 = 0.25;
  // The status each of a run of requests got; 0 for no answer.
  auto outcomes = [&](uint64_t seed) {
    auto proxy = startProxy(target.URL(), plan, seed);
    httplib::Client client(proxy->BaseURL());
    std::vector<int> seen;
    for (int i = 0; i < 24; ++i) {
      auto res = client.Get("/seeded");
      seen.push_back(res ? res->status : 0);
    }
    return seen;
  };
  std::vector<int> first = outcomes(7);
  EXPECT_EQ(outcomes(7), first);
  EXPECT_NE(outcomes(8), first);
  EXPECT_EQ(std::set<int>(first.begin(), first.end()).size(), 4u)  // 0, 200, 500, 502
      << "24 draws at these rates give every outcome";
}

TEST(FaultProxyTest, WebsocketPassesThroughUntilTheLinkIsCut) {
  WebsocketEchoTarget target;
  auto proxy = startProxy(target.URL());
  const std::string base = proxy->BaseURL();
  const std::string host = base.substr(std::string("http://").size());

  asio::io_context ioc;
  websocket::stream<tcp::socket> ws(ioc);
  tcp::resolver resolver(ioc);
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", host.substr(host.find(':') + 1)));
  ws.handshake(host, "/ws/branch/1/1");
  for (const std::string message : {"hello", "again"}) {
    ws.write(asio::buffer(message));
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), message);
  }
  EXPECT_EQ(proxy->Counters().websockets, 1u);

  proxy->SetLinkCut(true);
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  ws.read(buffer, ec);  // returns once the proxy closed the socket
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace zentrel::faultproxy
