// The customer display operations as the till calls them: who may call them, and the cloud
// checkout link fetched from a cloud server on loopback and served from the cache while the
// cloud cannot give a new one.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_fixture.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;

// The cloud's checkout-link endpoint: answers 200 with a link issued "now" (the test's clock),
// or the status it is told to.
class CheckoutLinkCloud {
 public:
  // The handler captures the clock by reference, so the clock must outlive the server. The issue
  // time 't' is read from it, which lets the test build the expected link itself.
  explicit CheckoutLinkCloud(ManualClock& clock) {
    server_.Get("/api/v1/tenant/checkout-link", [this, &clock](const httplib::Request& req, httplib::Response& res) {
      // This is set on every request, so authorised() reflects only the most recent one.
      authorised_ = req.has_header("Authorization");
      // status_ is atomic because answer() runs on the test thread while this handler runs on the
      // server thread.
      if (status_ != 200) {
        res.status = status_;
        res.set_content(R"({"error":"not now"})", "application/json");
        return;
      }
      res.set_content(json{{"tenant_id", 1}, {"branch_id", 2}, {"terminal_id", "term-A"},
                           {"t", clock.Now().UnixSeconds()}, {"token", "tok/1"}}
                          .dump(),
                      "application/json");
    });
    // Binding to any free loopback port avoids fixed-port clashes; url() reports the port that was
    // chosen.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The server listens on its own thread, and the wait that follows keeps the first request from
    // arriving before it is running.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~CheckoutLinkCloud() { stop(); }
  // Stops the server and joins its thread. The joinable check lets the destructor call this again
  // after a test has already stopped the cloud.
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(int status) { status_ = status; }
  bool authorised() const { return authorised_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> status_{200};
  std::atomic<bool> authorised_{false};
  std::thread thread_;
};

class DisplayOpsTest : public AppFixture {
 protected:
  // A manual clock moves only on Advance, so the 1499- and 1500-second boundaries are exact.
  bool manualTime() const override { return true; }
  std::string cloudURL() const override { return cloud_.url(); }
  // clock_ comes from the base fixture, which is constructed before this member, so the reference
  // handed to the cloud is already valid.
  CheckoutLinkCloud cloud_{clock_};
};

TEST_F(DisplayOpsTest, OnlyASignedInTillUserDrivesTheDisplay) {
  configure();
  auto nobody = std::make_shared<Session>();
  // A session with no signed-in user. Each operation gets arguments of its own shape, so the
  // refusal comes from the missing sign-in rather than from bad input.
  for (const char* op : {"SyncCustomerDisplayEvent", "SyncCustomerDisplayState", "GetCloudCheckoutURL", "GetCustomerDisplayLinks"}) {
    CallOutcome out = ops_.Call(op, op == std::string("SyncCustomerDisplayEvent") ? json{"CART_CLEARED", "{}"}
                                    : op == std::string("SyncCustomerDisplayState") ? json{"", "", "", ""}
                                                                                    : json::array(),
                                nobody);
    EXPECT_EQ(out.kind, CallOutcome::Kind::kSignInRequired) << op;
  }

  SessionPtr cashier = signIn(user("bola", role("Cashier", {"pos:read", "pos:write"})));
  call(cashier, "SyncCustomerDisplayEvent", {"CART_UPDATE", R"({"items":[{"name":"Soap","qty":2}],"total":900})"});
  json state = call(cashier, "GetCustomerDisplayState", json::array());
  EXPECT_EQ(state["cart"]["total"], 900);
  // A payload that is not JSON clears only the payment slot; the cart from the earlier event
  // stays.
  call(cashier, "SyncCustomerDisplayEvent", {"PAYMENT_PENDING", "not json"});
  state = call(cashier, "GetCustomerDisplayState", json::array());
  EXPECT_TRUE(state["payment"].is_null()) << "a payload that does not decode is null";
  EXPECT_EQ(state["cart"]["total"], 900);
  // Empty state strings clear the cart.
  call(cashier, "SyncCustomerDisplayState", {"", "", "", ""});
  EXPECT_TRUE(call(cashier, "GetCustomerDisplayState", json::array())["cart"].is_null());
  // No edge server in this process: the links are empty rather than an error.
  EXPECT_EQ(call(cashier, "GetCustomerDisplayLinks", json::array())["phone"], "");
}

TEST_F(DisplayOpsTest, TheCheckoutLinkComesFromTheCloudAndIsServedStaleFor1500Seconds) {
  SessionPtr admin = signIn(user("ada", adminRole()));
  // Before configure the terminal has no cloud identity, so the link cannot be requested.
  EXPECT_EQ(refusal(admin, "GetCloudCheckoutURL", json::array()), "this terminal is not set up yet");

  configure();
  // The link is built from the cloud's fixed answer: tenant and branch in the path, then the issue
  // time, the token with its slash escaped as %2F, and the terminal id.
  const std::string link = cloud_.url() + "/checkout/1/2?t=" + std::to_string(clock_.Now().UnixSeconds()) +
                           "&token=tok%2F1&terminal=term-A";
  // A mode change puts the fresh link on the display.
  call(admin, "SyncCustomerDisplayEvent", {"MODE_CHANGE", R"({"mode":"self_checkout"})"});
  json state = call(admin, "GetCustomerDisplayState", json::array());
  EXPECT_EQ(state["mode"], "self_checkout");
  EXPECT_EQ(state["cloud_checkout_url"], link);
  EXPECT_TRUE(cloud_.authorised()) << "the request is authorised as every cloud request";
  call(admin, "SyncCustomerDisplayEvent", {"MODE_CHANGE", R"({"mode":"cart"})"});

  // From here on the cloud answers 500. The link fetched at the mode change is still served from
  // cache at 1499 seconds, and one second more lets the failure reach the caller.
  cloud_.answer(500);
  clock_.Advance(std::chrono::seconds(1499));
  EXPECT_EQ(call(admin, "GetCloudCheckoutURL", json::array()), link);
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(refusal(admin, "GetCloudCheckoutURL", json::array()), "cloud refused the checkout link (HTTP 500)");

  // With the server stopped the request cannot connect, which gives a different refusal from an
  // HTTP error status.
  cloud_.stop();
  EXPECT_EQ(refusal(admin, "GetCloudCheckoutURL", json::array()).rfind("cloud unreachable: ", 0), 0u);
}

}  // namespace
}  // namespace zentrel::testing
