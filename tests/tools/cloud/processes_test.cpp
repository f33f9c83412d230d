// Two zentrel-cloud processes on one PostgreSQL database, as behind a load balancer: eight
// clients write through both at once while another pulls through both, and a terminal's
// socket on one process hears what is pushed through the other. Runs only beside a
// throwaway PostgreSQL server (scripts/with-postgres.sh); skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Boost 1.74's Asio misses this include under C++20.
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/timeutil.h"
#include "test_backend.h"

namespace zentrel::cloudserver {
namespace {

using nlohmann::json;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// One zentrel-cloud process on a free loopback port; stopped with SIGTERM.
class Process {
 public:
  explicit Process(const std::string& db) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(ZENTREL_CLOUD_BIN, ZENTREL_CLOUD_BIN, "--port", "0", "--db", db.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // "zentrel-cloud serving http://127.0.0.1:PORT"
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const size_t colon = line.rfind(':');
    if (line.find("serving") != std::string::npos && colon != std::string::npos)
      port_ = std::stoi(line.substr(colon + 1));
  }
  ~Process() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Reply {
  int status = 0;
  json body;
};

Reply call(int port, const std::string& method, const std::string& path, const json& body,
           const std::string& token) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(std::chrono::seconds(60));
  httplib::Headers h;
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  const std::string text = body.is_null() ? "" : body.dump();
  httplib::Result r = method == "GET" ? c.Get(path, h) : c.Post(path, h, text, "application/json");
  if (!r) return {};
  return {r->status, json::parse(r->body, nullptr, false)};
}

// A terminal's socket, read with a bound on every wait.
class Socket {
 public:
  bool Open(int port, const std::string& target, const std::string& token) {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).connect(
        tcp::endpoint(net::ip::address_v4::loopback(), static_cast<uint16_t>(port)), ec);
    if (ec) return false;
    ws_.set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& req) { req.set("Authorization", "Bearer " + token); }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), target, ec);
    return !ec;
  }
  // The next frame's "event", or nothing after 20 s of silence.
  std::optional<std::string> NextEvent() {
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(20));
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    return json::parse(beast::buffers_to_string(buffer.data()), nullptr, false).value("event", "");
  }

 private:
  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_{ioc_};
};

