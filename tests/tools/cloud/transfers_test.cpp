// zentrel-cloud's transfers between branches, over real HTTP on loopback: who may send from
// and receive at which branch, a receipt taken once, and what a line carries for the
// receiving branch to match by SKU.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "test_server.h"

namespace zentrel::cloudserver {
namespace {

using nlohmann::json;

// Each test gets its own TestServer; SetUp stops the test when it did not start, since every
// helper below talks to its port.
class TransfersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ok()); }

  struct Reply {
    int status = 0;
    json body;
  };
  // Sends the bearer token and, when given, the terminal as X-Terminal-ID. A request with no
  // answer gives status 0 and a null body; a body that is not JSON parses to a discarded value
  // instead of throwing. A null `body` is sent as an empty string.
  Reply call(const std::string& method, const std::string& path, const json& body,
             const std::string& token, const std::string& terminal = "") {
    httplib::Client c("127.0.0.1", server_.port());
    httplib::Headers h = {{"Authorization", "Bearer " + token}};
    if (!terminal.empty()) h.emplace("X-Terminal-ID", terminal);
    const std::string text = body.is_null() ? "" : body.dump();
    httplib::Result r = method == "GET" ? c.Get(path, h) : c.Post(path, h, text, "application/json");
    if (!r) return {};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  // Expects 201 and returns the new owner's access token, empty when no answer came; each call
  // makes a separate tenant.
  std::string signUp(const std::string& email) {
    httplib::Client c("127.0.0.1", server_.port());
    auto r = c.Post("/api/v1/auth/signup",
                    json{{"company_name", "Shop"}, {"email", email}, {"password", "correct horse"}}.dump(),
                    "application/json");
    EXPECT_TRUE(r && r->status == 201);
    return r ? json::parse(r->body).value("access_token", "") : "";
  }
  // Any status but 200 gives an empty token; this lets each terminal have a token of its own for
  // the same owner.
  std::string signIn(const std::string& email) {
    httplib::Client c("127.0.0.1", server_.port());
    auto r = c.Post("/api/v1/auth/signin", json{{"email", email}, {"password", "correct horse"}}.dump(),
                    "application/json");
    return r && r->status == 200 ? json::parse(r->body).value("access_token", "") : "";
  }
  // A terminal of `branch` with a token of its own.
  std::string terminal(const std::string& email, const std::string& id, uint64_t branch) {
    // The terminal's id goes both in the body and as the X-Terminal-ID header, and registration
    // must answer 200.
    const std::string token = signIn(email);
    EXPECT_EQ(call("POST", "/api/v1/tenant/terminals/register",
                   {{"id", id}, {"branch_id", branch}, {"name", id}}, token, id)
                  .status,
              200);
    return token;
  }

  testing::TestServer server_;
};

// The cases take 1 as the Ikeja terminal's branch, 2 as Lekki, 3 as Yaba's terminal's branch and 9
// as a branch the tenant does not have.
TEST_F(TransfersTest, BranchesSendAndReceiveOnlyTheirOwn) {
  const std::string owner = signUp("a@example.com");
  for (const char* name : {"Ikeja", "Lekki", "Yaba"})
    ASSERT_EQ(call("POST", "/api/v1/tenant/branches", {{"name", name}}, owner).status, 201);
  // The catalogue knows the SKU: the line carries the cloud's variant.
  ASSERT_EQ(call("POST", "/api/v1/tenant/products/sync",
                 json::array({{{"name", "Water"}, {"category", "Drinks"},
                               {"variants", json::array({{{"name", "50cl"}, {"sku", "WAT"}, {"price", 250}}})}}}),
                 owner)
                .status,
            200);
  const std::string ikeja = terminal("a@example.com", "T-IKEJA", 1);
  const std::string yaba = terminal("a@example.com", "T-YABA", 3);
  // Every send comes from the Ikeja terminal with its token and header, with one line for variant
  // 7 and SKU WAT.
  auto send = [&](uint64_t from, uint64_t to, int units) {
    return call("POST", "/api/v1/inventory/transfer",
                {{"origin_branch_id", from}, {"destination_branch_id", to},
                 {"items", json::array({{{"variant_id", 7}, {"sku", "WAT"}, {"expected_quantity", units}}})}},
                ikeja, "T-IKEJA");
  };
  // Only the last case succeeds, so the rejected ones must leave nothing behind for the pending
  // list below to count. From branch 2 gives 403 because the terminal belongs to branch 1.
  struct Case {
    const char* what;
    uint64_t from, to;
    int units, status;
  } cases[] = {
      {"from another branch than the terminal's", 2, 3, 1, 403},
      {"to its own branch", 1, 1, 1, 400},
      {"to a branch the tenant does not have", 1, 9, 1, 400},
      {"no units", 1, 2, 0, 400},
      {"to Lekki", 1, 2, 5, 200},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.from, c.to, c.units).status, c.status) << c.what;

  // Exactly one pending transfer for branch 2 shows that only the accepted send was stored. Its
  // line keeps variant_id 7 as sent and carries the catalogue's SKU and name found by WAT.
  Reply pending = call("GET", "/api/v1/inventory/transfers/pending/2", nullptr, owner);
  ASSERT_EQ(pending.status, 200);
  ASSERT_EQ(pending.body["transfers"].size(), 1u);
  const json& line = pending.body["transfers"][0]["items"][0];
  EXPECT_EQ(line["variant_id"], 7);
  EXPECT_EQ(line["variant"]["sku"], "WAT");
  EXPECT_EQ(line["variant"]["name"], "50cl");
  // A reply without an id gives "0", so the calls below would then use transfer 0.
  const std::string id = std::to_string(pending.body["transfers"][0].value("id", 0));
  // Four of the five units sent are booked in.
  const json got = {{"items", json::array({{{"variant_id", 7}, {"received_quantity", 4}}})}};

  // Yaba's terminal may not book it in; another tenant does not even see it.
  EXPECT_EQ(call("POST", "/api/v1/inventory/transfers/" + id + "/receive", got, yaba, "T-YABA").status, 403);
  // A different tenant gets 404 rather than 403, and its own list is empty.
  const std::string stranger = signUp("b@example.com");
  EXPECT_EQ(call("POST", "/api/v1/inventory/transfers/" + id + "/receive", got, stranger).status, 404);
  EXPECT_TRUE(call("GET", "/api/v1/inventory/transfers/all", nullptr, stranger).body.empty());
  // Booked in once.
  Reply received = call("POST", "/api/v1/inventory/transfers/" + id + "/receive", got, owner);
  ASSERT_EQ(received.status, 200) << received.body;
  EXPECT_EQ(received.body["items"][0]["received_quantity"], 4);
  EXPECT_EQ(received.body["status"], "received");
  // A second receipt of the same transfer answers 409, and the received transfer is no longer
  // pending at branch 2.
  EXPECT_EQ(call("POST", "/api/v1/inventory/transfers/" + id + "/receive", got, owner).status, 409);
  EXPECT_TRUE(call("GET", "/api/v1/inventory/transfers/pending/2", nullptr, owner).body["transfers"].empty());
}

}  // namespace
}  // namespace zentrel::cloudserver
