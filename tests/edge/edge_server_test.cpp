// The edge server over real HTTP and HTTPS on 127.0.0.1: the session token and its cookie,
// the certificate it serves, phone baskets held at catalogue prices, and the display feed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "edge/edge_server.h"
#include "services/pos_service.h"
#include "services/service_fixture.h"

namespace zentrel::edge {
namespace {

// The exact error text of every 401 answer.
const char* kBadLink = "This link is not valid for this till. Scan the code on the counter screen.";

// Uses the database cell, the temporary directory and the data helpers (variant, create, config,
// exec, lease) inherited from ServiceTest.
class EdgeServerTest : public services::testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The POS service is given the same database cell before the server is built, so held carts
    // written through the server can be listed through pos_.
    pos_->SetDB(cell_);
    EdgeServerOptions options;
    options.bindHost = "127.0.0.1";
    // A 50 ms heartbeat keeps data flowing on idle streams. The vanished-display test and
    // StreamReader's shutdown both wait on that.
    options.heartbeat = std::chrono::milliseconds(50);
    options.addresses = [] { return std::vector<std::string>{}; };
    server_ = std::make_unique<EdgeServer>(cell_, pos_, nullptr, feed_, options);
    // Start returns the phone link, which the certificate test compares with the secure port and
    // the token.
    auto link = server_->Start();
    ASSERT_TRUE(link.ok()) << link.error().Message();
    phoneLink_ = *link;
  }
  void TearDown() override {
    // The server is destroyed before the base fixture's teardown, while the database cell it was
    // given still exists.
    server_.reset();
    ServiceTest::TearDown();
  }

  // A fresh plain-HTTP client for each call, with a 10-second read timeout.
  httplib::Client plain() {
    httplib::Client c("127.0.0.1", server_->GetLocalHTTPPort());
    c.set_read_timeout(std::chrono::seconds(10));
    return c;
  }
  // Presents the session token in the X-Zentrel-Edge header.
  httplib::Headers withToken() { return {{"X-Zentrel-Edge", EdgeSessionToken()}}; }

  httplib::Result checkout(const nlohmann::json& body) {
    return plain().Post("/api/checkout", withToken(), body.dump(), "application/json");
  }

  std::shared_ptr<services::POSService> pos_ = std::make_shared<services::POSService>();
  DisplayFeed feed_;
  std::unique_ptr<EdgeServer> server_;
  std::string phoneLink_;
};

