// The headless bridge over real HTTP on loopback.
#include "shell/bridge/bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "app/binding.h"

namespace zentrel::bridge {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Bind(registry_, "Echo", access::Open(), [](std::string s) { return s; });
    Bind(registry_, "Fail", access::Open(), []() -> Status { return Error("cannot complete a sale with no items"); });
    bridge_ = std::make_unique<HeadlessBridge>(registry_, BridgeOptions{});
    ASSERT_TRUE(bridge_->Start().ok());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", bridge_->Port());
  }
  void TearDown() override { bridge_->Stop(); }

  httplib::Headers bearer() const { return {{"Authorization", "Bearer " + bridge_->Token()}}; }

  OperationRegistry registry_;
  std::unique_ptr<HeadlessBridge> bridge_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(BridgeTest, OperationsAnswerWithTheirStatus) {
  struct {
    const char* path;
    const char* body;
    int status;
    const char* want;
  } cases[] = {
      {"/rpc/Echo", "[\"hi\"]", 200, "\"hi\""},
      {"/rpc/Fail", "[]", 422, "{\"error\":\"cannot complete a sale with no items\"}"},
      {"/rpc/Nope", "[]", 404, "{\"error\":\"unknown operation Nope\"}"},
      {"/rpc/Echo", "not json", 400, "{\"error\":\"arguments must be a JSON array\"}"},
      {"/rpc/Echo", "[42]", 400, nullptr},
  };
  for (const auto& c : cases) {
    auto res = client_->Post(c.path, bearer(), c.body, "application/json");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path << " " << c.body;
    if (c.want) {
      EXPECT_EQ(res->body, c.want) << c.path << " " << c.body;
    }
  }
}

TEST_F(BridgeTest, RepliesAreNeverCompressed) {
  // Compression on loopback only costs time (Brotli of a large catalogue took minutes).
  std::string big = "[\"" + std::string(200000, 'x') + "\"]";
  httplib::Headers headers = bearer();
  headers.emplace("Accept-Encoding", "gzip, deflate, br, zstd");
  auto res = client_->Post("/rpc/Echo", headers, big, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_EQ(res->body.size(), big.size() - 2);
  res = client_->Get("/index.html", headers);
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
}

TEST_F(BridgeTest, TokenIsNeededAndKeptInACookie) {
  auto res = client_->Post("/rpc/Echo", "[\"x\"]", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  res = client_->Get("/index.html");
  EXPECT_EQ(res->status, 401) << "the front end needs the token too";
  res = client_->Get("/?token=wrong");
  EXPECT_EQ(res->status, 401);

  res = client_->Get(("/?token=" + bridge_->Token()).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  std::string cookie = res->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  std::string pair = cookie.substr(0, cookie.find(';'));
  res = client_->Post("/rpc/Echo", {{"Cookie", pair}}, "[\"x\"]", "application/json");
  EXPECT_EQ(res->status, 200);
  res = client_->Get("/", {{"Cookie", pair}});
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");

  // A page of another site, or a rebound host name, gets nothing even with the cookie.
  res = client_->Post("/rpc/Echo", {{"Cookie", pair}, {"Origin", "http://evil.example"}}, "[\"x\"]", "application/json");
  EXPECT_EQ(res->status, 403);
  res = client_->Post("/rpc/Echo", {{"Cookie", pair}, {"Host", "evil.example"}}, "[\"x\"]", "application/json");
  EXPECT_EQ(res->status, 403);
}

TEST_F(BridgeTest, EventsStreamToSubscribers) {
  std::string received;
  std::mutex mu;
  std::condition_variable cv;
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
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !received.empty(); }));
  }
  auto ctx = std::make_shared<events::ShellContext>();
  ctx->frontend = ctx->events = bridge_->Runtime();
  events::Emit(ctx, "sales-updated", {nlohmann::json{{"id", 1}}});
  reader.join();
  EXPECT_NE(received.find("event: sales-updated\ndata: [{\"id\":1}]\n\n"), std::string::npos) << received;
}

}  // namespace
}  // namespace zentrel::bridge
