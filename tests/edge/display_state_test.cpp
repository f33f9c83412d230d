// The display state's update rules, its bounded feed, and the cloud checkout link cache.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "edge/checkout_link.h"
#include "edge/display_state.h"
#include "support/manual_clock.h"

namespace zentrel::edge {
namespace {

using nlohmann::json;

// Serialises the state with DisplayStateJSON and parses it back, so the tests check the snake_case
// JSON keys the display reads rather than the struct fields.
json stateOf(const DisplayFeed& feed) { return json::parse(DisplayStateJSON(feed.GetCurrentDisplayState())); }

TEST(DisplayStateTest, AFreshStateIsTheCartViewInTheDarkTheme) {
  DisplayFeed feed;
  json s = stateOf(feed);
  EXPECT_EQ(s["mode"], "cart");
  EXPECT_EQ(s["theme"], "dark");
  EXPECT_EQ(s["currency"], "\xe2\x82\xa6");
  EXPECT_EQ(s["company_name"], "Zentrel");
  // Cart, payment and sale_complete start as JSON null, not as empty objects.
  for (const char* key : {"cart", "payment", "sale_complete"}) EXPECT_TRUE(s[key].is_null()) << key;
}

// Each case starts from a fresh feed and applies its steps in order. Mode, theme and store info
// accept an object payload, and mode and theme also accept plain text. Text for store info, a
// number for mode and an empty theme change nothing. An empty mode inside an object keeps the
// current mode, but the same event's cloudCheckoutUrl still applies.
TEST(DisplayStateTest, EachEventChangesWhatItsTypeSays) {
  struct Step {
    const char* type;
    json payload;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    json want;  // keys and their expected values afterwards
  } cases[] = {
      {"a cart update removes the payment",
       {{kCartUpdate, {{"total", 1}}}, {kPaymentPending, {{"method", "card"}}}, {kCartUpdate, {{"total", 2}}}},
       {{"cart", {{"total", 2}}}, {"payment", nullptr}, {"sale_complete", nullptr}}},
      {"a pending payment keeps the cart",
       {{kCartUpdate, {{"total", 1}}}, {kPaymentPending, {{"method", "card"}}}},
       {{"cart", {{"total", 1}}}, {"payment", {{"method", "card"}}}}},
      {"a completed sale removes cart and payment",
       {{kCartUpdate, {{"total", 1}}}, {kPaymentPending, {{"total", 1}}}, {kSaleCompleted, {{"receiptNumber", "R1"}}}},
       {{"cart", nullptr}, {"payment", nullptr}, {"sale_complete", {{"receiptNumber", "R1"}}}}},
      {"a cleared cart clears all three",
       {{kSaleCompleted, {{"total", 1}}}, {kCartCleared, nullptr}},
       {{"cart", nullptr}, {"payment", nullptr}, {"sale_complete", nullptr}}},
      {"an empty mode keeps the mode but takes the checkout link",
       {{kModeChange, "self_checkout"}, {kModeChange, {{"mode", ""}, {"cloudCheckoutUrl", "https://c/x"}}}},
       {{"mode", "self_checkout"}, {"cloud_checkout_url", "https://c/x"}}},
      {"a mode of the wrong kind changes nothing", {{kModeChange, 5}}, {{"mode", "cart"}}},
      {"a theme as text or object", {{kThemeChange, "light"}, {kThemeChange, {{"theme", ""}}}}, {{"theme", "light"}}},
      {"store info: an empty name keeps it, an empty logo clears it",
       {{kStoreInfoUpdate, {{"companyName", "Ada Stores"}, {"companyLogo", "https://l/x.png"}, {"currency", "$"}}},
        {kStoreInfoUpdate, {{"companyName", ""}, {"companyLogo", ""}, {"branchName", "Ikeja"}}}},
       {{"company_name", "Ada Stores"}, {"company_logo", ""}, {"branch_name", "Ikeja"}, {"currency", "$"}}},
      {"store info as text changes nothing", {{kStoreInfoUpdate, "Ada"}}, {{"company_name", "Zentrel"}}},
  };
  for (const auto& c : cases) {
    DisplayFeed feed;
    for (const auto& step : c.steps) feed.BroadcastDisplayEvent(step.type, step.payload);
    json s = stateOf(feed);
    // Only the keys listed in want are compared. Every other key is left unchecked for that case.
    for (const auto& [key, value] : c.want.items()) EXPECT_EQ(s[key], value) << c.name << ": " << key;
  }
}

// ManualClock moves time only through Advance, so UpdatedAt can be compared exactly. Setting the
// mobile or cloud link leaves the stamp at its start value, and any broadcast stamps it with the
// current time.
TEST(DisplayStateTest, WritersStampTheTimeExceptForLinks) {
  testing::ManualClock clock;
  DisplayFeed feed(clock.Ptr());
  Time start = feed.GetCurrentDisplayState().UpdatedAt;
  clock.Advance(std::chrono::seconds(5));
  feed.SetMobileURL("https://10.0.0.2:4000?t=x");
  feed.SetCloudCheckoutURL("https://cloud/checkout/1/2");
  EXPECT_EQ(feed.GetCurrentDisplayState().UpdatedAt, start);
  feed.BroadcastDisplayEvent("SOMETHING_NEW", json::object());
  EXPECT_EQ(feed.GetCurrentDisplayState().UpdatedAt, clock.Now()) << "an unknown type still stamps";

  feed.BroadcastDisplayEvent(kCartUpdate, {{"total", 3}});
  // With empty strings and nulls, this update keeps the default mode and company name, empties the
  // cart and leaves the mobile link set above untouched.
  feed.UpdateDisplayState("", "", "", "", nullptr, nullptr, nullptr);
  DisplayState s = feed.GetCurrentDisplayState();
  EXPECT_EQ(s.Mode, "cart");
  EXPECT_EQ(s.CompanyName, "Zentrel");
  EXPECT_TRUE(s.Cart.empty()) << "the four-string update clears the cart";
  EXPECT_EQ(s.MobileURL, "https://10.0.0.2:4000?t=x");
}

// The serialised text may not contain <, > or &, so it can sit inside a script block. Parsing it
// restores the original characters, so the escaping is JSON escaping rather than HTML entities.
TEST(DisplayStateTest, TextFromTheTillCannotEndAScriptBlock) {
  DisplayFeed feed;
  feed.BroadcastDisplayEvent(kCartUpdate, {{"customerName", "</script><img src=x onerror=alert(1)>&"}});
  std::string text = DisplayStateJSON(feed.GetCurrentDisplayState());
  EXPECT_EQ(text.find('<'), std::string::npos);
  EXPECT_EQ(text.find('>'), std::string::npos);
  EXPECT_EQ(text.find('&'), std::string::npos);
  EXPECT_EQ(json::parse(text)["cart"]["customerName"], "</script><img src=x onerror=alert(1)>&");
}

// This subscriber never reads while 15 cart updates arrive. The queue keeps the first kQueueDepth
// of them in order and drops the later ones. Wait with a zero timeout returns nothing once the
// queue is empty, which ends the loop.
TEST(DisplayFeedTest, QueuesAndStreamsAreBounded) {
  DisplayFeed feed;
  auto slow = feed.Subscribe();
  ASSERT_TRUE(slow);
  for (int i = 0; i < 15; ++i) feed.BroadcastDisplayEvent(kCartUpdate, {{"n", i}});
  int got = 0;
  while (auto s = slow->Wait(std::chrono::milliseconds(0))) {
    EXPECT_EQ(json::parse(s->Cart)["n"], got) << "the oldest undelivered changes are kept";
    ++got;
  }
  EXPECT_EQ(got, static_cast<int>(DisplayFeed::kQueueDepth));

  std::vector<DisplayFeed::SubscriptionPtr> more;
  while (auto sub = feed.Subscribe()) more.push_back(sub);
  EXPECT_EQ(feed.StreamCount(), DisplayFeed::kMaxStreams);
  // Unsubscribing marks the subscription closed and frees its slot, so one more Subscribe
  // succeeds.
  feed.Unsubscribe(slow);
  EXPECT_TRUE(slow->Closed());
  EXPECT_TRUE(feed.Subscribe()) << "a freed slot can be taken again";
}

// The link is the base URL, then /checkout/<tenant>/<branch>, then t and the URL-encoded token ("a
// b&c" becomes a%20b%26c). A terminal parameter is added only when terminal_id is not empty. An
// empty token or a body that is not JSON gives the same "invalid checkout link response" error.
TEST(CheckoutLinkTest, AnswersBecomeLinks) {
  struct Case {
    std::string body;
    std::string want;  // empty: invalid
  } cases[] = {
      {R"({"tenant_id":4,"branch_id":9,"terminal_id":"t-1","t":1796000000,"token":"a b&c"})",
       "https://cloud.example/checkout/4/9?t=1796000000&token=a%20b%26c&terminal=t-1"},
      {R"({"tenant_id":4,"branch_id":9,"terminal_id":"","t":5,"token":"x"})",
       "https://cloud.example/checkout/4/9?t=5&token=x"},
      {R"({"tenant_id":4,"branch_id":9,"t":5,"token":""})", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    auto got = ParseCheckoutLinkAnswer("https://cloud.example", c.body);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok()) << c.body;
      EXPECT_EQ(got.error().Message(), "invalid checkout link response");
    } else {
      ASSERT_TRUE(got.ok()) << c.body;
      EXPECT_EQ(got->Link, c.want);
    }
  }
}

// The cached link's age is measured from its issue time, not from when it was fetched. At 1499 s a
// Get whose fetch fails still returns the cached link. At 1500 s the fetch's own error is
// returned, and Is(offline) shows it was passed through unchanged.
TEST(CheckoutLinkTest, ACachedLinkServesUntil1500SecondsAfterItsIssue) {
  testing::ManualClock clock;
  CheckoutLinkCache cache(clock.Ptr());
  const Error offline("offline");
  auto fails = [&]() -> Result<CheckoutLink> { return offline; };
  EXPECT_FALSE(cache.Get(fails).ok()) << "nothing cached yet";

  Time issued = clock.Now();
  auto gives = [&]() -> Result<CheckoutLink> { return CheckoutLink{"https://c/1", issued}; };
  ASSERT_EQ(*cache.Get(gives), "https://c/1");

  clock.Advance(std::chrono::seconds(1499));
  auto stale = cache.Get(fails);
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(*stale, "https://c/1");
  clock.Advance(std::chrono::seconds(1));
  auto expired = cache.Get(fails);
  ASSERT_FALSE(expired.ok());
  EXPECT_TRUE(expired.error().Is(offline));
}

}  // namespace
}  // namespace zentrel::edge