// The token is 48 lowercase hex digits and stays the same on every call in one process.
// WithSessionToken appends t with ? or &, depending on whether the link already has a query, and
// leaves an empty link empty. WithoutQuery drops everything from the ?.
TEST(EdgeTokenTest, TokenIsFortyEightHexDigitsAndLinksCarryIt) {
  const std::string token = EdgeSessionToken();
  ASSERT_EQ(token.size(), 48u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(token, EdgeSessionToken()) << "the token never changes within a run";

  struct Case {
    std::string link, want;
  } cases[] = {
      {"http://10.0.0.5:8080/display", "http://10.0.0.5:8080/display?t=" + token},
      {"http://10.0.0.5:8080/display?x=1", "http://10.0.0.5:8080/display?x=1&t=" + token},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WithSessionToken(c.link), c.want) << c.link;
  EXPECT_EQ(WithoutQuery(cases[1].want), "http://10.0.0.5:8080/display");
}

TEST(EdgeTokenTest, LANAddressPrefersTheFirstPrivateOne) {
  struct Case {
    std::vector<std::string> addresses;
    std::string want;
  } cases[] = {
      {{"169.254.1.2", "192.168.1.20", "10.1.1.1"}, "192.168.1.20"},
      {{"169.254.1.2"}, "169.254.1.2"},
      {{"8.8.4.4", "172.16.0.9", "172.32.0.1"}, "172.16.0.9"},
      {{"172.32.0.1", "8.8.4.4"}, "8.8.4.4"},
      {{}, "127.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseLANAddress(c.addresses), c.want) << c.want;
}

TEST(EdgeTokenTest, OnlyTheTillsOwnMachineCountsAsTheTill) {
  struct Case {
    const char* addr;
    bool till;
  } cases[] = {{"127.0.0.1", true},     {"127.0.1.1", true},   {"::1", true},
               {"::ffff:127.0.0.1", true}, {"192.168.1.30", false}, {"10.0.0.7", false},
               {"::ffff:192.168.1.30", false}, {"fe80::1", false},  {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsTillPeer(c.addr), c.till) << c.addr;
}

TEST_F(EdgeServerTest, OnlyTheExactTokenPassesAndAPresentedTokenBecomesACookie) {
  const std::string token = EdgeSessionToken();
  std::string offByOne = token;
  // Changing the last character to one that differs keeps the length at 48 while guaranteeing a
  // mismatch.
  offByOne.back() = offByOne.back() == 'a' ? 'b' : 'a';
  struct Case {
    std::string name;
    httplib::Headers headers;
    std::string query;
    int status;
    bool setsCookie;
  } cases[] = {
      {"no token", {}, "", 401, false},
      {"one character off", {{"X-Zentrel-Edge", offByOne}}, "", 401, false},
      {"one character short", {{"X-Zentrel-Edge", token.substr(1)}}, "", 401, false},
      {"short query", {}, "?t=" + token.substr(0, 47), 401, false},
      {"header", {{"X-Zentrel-Edge", token}}, "", 200, true},
      {"query", {}, "?t=" + token, 200, true},
      {"cookie", {{"Cookie", "other=1; zentrel_edge=" + token}}, "", 200, false},
      {"wrong cookie", {{"Cookie", "zentrel_edge=" + offByOne}}, "", 401, false},
  };
  for (const auto& c : cases) {
    // Each case asks for the display state with its own headers or query. A token in the header or
    // the query sets the cookie, while a valid cookie is accepted without being set again.
    auto res = plain().Get(("/api/display/state" + c.query).c_str(), c.headers);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(nlohmann::json::parse(res->body).value("error", ""), kBadLink) << c.name;
    }
    EXPECT_EQ(res->has_header("Set-Cookie"), c.setsCookie) << c.name;
    if (c.setsCookie) {
      // Over plain HTTP the cookie has no Secure flag. The TLS test below expects the same cookie
      // with Secure added.
      EXPECT_EQ(res->get_header_value("Set-Cookie"),
                "zentrel_edge=" + token + "; Path=/; HttpOnly; SameSite=Strict")
          << c.name << ": no Secure over plain HTTP";
    }
  }
}

TEST_F(EdgeServerTest, PreflightAndCertificateNeedNoToken) {
  // The preflight OPTIONS request needs no token and gets 200, an empty body and a wildcard
  // origin.
  auto options = plain().Options("/api/checkout");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 200);
  EXPECT_TRUE(options->body.empty());
  EXPECT_EQ(options->get_header_value("Access-Control-Allow-Origin"), "*");

  // The certificate download needs no token, and the server returns the same PEM that
  // CertificatePEM() returns.
  auto cert = plain().Get("/zentrel-edge.crt");
  ASSERT_TRUE(cert);
  EXPECT_EQ(cert->status, 200);
  EXPECT_EQ(cert->get_header_value("Content-Type"), "application/x-x509-ca-cert");
  EXPECT_EQ(cert->get_header_value("Content-Disposition"), "attachment; filename=\"zentrel-edge.crt\"");
  EXPECT_EQ(cert->body, server_->CertificatePEM());
}

// The served certificate, read with OpenSSL, and a TLS client that trusts only it: the
// handshake verifies the name 127.0.0.1 against the certificate's alternative names.
TEST_F(EdgeServerTest, TheServedCertificateIsASelfSignedServerCertificateForThisTill) {
  auto served = plain().Get("/zentrel-edge.crt");
  ASSERT_TRUE(served && served->status == 200);
  // Reads the served PEM through a memory BIO, and both the BIO and the certificate are freed by
  // their unique_ptr deleters.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(served->body.data(), static_cast<int>(served->body.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  ASSERT_TRUE(cert);

  char subject[256] = {};
  X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof subject);
  EXPECT_STREQ(subject, "/CN=Zentrel Edge Server/O=Zentrel Local Edge");
  // A subject equal to the issuer shows the certificate is self-signed.
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
  EXPECT_TRUE(X509_get_extended_key_usage(cert.get()) & XKU_SSL_SERVER);
  EXPECT_EQ(X509_check_ca(cert.get()), 0) << "not a certificate authority";
  // X509_get_ext_d2i returns a decoded copy that the caller owns, hence BASIC_CONSTRAINTS_free
  // below.
  auto* bc = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert.get(), NID_basic_constraints, nullptr, nullptr));
  ASSERT_TRUE(bc) << "basic constraints are present";
  EXPECT_FALSE(bc->ca);
  BASIC_CONSTRAINTS_free(bc);
  // The alternative names cover localhost, zentrel-edge.local and the IP address 127.0.0.1.
  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(cert.get(), "zentrel-edge.local", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.1", 0), 1);

  // The served PEM is written to a file because the TLS client takes its trusted certificates from
  // a path.
  std::string caPath = tmp_.file("edge.crt");
  {
    FILE* f = std::fopen(caPath.c_str(), "w");
    ASSERT_TRUE(f);
    std::fwrite(served->body.data(), 1, served->body.size(), f);
    std::fclose(f);
  }
  httplib::SSLClient tls("127.0.0.1", server_->GetSecurePort());
  tls.set_ca_cert_path(caPath.c_str());
  tls.enable_server_certificate_verification(true);
  auto res = tls.Get("/api/display/state", withToken());
  ASSERT_TRUE(res) << "the handshake verifies against the served certificate";
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Set-Cookie"),
            "zentrel_edge=" + EdgeSessionToken() + "; Path=/; HttpOnly; SameSite=Strict; Secure");
  EXPECT_EQ(phoneLink_, "https://127.0.0.1:" + std::to_string(server_->GetSecurePort()) + "?t=" + EdgeSessionToken());
  EXPECT_EQ(feed_.GetCurrentDisplayState().MobileURL, phoneLink_);
}

