// zentrel-cloud under the loads that used to stall it: another process holding the SQLite
// file's write lock, and one product with 20,000 new variants. Neither holds up another
// tenant's work. Times are compared with each other, never with a fixed figure.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_server.h"

namespace zentrel::cloudserver {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

class StallTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ok()); }

  struct Reply {
    int status = 0;
    json body;
  };
  Reply call(const std::string& method, const std::string& path, const json& body,
             const std::string& token) {
    httplib::Client c("127.0.0.1", server_.port());
    c.set_read_timeout(std::chrono::seconds(120));
    c.set_write_timeout(std::chrono::seconds(120));
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    h.emplace("X-Branch-ID", "1");
    const std::string text = body.is_null() ? "" : body.dump();
    httplib::Result r = method == "GET" ? c.Get(path, h) : c.Post(path, h, text, "application/json");
    if (!r) return {};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  // A new tenant's owner token.
  std::string tenant(const std::string& email) {
    Reply r = call("POST", "/api/v1/auth/signup",
                   {{"company_name", "Shop"}, {"email", email}, {"password", "correct horse"}}, "");
    EXPECT_EQ(r.status, 201) << r.body;
    return r.body.value("access_token", "");
  }
  // How long one read of the tenant's products takes, in milliseconds.
  double timedRead(const std::string& token) {
    const auto start = Clock::now();
    EXPECT_EQ(call("GET", "/api/v1/tenant/products", nullptr, token).status, 200);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  testing::TestServer server_;
};

TEST_F(StallTest, AWriteLockHeldFromOutsideHoldsUpNoRead) {
  if (testing::OnPostgres()) GTEST_SKIP() << "a SQLite file's lock";
  const std::string a = tenant("a@example.com");
  const std::string b = tenant("b@example.com");
  const double usual = timedRead(b);

  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open(server_.dbPath().c_str(), &outside), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Reads go on beside the lock...
  double slowest = 0;
  for (int i = 0; i < 5; ++i) slowest = std::max(slowest, timedRead(b));
  // ...while a write waits for it, and is answered "busy, try again" rather than failed.
  const auto start = Clock::now();
  Reply write = call("POST", "/api/v1/tenant/products/sync",
                     json::array({{{"name", "Tee"}, {"category", "Clothing"}}}), a);
  const double waited = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  EXPECT_EQ(write.status, 503) << write.body;
  sqlite3_exec(outside, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(outside);
  EXPECT_LT(slowest, waited / 10) << "reads took " << slowest << " ms (" << usual
                                  << " ms without the lock); the write waited " << waited << " ms";
  // Once the lock is gone the write goes through.
  EXPECT_EQ(call("POST", "/api/v1/tenant/products/sync",
                 json::array({{{"name", "Tee"}, {"category", "Clothing"}}}), a)
                .status,
            200);
}

TEST_F(StallTest, TwentyThousandNewVariantsInOneUploadHoldUpNoOtherTenant) {
  const std::string big = tenant("big@example.com");
  const std::string small = tenant("small@example.com");
  json variants = json::array();
  for (int i = 0; i < 20000; ++i) {
    variants.push_back({{"name", "Size " + std::to_string(i)},
                        {"sku", "SKU-" + std::to_string(i)},
                        {"price", 1000},
                        {"quantity", i % 7}});
  }
  const json upload = json::array({{{"name", "Tee"}, {"category", "Clothing"}, {"variants", variants}}});

  std::atomic<bool> uploading{true};
  double uploadMs = 0;
  std::thread uploader([&] {
    const auto start = Clock::now();
    EXPECT_EQ(call("POST", "/api/v1/tenant/products/sync", upload, big).status, 200);
    uploadMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    uploading = false;
  });
  // Another tenant's reads and uploads while it runs.
  double slowest = 0;
  int during = 0;
  while (uploading.load()) {
    slowest = std::max(slowest, timedRead(small));
    EXPECT_EQ(call("POST", "/api/v1/tenant/products/sync",
                   json::array({{{"name", "Cap"}, {"category", "Hats"}}}), small)
                  .status,
              200);
    ++during;
  }
  uploader.join();
  RecordProperty("upload_ms", std::to_string(uploadMs));
  RecordProperty("other_tenant_slowest_read_ms", std::to_string(slowest));
  EXPECT_GE(during, 1);
  EXPECT_LT(slowest, uploadMs) << "another tenant's read waited out the upload";

  // Every variant is there, numbered once, with its stock.
  Reply listed = call("GET", "/api/v1/tenant/products?branch_id=1", nullptr, big);
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body.size(), 1u);
  const json& stored = listed.body[0]["variants"];
  ASSERT_EQ(stored.size(), 20000u);
  std::set<uint64_t> ids;
  int64_t stock = 0;
  for (const json& v : stored) {
    ids.insert(v.value("id", uint64_t{0}));
    stock += v.value("quantity", int64_t{0});
  }
  EXPECT_EQ(ids.size(), 20000u);
  int64_t sent = 0;
  for (int i = 0; i < 20000; ++i) sent += i % 7;
  EXPECT_EQ(stock, sent);

  // The SKU index finds one of them.
  auto side = testing::OpenTestStorage(server_.dbPath());
  ASSERT_TRUE(side.ok()) << side.error().Message();
  auto found = (*side)->FindSku(1, "SKU-12345");
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].productKey, "tee\nclothing");
  EXPECT_TRUE(ids.count((*found)[0].variantID));

  // Sent again, nothing new is made: the same 20,000 variants.
  ASSERT_EQ(call("POST", "/api/v1/tenant/products/sync", upload, big).status, 200);
  listed = call("GET", "/api/v1/tenant/products", nullptr, big);
  ASSERT_EQ(listed.body[0]["variants"].size(), 20000u);
}

}  // namespace
}  // namespace zentrel::cloudserver