TEST(ServerProcessesTest, TwoProcessesOnOneDatabaseLoseNothingAndShareTheirSockets) {
  if (!testing::OnPostgres()) GTEST_SKIP() << "needs ZENTREL_TEST_POSTGRES";
  const std::string db = testing::StoreFor("/processes/" + std::to_string(::getpid()));
  Process a(db);
  Process b(db);
  ASSERT_NE(a.port(), 0);
  ASSERT_NE(b.port(), 0);
  const int ports[] = {a.port(), b.port()};

  Reply signedUp = call(a.port(), "POST", "/api/v1/auth/signup",
                        {{"company_name", "Shop"}, {"email", "owner@example.com"},
                         {"password", "correct horse"}},
                        "");
  ASSERT_EQ(signedUp.status, 201) << signedUp.body;
  const std::string token = signedUp.body.value("access_token", "");
  const uint64_t tenant = signedUp.body.value("tenant_id", uint64_t{0});
  Reply branch = call(b.port(), "POST", "/api/v1/tenant/branches", {{"name", "Main"}}, token);
  ASSERT_EQ(branch.status, 201) << branch.body;

  // Eight clients, each through both processes in turn: sales of their own, and variants of
  // one shared product (each upload a read-modify-write of the same document).
  constexpr int kClients = 8;
  constexpr int kRounds = 10;
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  std::vector<json> pulled;
  std::thread puller([&] {
    std::string since;
    int turn = 0;
    auto pullOnce = [&] {
      for (;;) {
        Reply r = call(ports[turn++ % 2], "GET",
                       "/api/v1/tenant/sales?limit=50" + (since.empty() ? "" : "&since=" + since),
                       nullptr, token);
        if (r.status != 200) {
          ++failures;
          return;
        }
        for (const json& s : r.body["sales"]) pulled.push_back(s);
        if (!r.body["sales"].empty()) since = r.body["sales"].back().value("updated_at", "");
        if (!r.body.value("has_more", false)) return;
      }
    };
    while (writing.load()) {
      pullOnce();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pullOnce();
  });
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int round = 0; round < kRounds; ++round) {
        const int port = ports[(c + round) % 2];
        const std::string id = std::to_string(c) + "-" + std::to_string(round);
        json sales = json::array({{{"id", "sale-" + id}, {"total", 100 + round}}});
        if (call(port, "POST", "/api/v1/tenant/sales/sync", sales, token).status != 200) ++failures;
        json product = json::array({{{"name", "Tee"},
                                     {"category", "Clothing"},
                                     {"variants", json::array({{{"name", "V " + id},
                                                                {"sku", "SKU-" + id},
                                                                {"price", 1000},
                                                                {"quantity", 1}}})}}});
        if (call(port, "POST", "/api/v1/tenant/products/sync", product, token).status != 200)
          ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  writing = false;
  puller.join();
  EXPECT_EQ(failures.load(), 0);

  // Every sale pulled, each once; "since" is inclusive, so a page's first record may be the
  // previous page's last one again, and is dropped by its stamp.
  std::map<std::string, int> times;
  int64_t previous = 0;
  for (const json& s : pulled) {
    const std::optional<Time> at = Time::Parse(s.value("updated_at", ""));
    ASSERT_TRUE(at.has_value()) << s;
    const int64_t stamp = at->UnixNanos() / 1000;
    if (stamp == previous) continue;
    EXPECT_GT(stamp, previous) << "pulled out of order: " << s;
    previous = stamp;
    ++times[s.value("id", "")];
  }
  EXPECT_EQ(times.size(), size_t{kClients * kRounds});
  for (const auto& [id, n] : times) EXPECT_EQ(n, 1) << id;

  // No upload lost another's variant: the product has all of them, each numbered once.
  for (int port : ports) {
    Reply listed = call(port, "GET", "/api/v1/tenant/products", nullptr, token);
    ASSERT_EQ(listed.status, 200);
    ASSERT_EQ(listed.body.size(), 1u) << listed.body;
    std::set<uint64_t> ids;
    for (const json& v : listed.body[0]["variants"]) ids.insert(v.value("id", uint64_t{0}));
    EXPECT_EQ(ids.size(), size_t{kClients * kRounds}) << "port " << port;
  }

  // A socket on process B hears a push made through A.
  Socket socket;
  ASSERT_TRUE(socket.Open(b.port(),
                          "/ws/branch/" + std::to_string(tenant) + "/" +
                              std::to_string(branch.body.value("id", uint64_t{0})),
                          token));
  ASSERT_EQ(call(a.port(), "POST", "/api/v1/tenant/sales/sync", json::array({{{"id", "late"}}}), token).status,
            200);
  std::optional<std::string> event = socket.NextEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(*event, "sales_updated");
}

// Runs zentrel-cloud with `args`; its exit status.
int runCloud(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>(ZENTREL_CLOUD_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(ZENTREL_CLOUD_BIN, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ServerProcessesTest, ASqliteFileMovesIntoPostgresWhole) {
  if (!testing::OnPostgres()) GTEST_SKIP() << "needs ZENTREL_TEST_POSTGRES";
  char folder[] = "/tmp/zentrel-migrate-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/cloud.db";
  std::string token;
  {
    Process sqlite(file);
    ASSERT_NE(sqlite.port(), 0);
    Reply up = call(sqlite.port(), "POST", "/api/v1/auth/signup",
                    {{"company_name", "Shop"}, {"email", "owner@example.com"},
                     {"password", "correct horse"}},
                    "");
    ASSERT_EQ(up.status, 201) << up.body;
    token = up.body.value("access_token", "");
    ASSERT_EQ(call(sqlite.port(), "POST", "/api/v1/tenant/sales/sync",
                   json::array({{{"id", "s1"}, {"total", 500}}}), token)
                  .status,
              200);
  }
  const std::string db = testing::StoreFor(file);
  EXPECT_EQ(runCloud({"migrate", "--from", file, "--db", db}), 0);

  Process postgres(db);
  ASSERT_NE(postgres.port(), 0);
  // The account, its password, its token and its records came along.
  EXPECT_EQ(call(postgres.port(), "POST", "/api/v1/auth/signin",
                 {{"email", "owner@example.com"}, {"password", "correct horse"}}, "")
                .status,
            200);
  Reply sales = call(postgres.port(), "GET", "/api/v1/tenant/sales", nullptr, token);
  ASSERT_EQ(sales.status, 200) << sales.body;
  ASSERT_EQ(sales.body["sales"].size(), 1u);
  EXPECT_EQ(sales.body["sales"][0].value("id", ""), "s1");
  // A new tenant is numbered after the copied one.
  Reply next = call(postgres.port(), "POST", "/api/v1/auth/signup",
                    {{"company_name", "Next"}, {"email", "next@example.com"},
                     {"password", "correct horse"}},
                    "");
  ASSERT_EQ(next.status, 201) << next.body;
  EXPECT_EQ(next.body.value("tenant_id", uint64_t{0}), 2u);

  // A second copy finds the tenant there and copies nothing.
  EXPECT_EQ(runCloud({"migrate", "--from", file, "--db", db}), 1);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zentrel::cloudserver