// The cases run in order against one database, so held is the running total of held carts. A bad
// line after a good one rejects the whole basket, and an empty basket answers 200 but holds
// nothing. In the last case the phone's prices and product_id are ignored, and the customer name
// is trimmed.
TEST_F(EdgeServerTest, BasketsAreHeldAtCataloguePricesAndOnlyForKnownCustomers) {
  auto soap = variant("Soap", "Default", 450, 10);
  auto rice = variant("Rice", "5kg", 7200, 10);
  models::Customer ada;
  ada.Name = "Ada";
  ada = create(ada);

  struct Case {
    std::string name;
    nlohmann::json body;
    int status;
    std::string error;  // for 400
    size_t held;        // carts held after the call, in all
  } cases[] = {
      {"not JSON", "{", 400, "invalid payload", 0},
      {"empty basket", {{"items", nlohmann::json::array()}}, 200, "", 0},
      {"a line with no quantity after a good one",
       {{"items", {{{"variant_id", soap.ID}, {"quantity", 1}}, {{"variant_id", rice.ID}, {"quantity", 0}}}}},
       400, "that basket has a line with no quantity", 0},
      {"an item not on sale", {{"items", {{{"variant_id", 999999}, {"quantity", 1}}}}}, 400,
       "one of those items is no longer on sale here", 0},
      {"a customer this shop does not know",
       {{"items", {{{"variant_id", soap.ID}, {"quantity", 1}}}}, {"customer_id", 424242}}, 400,
       "that customer is not known at this shop", 0},
      {"prices set by the phone",
       {{"items",
         {{{"variant_id", soap.ID}, {"product_id", rice.ProductID}, {"quantity", 2}, {"price", 1}},
          {{"variant_id", rice.ID}, {"quantity", 1}, {"price", 0.01}}}},
        {"customer_id", ada.ID},
        {"customer_name", "  Ada <b>  "},
        {"payment_method", "transfer"}},
       200, "", 1},
  };
  for (const auto& c : cases) {
    // A string body is sent as raw text so malformed JSON can reach the server, and an object goes
    // through checkout(), which dumps it.
    auto res = c.body.is_string()
                   ? plain().Post("/api/checkout", withToken(), c.body.get<std::string>(), "application/json")
                   : checkout(c.body);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    auto answer = nlohmann::json::parse(res->body);
    if (c.status == 400) {
      EXPECT_EQ(answer.value("error", ""), c.error) << c.name;
    } else {
      EXPECT_EQ(answer.value("status", ""), "checkout complete") << c.name;
    }
    // The held-cart count is checked after every call, so a rejected basket shows no partial hold.
    EXPECT_EQ(pos_->ListHeldCarts(db_).size(), c.held) << c.name;
  }

  auto carts = pos_->ListHeldCarts(db_);
  ASSERT_EQ(carts.size(), 1u);
  const auto& cart = carts.front();
  // The label is a fixed prefix followed by the trimmed customer name, with its markup kept as
  // plain text.
  EXPECT_EQ(cart.Label, "\xf0\x9f\x93\xb1 Self-Checkout \xe2\x80\x94 Ada <b>");
  EXPECT_EQ(cart.CustomerID, ada.ID);
  EXPECT_EQ(cart.PaymentMethod, "transfer");
  ASSERT_EQ(cart.Items.size(), 2u);
  EXPECT_EQ(cart.Items[0].VariantID, soap.ID);
  EXPECT_DOUBLE_EQ(cart.Items[0].Price, 450);
  EXPECT_DOUBLE_EQ(cart.Items[1].Price, 7200);
  // The total comes from catalogue prices: 2 × 450 + 7200 = 8100, not from the 1 and 0.01 the
  // phone sent.
  EXPECT_DOUBLE_EQ(cart.Total, 2 * 450 + 7200);
  auto recalled = pos_->RecallCart(cart.ID);
  ASSERT_TRUE(recalled.ok());
  // The phone sent rice's product_id on the soap line, and the recalled item still carries soap's
  // product.
  EXPECT_EQ((*recalled)[0].ProductID, soap.ProductID) << "the product comes from the catalogue too";
}

TEST_F(EdgeServerTest, CatalogueAndCustomerLookupForThePhone) {
  // config(7.5) sets the VAT rate that /api/products reports as vat_rate.
  config(7.5);
  auto plainSoap = variant("Soap", "Default", 450, 10);
  auto bigRice = variant("Rice", "5kg", 7200, 0);
  auto products = plain().Get("/api/products", withToken());
  ASSERT_TRUE(products && products->status == 200);
  auto list = nlohmann::json::parse(products->body);
  EXPECT_DOUBLE_EQ(list.value("vat_rate", 0.0), 7.5);
  ASSERT_EQ(list["products"].size(), 2u);
  EXPECT_EQ(list["products"][0]["name"], "Soap");
  // A "Default" variant is listed under the product name alone, and other variants as "<product> -
  // <variant>".
  EXPECT_EQ(list["products"][1]["name"], "Rice - 5kg");
  EXPECT_EQ(list["products"][1]["id"], bigRice.ID);
  EXPECT_EQ(list["products"][0]["sku"], plainSoap.SKU);

  // Returns the HTTP status and the parsed body, or 0 and null JSON when no response came back.
  auto lookup = [&](const nlohmann::json& body) {
    auto res = plain().Post("/api/customer/lookup", withToken(), body.dump(), "application/json");
    EXPECT_TRUE(res);
    return res ? std::make_pair(res->status, nlohmann::json::parse(res->body)) : std::make_pair(0, nlohmann::json());
  };
  auto [status, first] = lookup({{"phone", "08031234567"}});
  EXPECT_EQ(status, 200);
  uint64_t id = first.value("customer_id", uint64_t{0});
  ASSERT_NE(id, 0u);
  // The same phone returns the existing customer even when a different name is sent. The row read
  // back below still has the name it was created with.
  EXPECT_EQ(lookup({{"name", "Someone else"}, {"phone", "08031234567"}}).second.value("customer_id", uint64_t{0}), id);
  auto l = lease();
  auto name = l->Scalar("SELECT name FROM customers WHERE id = ?", {db::V(id)});
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(std::get<std::string>(*name), "Guest (08031234567)");
  // A lookup without a phone, and one with a 33-digit phone, are refused with 400.
  EXPECT_EQ(lookup({{"name", "x"}}).first, 400);
  EXPECT_EQ(lookup({{"phone", std::string(33, '1')}}).first, 400);
}

TEST_F(EdgeServerTest, TheSelfCheckoutPageShowsShopNamesAsText) {
  models::TenantConfig c = config();
  exec("UPDATE tenant_configs SET company_name = '<script>alert(1)</script> & Co'");
  auto page = plain().Get("/", withToken());
  ASSERT_TRUE(page && page->status == 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The company name is HTML-escaped in the page, and the raw script tag must not appear anywhere.
  EXPECT_NE(page->body.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; Co"), std::string::npos);
  EXPECT_EQ(page->body.find("<script>alert(1)"), std::string::npos);
  // A leftover "{{" would mean a template placeholder was not filled.
  EXPECT_EQ(page->body.find("{{"), std::string::npos) << "every template value is filled in";
}

// Reads a display stream on a thread of its own and hands over each "data:" line.
class StreamReader {
 public:
  // Runs one blocking GET on its own thread. Chunks are joined in buffer_, split on the blank line
  // that ends each event, and the text after "data:" is parsed as JSON. Returning false from the
  // receiver aborts the request, so stop_ takes effect at the next chunk, which the server's
  // heartbeat keeps coming.
  StreamReader(int port, httplib::Headers headers) {
    thread_ = std::thread([this, port, headers] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(std::chrono::seconds(30));
      c.Get("/api/display/events", headers, [this](const char* data, size_t len) {
        std::lock_guard lock(mu_);
        buffer_.append(data, len);
        // Any event cut across chunks stays in buffer_ until its closing blank line arrives.
        for (size_t end; (end = buffer_.find("\n\n")) != std::string::npos;) {
          std::string event = buffer_.substr(0, end);
          buffer_.erase(0, end + 2);
          if (auto at = event.find("data:"); at != std::string::npos)
            events_.push_back(nlohmann::json::parse(event.substr(at + 5)));
        }
        cv_.notify_all();
        return !stop_;
      });
    });
  }
  // stop_ is set under the lock so the receiver sees it. join waits until the next chunk makes the
  // receiver return false, or until the read times out after 30 s.
  ~StreamReader() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    thread_.join();
  }
  // The first event that satisfies `want`, waiting at most 10 seconds.
  std::optional<nlohmann::json> next(const std::function<bool(const nlohmann::json&)>& want) {
    std::unique_lock lock(mu_);
    std::optional<nlohmann::json> found;
    cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      while (!events_.empty()) {
        auto e = std::move(events_.front());
        events_.pop_front();
        if (want(e)) {
          found = std::move(e);
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string buffer_;
  // Parsed events not yet taken by next(), oldest first.
  std::deque<nlohmann::json> events_;  // GUARDED_BY(mu_)
  bool stop_ = false;                  // GUARDED_BY(mu_)
  std::thread thread_;
};

TEST_F(EdgeServerTest, AStreamGetsTheStateAtOnceAndThenEveryCartChange) {
  // The theme is set before the stream opens, so the first event shows it was sent the current
  // state rather than a change.
  feed_.BroadcastDisplayEvent(kThemeChange, "light");
  StreamReader reader(server_->GetLocalHTTPPort(), withToken());
  auto first = reader.next([](const nlohmann::json&) { return true; });
  ASSERT_TRUE(first) << "the current state arrives before any change";
  EXPECT_EQ((*first)["theme"], "light");
  EXPECT_TRUE((*first)["cart"].is_null());

  // The markup in the item name must come back unchanged, because the stream carries JSON, not
  // HTML.
  nlohmann::json cart = {{"items", {{{"name", "</script><b>Soap"}, {"qty", 2}, {"unit_price", 450}}}}, {"total", 900}};
  feed_.BroadcastDisplayEvent(kCartUpdate, cart);
  // Events before the cart update are skipped by this predicate.
  auto update = reader.next([](const nlohmann::json& s) { return !s["cart"].is_null(); });
  ASSERT_TRUE(update);
  EXPECT_EQ((*update)["cart"], cart);
}

// The client hangs up after its first event. The server can only notice when a heartbeat write
// fails, so the loop polls for up to 400 × 25 ms = 10 s for the stream count to fall to zero.
TEST_F(EdgeServerTest, AVanishedDisplayIsNoticedAndItsSlotFreed) {
  {
    httplib::Client c("127.0.0.1", server_->GetLocalHTTPPort());
    bool gotFirst = false;
    c.Get("/api/display/events", withToken(), [&](const char*, size_t) {
      gotFirst = true;
      return false;  // hang up after the first event
    });
    EXPECT_TRUE(gotFirst);
  }
  // The heartbeat's write fails once the client is gone; the stream lets go of its slot.
  for (int i = 0; i < 400 && feed_.StreamCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(feed_.StreamCount(), 0u);
}

TEST_F(EdgeServerTest, TheDisplayCanBeDrivenFromTheTillsOwnMachine) {
  auto res = plain().Post("/api/display/sync", withToken(),
                          R"({"type":"CART_UPDATE","payload":{"total":5}})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(nlohmann::json::parse(feed_.GetCurrentDisplayState().Cart)["total"], 5);
  auto bad = plain().Post("/api/display/sync", withToken(), "nope", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

}  // namespace
}  // namespace zentrel::edge
