/*
 * Runs the till's local web server: the customer display page and its event stream, the phone
 * self-checkout page with its catalogue, customer and checkout endpoints, and a certificate
 * download. Start binds a plain HTTP listener and a second listener, HTTPS when a certificate can
 * be made and plain HTTP otherwise, each served on its own thread. Every request first passes
 * gate(), which needs the process-wide session token. Handlers reach Impl through weak pointers,
 * and Stop wakes open streams before stopping the listeners and joining their threads.
 */
#include "edge/edge_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include <set>
#include <thread>

#include "edge/edge_cert.h"
#include "edge/pages.h"
#include "edge/self_checkout.h"
#include "logger/logger.h"
#include "services/pos_service.h"

namespace zentrel::edge {

namespace {

// After a token is shown once in the query or header, this cookie carries it for the page's later
// requests.
constexpr const char* kCookieName = "zentrel_edge";
// The only path gate() lets through without a token.
constexpr const char* kCertPath = "/zentrel-edge.crt";
constexpr const char* kBadLink =
    "This link is not valid for this till. Scan the code on the counter screen.";
// 1 << 20 bytes, that is 1 MiB, is the largest request body any listener accepts.
constexpr size_t kMaxBody = 1 << 20;
// Each open display stream keeps one pool thread busy while it waits for changes. 96 threads leave
// room for other requests even with all 32 streams open.
constexpr size_t kPoolThreads = 96;
constexpr size_t kMaxPhone = 32;
constexpr size_t kMaxName = 120;

// Turns 24 random bytes into 48 lowercase hex characters. When RAND_bytes fails the result is
// empty, and TokenMatches then refuses every token.
std::string makeToken() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(48);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}


// Escapes both quote kinds as well, so the result is safe in text and in a quoted attribute such
// as the logo's src.
std::string htmlEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

bool isPrivate(const in_addr& a) {
  uint32_t h = ntohl(a.s_addr);
  return (h >> 24) == 10 || (h >> 16) == 0xC0A8 || (h >> 20) == 0xAC1;
}

// Splits on ';' and strips leading spaces from each part. It matches "name=" exactly, so
// "zentrel_edge2=x" does not match. "a=1; zentrel_edge=abc" gives "abc"; the first match wins and
// an absent cookie gives "".
std::string cookieValue(const std::string& header, const std::string& name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(pos, end - pos);
    size_t b = part.find_first_not_of(' ');
    if (b != std::string::npos) part = part.substr(b);
    if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 &&
        part[name.size()] == '=')
      return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return "";
}

void answerJSON(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  // Uses replace so that invalid UTF-8 never makes dump() throw inside a handler.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void answerError(httplib::Response& res, int status, const std::string& message) {
  answerJSON(res, status, nlohmann::json{{"error", message}});
}

std::string sseEvent(const DisplayState& s) {
  // DisplayStateJSON has no raw newlines, so one data line carries the whole state and the blank
  // line ends the event.
  return "event:display_state\ndata:" + DisplayStateJSON(s) + "\n\n";
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // Resumes the search after the inserted text, so a replacement that contains `from` cannot loop.
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

// Only links a page may load as an image: http(s) and inline images.
bool isImageLink(const std::string& link) {
  // rfind(prefix, 0) checks only position 0, so it acts as a prefix test.
  return link.rfind("https://", 0) == 0 || link.rfind("http://", 0) == 0 ||
         link.rfind("data:image/", 0) == 0;
}

}  // namespace

std::string EdgeSessionToken() {
  // Made once per process under call_once, so every link and every check share one token.
  static std::once_flag once;
  static std::string token;
  std::call_once(once, [] { token = makeToken(); });
  return token;
}

std::string WithSessionToken(const std::string& link) {
  std::string token = EdgeSessionToken();
  if (link.empty() || token.empty()) return link;
  return link + (link.find('?') == std::string::npos ? "?" : "&") + "t=" + QueryEscaped(token);
}

bool TokenMatches(std::string_view presented) {
  const std::string& token = EdgeSessionToken();
  // The length check comes first because CRYPTO_memcmp needs equal sizes. Its time does not depend
  // on where the bytes differ.
  if (token.empty() || presented.size() != token.size()) return false;
  return CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

bool IsTillPeer(const std::string& addr) {
  in_addr a{};
  if (inet_pton(AF_INET, addr.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, addr.c_str(), &a6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
}

// When the link has no '?', find gives npos and substr keeps the whole link.
std::string WithoutQuery(const std::string& link) { return link.substr(0, link.find('?')); }

// Picks the first private address. Without one it keeps the last valid address, and with none at
// all it keeps 127.0.0.1. A public address followed by a private one gives the private one.
std::string ChooseLANAddress(const std::vector<std::string>& ipv4) {
  std::string chosen = "127.0.0.1";
  for (const auto& text : ipv4) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) continue;
    chosen = text;
    if (isPrivate(a)) break;
  }
  return chosen;
}

std::vector<std::string> MachineIPv4Addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    in_addr a{};
    if (i->ifa_addr->sa_family == AF_INET) {
      a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& a6 = reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
      if (!IN6_IS_ADDR_V4MAPPED(&a6)) continue;
      std::memcpy(&a.s_addr, &a6.s6_addr[12], 4);
    } else {
      continue;
    }
    if ((ntohl(a.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &a, text, sizeof text)) out.emplace_back(text);
  }
  freeifaddrs(list);
  return out;
}

// ---- The server ----

struct EdgeServer::Impl : std::enable_shared_from_this<EdgeServer::Impl> {
  // database() asks this cell for its current database on each use rather than keeping one.
  std::shared_ptr<db::DbCell> db;
  std::shared_ptr<services::POSService> pos;
  std::function<events::Context()> context;
  // A reference: the feed must outlive the server.
  DisplayFeed& feed;
  EdgeServerOptions options;

  // Set by Start, read-only afterwards.
  std::unique_ptr<httplib::Server> plain;
  // Either an SSLServer or, as a fallback, a plain Server.
  std::unique_ptr<httplib::Server> second;
  std::vector<std::thread> threads;
  // Stays 0 when the plain listener could not bind; the display URL getters then return "".
  int httpPort = 0;
  int port = 0;
  std::string ip = "127.0.0.1";
  // Set only when the TLS listener has bound; otherwise the certificate route answers 404.
  std::string certPEM;

  // Set once by Stop. Streams check it so that none starts or continues after Stop.
  std::atomic<bool> stopping{false};
  std::mutex streamsMu;
  // Lets Stop reach every open stream, because their threads may be blocked in Wait.
  std::set<DisplayFeed::SubscriptionPtr> streams;  // GUARDED_BY(streamsMu)

  Impl(std::shared_ptr<db::DbCell> d, std::shared_ptr<services::POSService> p,
       std::function<events::Context()> c, DisplayFeed& f, EdgeServerOptions o)
      : db(std::move(d)), pos(std::move(p)), context(std::move(c)), feed(f),
        options(std::move(o)) {}

  // nullptr when there is no cell. Handlers pass it on, so each helper must handle a missing
  // database.
  db::DbPtr database() const { return db ? db->Current() : nullptr; }

  void seedDisplay();
  void configure(httplib::Server& svr, bool tls);
  void routes(httplib::Server& svr);
  httplib::Server::HandlerResponse gate(const httplib::Request& req, httplib::Response& res,
                                        bool tls);
  void serve(httplib::Server* svr, const char* stopped);
  void streamEvents(const httplib::Request& req, httplib::Response& res);
  void checkout(const httplib::Request& req, httplib::Response& res);
  void lookupCustomer(const httplib::Request& req, httplib::Response& res);
  void selfCheckoutPage(httplib::Response& res);
};

// Reads the first tenant_configs row and the first display_settings row. Any failure leaves seed
// fields empty, and ApplySeed keeps the defaults for those.
void EdgeServer::Impl::seedDisplay() {
  db::DbPtr database = this->database();
  if (!database) return;
  auto lease = database->Acquire();
  if (!lease.ok()) return;
  DisplayFeed::Seed seed;
  auto st = (*lease)->Prepare(
      "SELECT COALESCE(company_name, ''), COALESCE(company_logo, ''), COALESCE(branch_name, ''),"
      " COALESCE(terminal_name, ''), COALESCE(reference, ''), COALESCE(branch_id, 0)"
      " FROM tenant_configs ORDER BY id LIMIT 1");
  if (st.ok()) {
    auto row = st->Step();
    if (row.ok() && *row) {
      seed.CompanyName = st->Text(0);
      seed.CompanyLogo = st->Text(1);
      seed.BranchName = st->Text(2);
      seed.TerminalName = st->Text(3);
      seed.TenantReference = st->Text(4);
      // Looks up the branches table only when the config has no branch name but names a branch id.
      if (seed.BranchName.empty() && st->Int(5) != 0) {
        auto name = (*lease)->Scalar("SELECT COALESCE(name, '') FROM branches WHERE id = ?",
                                     {st->Int(5)});
        if (name.ok())
          if (auto* n = std::get_if<std::string>(&*name)) seed.BranchName = *n;
      }
    }
  }
  auto mode = (*lease)->Scalar(
      "SELECT COALESCE(graphical_mode, '') FROM display_settings ORDER BY id LIMIT 1");
  if (mode.ok())
    if (auto* m = std::get_if<std::string>(&*mode)) seed.Mode = *m;
  feed.ApplySeed(seed);
}

httplib::Server::HandlerResponse EdgeServer::Impl::gate(const httplib::Request& req,
                                                        httplib::Response& res, bool tls) {
  using HR = httplib::Server::HandlerResponse;
  // CORS headers go on every answer, refusals included.
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "*");
  // Preflight requests carry no token, so they are answered here before the check.
  if (req.method == "OPTIONS") {
    res.status = 200;
    return HR::Handled;
  }
  if (req.path == kCertPath) return HR::Unhandled;

  bool fromCookie = false;
  // The token is looked for in this order: the query "t", then the X-Zentrel-Edge header, then the
  // cookie.
  std::string presented = req.get_param_value("t");
  if (presented.empty()) presented = req.get_header_value("X-Zentrel-Edge");
  if (presented.empty()) {
    presented = cookieValue(req.get_header_value("Cookie"), kCookieName);
    fromCookie = true;
  }
  if (!TokenMatches(presented)) {
    answerError(res, 401, kBadLink);
    return HR::Handled;
  }
  // A token shown in the query or header is stored as a cookie, so the page's own requests without
  // "t" still pass. Secure is added only on the TLS listener.
  if (!fromCookie) {
    std::string cookie = std::string(kCookieName) + "=" + presented +
                         "; Path=/; HttpOnly; SameSite=Strict";
    if (tls) cookie += "; Secure";
    res.set_header("Set-Cookie", cookie);
  }
  // Unhandled lets routing continue to the handler.
  return HR::Unhandled;
}

void EdgeServer::Impl::configure(httplib::Server& svr, bool tls) {
  // Each listener gets its own pool of 96 threads.
  svr.new_task_queue = [] { return new httplib::ThreadPool(kPoolThreads); };
  svr.set_tcp_nodelay(true);
  svr.set_read_timeout(std::chrono::seconds(30));
  // A display stream writes only a small event or a heartbeat at a time: a write that cannot
  // finish in this long means the client is gone, and its thread is freed.
  svr.set_write_timeout(std::chrono::seconds(30));
  svr.set_keep_alive_timeout(5);
  svr.set_payload_max_length(kMaxBody);
  // A weak pointer, so a listener's callbacks never keep Impl alive. Once Impl is gone, requests
  // are marked handled without running any handler.
  std::weak_ptr<Impl> weak = weak_from_this();
  svr.set_pre_routing_handler([weak, tls](const httplib::Request& req, httplib::Response& res) {
    auto self = weak.lock();
    if (!self) return httplib::Server::HandlerResponse::Handled;
    return self->gate(req, res, tls);
  });
  // The path only: the query carries the session token.
  svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    // Logs only refused requests, and only the path without the query, so the session token never
    // reaches the log.
    if (res.status >= 400)
      logger::Info("edge request refused", {logger::Str("method", req.method),
                                            logger::Str("path", req.path),
                                            logger::Int("status", res.status)});
  });
  svr.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        // Answers 500 with the exception's message logged, or "unknown" when it is not a
        // std::exception.
        std::string what = "unknown";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        logger::Error("edge handler failed", {logger::Str("path", req.path), logger::Str("error", what)});
        answerError(res, 500, "internal error");
      });
  routes(svr);
}

void EdgeServer::Impl::routes(httplib::Server& svr) {
  std::weak_ptr<Impl> weak = weak_from_this();
  // Wraps a handler so that it runs only while Impl still exists.
  auto with = [weak](auto fn) {
    return [weak, fn](const httplib::Request& req, httplib::Response& res) {
      if (auto self = weak.lock()) fn(*self, req, res);
    };
  };

  svr.Get(kCertPath, with([](Impl& self, const httplib::Request&, httplib::Response& res) {
            if (self.certPEM.empty()) {
              res.status = 404;
              res.set_content("Certificate not available", "text/plain");
              return;
            }
            res.set_header("Content-Disposition", "attachment; filename=\"zentrel-edge.crt\"");
            res.set_content(self.certPEM, "application/x-x509-ca-cert");
          }));
  svr.Get("/", with([](Impl& self, const httplib::Request&, httplib::Response& res) {
            self.selfCheckoutPage(res);
          }));
  svr.Get("/api/categories", with([](Impl& self, const httplib::Request&, httplib::Response& res) {
            auto out = ListCategories(self.database());
            // A failed listing still answers 200 with an empty list, so the page renders.
            answerJSON(res, 200, out.ok() ? *out : nlohmann::json{{"categories", nlohmann::json::array()}});
          }));
  svr.Get("/api/products", with([](Impl& self, const httplib::Request&, httplib::Response& res) {
            auto out = ListProducts(self.database());
            answerJSON(res, 200, out.ok() ? *out : nlohmann::json{{"products", nlohmann::json::array()}});
          }));
  svr.Post("/api/customer/lookup", with([](Impl& self, const httplib::Request& req, httplib::Response& res) {
             self.lookupCustomer(req, res);
           }));
  svr.Post("/api/checkout", with([](Impl& self, const httplib::Request& req, httplib::Response& res) {
             self.checkout(req, res);
           }));

  // The customer display.
  auto displayPage = [](Impl&, const httplib::Request&, httplib::Response& res) {
    // One handler serves both display paths.
    res.set_content(std::string(pages::DisplayPage()), "text/html; charset=utf-8");
  };
  svr.Get("/display", with(displayPage));
  svr.Get("/customer-display", with(displayPage));
  svr.Get("/display-icon.png", with([](Impl&, const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "public, max-age=86400");
            res.set_content(std::string(pages::DisplayIcon()), "image/png");
          }));
  svr.Get("/qrcode.js", with([](Impl&, const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "public, max-age=86400");
            res.set_content(std::string(pages::QRScript()), "text/javascript; charset=utf-8");
          }));
  // Serves the whole state at once, so a page whose stream dropped snapshots can poll and catch
  // up.
  svr.Get("/api/display/state", with([](Impl& self, const httplib::Request&, httplib::Response& res) {
            res.set_content(DisplayStateJSON(self.feed.GetCurrentDisplayState()), "application/json");
          }));
  svr.Get("/api/display/events", with([](Impl& self, const httplib::Request& req, httplib::Response& res) {
            self.streamEvents(req, res);
          }));
  svr.Post("/api/display/sync", with([](Impl& self, const httplib::Request& req, httplib::Response& res) {
             // Only the till's own machine drives the display; a phone with the link may not.
             if (!IsTillPeer(req.remote_addr)) {
               answerError(res, 403, "only the till can change the customer display");
               return;
             }
             nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
             if (body.is_discarded() || !body.is_object()) {
               answerError(res, 400, "invalid payload");
               return;
             }
             // A missing type stays "", which BroadcastDisplayEvent treats as an unknown type that
             // only stamps UpdatedAt. A missing payload becomes null.
             std::string type;
             if (auto it = body.find("type"); it != body.end() && it->is_string()) type = *it;
             nlohmann::json payload = body.contains("payload") ? body["payload"] : nlohmann::json();
             self.feed.BroadcastDisplayEvent(type, payload);
             answerJSON(res, 200, nlohmann::json{{"status", "ok"}});
           }));
}

void EdgeServer::Impl::streamEvents(const httplib::Request&, httplib::Response& res) {
  DisplayFeed::SubscriptionPtr sub = feed.Subscribe();
  // A subscription taken while stopping is given back at once, so Stop never misses it.
  if (!sub || stopping) {
    if (sub) feed.Unsubscribe(sub);
    answerError(res, 503, "too many display pages are open");
    return;
  }
  {
    std::lock_guard lock(streamsMu);
    streams.insert(sub);
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_header("Connection", "keep-alive");
  // Shared so the provider lambda, which cannot change its copied captures, can still flip the
  // flag after the first chunk.
  auto first = std::make_shared<bool>(true);
  std::weak_ptr<Impl> weak = weak_from_this();
  res.set_chunked_content_provider(
      "text/event-stream",
      [weak, sub, first](size_t, httplib::DataSink& sink) {
        auto self = weak.lock();
        if (!self || self->stopping || sub->Closed()) return false;
        std::string chunk;
        if (*first) {
          *first = false;
          // The first chunk is the current state, so a new page is complete before any change
          // arrives.
          chunk = sseEvent(self->feed.GetCurrentDisplayState());
        } else {
          std::chrono::milliseconds beat = self->options.heartbeat;
          // Drops the strong reference before blocking, so Impl can be destroyed while this thread
          // waits.
          self.reset();  // never keep the server alive while waiting
          auto next = sub->Wait(beat);
          // Unsubscribe or Stop closed the subscription during the wait, so the stream ends.
          if (sub->Closed()) return false;
          // A heartbeat comment: a client that went away fails this write.
          chunk = next ? sseEvent(*next) : std::string(": ping\n\n");
        }
        // Returns false when the client is gone, and httplib then ends the response and calls the
        // done callback.
        return sink.write(chunk.data(), chunk.size());
      },
      [weak, sub, feedPtr = &feed](bool) {
        if (auto self = weak.lock()) {
          std::lock_guard lock(self->streamsMu);
          self->streams.erase(sub);
        }
        feedPtr->Unsubscribe(sub);
      });
}

void EdgeServer::Impl::lookupCustomer(const httplib::Request& req, httplib::Response& res) {
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  std::string name, phone;
  if (!body.is_discarded() && body.is_object()) {
    if (auto it = body.find("name"); it != body.end() && it->is_string()) name = *it;
    if (auto it = body.find("phone"); it != body.end() && it->is_string()) phone = *it;
  }
  // A phone may create customers: only plausible names and numbers are taken.
  if (body.is_discarded() || !body.is_object() || phone.empty() || phone.size() > kMaxPhone ||
      name.size() > kMaxName) {
    answerError(res, 400, "invalid payload");
    return;
  }
  db::DbPtr database = this->database();
  if (!database) {
    // Without a database the answer is an empty object, with no customer_id.
    answerJSON(res, 200, nlohmann::json::object());
    return;
  }
  auto id = LookupOrCreateCustomer(database, name, phone);
  if (!id.ok()) logger::Warn("self-checkout customer look-up failed", {logger::Err(id.error())});
  // A failed look-up is logged and answered as customer_id 0 rather than as an error.
  answerJSON(res, 200, nlohmann::json{{"customer_id", id.ok() ? *id : 0}});
}

void EdgeServer::Impl::checkout(const httplib::Request& req, httplib::Response& res) {
  auto basket = ParseCheckoutRequest(req.body);
  if (!basket.ok()) {
    answerError(res, 400, "invalid payload");
    return;
  }
  db::DbPtr database = this->database();
  auto priced = pricedFromCatalogue(database, basket->Items);
  if (!priced.ok()) {
    answerError(res, 400, priced.error().Message());
    return;
  }
  // A customer named by a phone must be one this shop knows.
  if (basket->CustomerID && *basket->CustomerID != 0) {
    auto known = CustomerExists(database, *basket->CustomerID);
    if (!known.ok() || !*known) {
      answerError(res, 400, "that customer is not known at this shop");
      return;
    }
  } else {
    basket->CustomerID.reset();
  }
  // With no POS service, or an empty priced list, nothing is held, yet the answer is still
  // "checkout complete".
  if (pos && !priced->empty()) {
    auto held = pos->HoldCart(SelfCheckoutLabel(basket->CustomerName), *priced,
                              basket->CustomerID, basket->PaymentMethod);
    if (!held.ok()) {
      answerError(res, 400, held.error().Message());
      return;
    }
    logger::Info("self-checkout basket held", {logger::Str("cart_id", *held),
                                              logger::Int("lines", static_cast<int64_t>(priced->size()))});
    // The new-order event fires only after the cart is held.
    if (context) events::Emit(context(), events::Event::kNewSelfCheckoutOrder);
  }
  answerJSON(res, 200, nlohmann::json{{"status", "checkout complete"}});
}

void EdgeServer::Impl::selfCheckoutPage(httplib::Response& res) {
  ShopFront front = ReadShopFront(database());
  std::string logo;
  // A logo that is not an http(s) or data:image link is left out. An accepted logo is HTML-escaped
  // before going into the src attribute.
  if (!front.CompanyLogo.empty() && isImageLink(front.CompanyLogo))
    logo = "<img class=\"logo\" alt=\"\" src=\"" + htmlEscape(front.CompanyLogo) + "\">";
  std::string page(pages::SelfCheckoutTemplate());
  page = replaceAll(std::move(page), "{{LogoBlock}}", logo);
  page = replaceAll(std::move(page), "{{CompanyName}}", htmlEscape(front.CompanyName));
  page = replaceAll(std::move(page), "{{BranchName}}", htmlEscape(front.BranchName));
  res.set_content(page, "text/html; charset=utf-8");
}

void EdgeServer::Impl::serve(httplib::Server* svr, const char* stopped) {
  // listen_after_bind blocks until stop(). A return while not stopping is logged as an unexpected
  // close.
  threads.emplace_back([this, svr, stopped] {
    if (!svr->listen_after_bind() && !stopping)
      logger::Warn(stopped, {logger::Str("error", "listener closed")});
  });
  // stop() does nothing to a server that is not running yet: Start returns only once the
  // listener serves, so that a Stop right after it always ends it.
  for (int i = 0; i < 5000 && !svr->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

EdgeServer::EdgeServer(std::shared_ptr<db::DbCell> db, std::shared_ptr<services::POSService> pos,
                       std::function<events::Context()> context, DisplayFeed& feed,
                       EdgeServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(db), std::move(pos), std::move(context), feed,
                                   std::move(options))) {
  // Seeds the feed from the database when the server is built, before any listener exists.
  impl_->seedDisplay();
}

// Stop is a no-op when it has already run, so an explicit Stop followed by destruction stops only
// once.
EdgeServer::~EdgeServer() { Stop(); }

Result<std::string> EdgeServer::Start() {
  Impl& s = *impl_;
  // A second Start is refused while either listener exists.
  if (s.plain || s.second) return Error("the edge server is already started");
  std::vector<std::string> addresses = s.options.addresses ? s.options.addresses() : std::vector<std::string>{};
  // Bound to one address (loopback for tests and kiosks), the links must name that address.
  const std::string& host = s.options.bindHost;
  bool everyInterface = host.empty() || host == "0.0.0.0" || host == "::";
  // With a wildcard or empty bind host, links name the chosen LAN address; otherwise they name the
  // bind host itself.
  s.ip = everyInterface ? ChooseLANAddress(addresses) : host;

  s.plain = std::make_unique<httplib::Server>();
  s.configure(*s.plain, false);
  // bind_to_any_port picks a free port and returns it, or a value not above 0 on failure. The
  // plain listener's failure is not fatal.
  int httpPort = s.plain->bind_to_any_port(s.options.bindHost);
  if (httpPort > 0) {
    s.httpPort = httpPort;
    logger::Info("Starting Local & Wireless HTTP Display Server",
                 {logger::Int("port", httpPort),
                  logger::Str("local", "http://127.0.0.1:" + std::to_string(httpPort) + "/display"),
                  logger::Str("wireless", "http://" + s.ip + ":" + std::to_string(httpPort) + "/display")});
    s.serve(s.plain.get(), "HTTP Display Server stopped");
  } else {
    s.plain.reset();
  }

  // The second listener: HTTPS when a certificate can be made, else plain HTTP.
  std::optional<EdgeCertificate> cert;
  if (s.options.tls) {
    auto made = MakeEdgeCertificate(addresses);
    if (made.ok()) {
      cert = std::move(*made);
    } else {
      logger::Warn("edge certificate not made, serving the phone link over HTTP",
                   {logger::Err(made.error())});
    }
  }
  if (cert) {
    s.second = std::make_unique<httplib::SSLServer>(cert->cert.get(), cert->key.get());
    if (!s.second->is_valid()) s.second.reset();
  }
  // tls is true only when the SSLServer was built and is valid; otherwise a plain Server takes the
  // second slot.
  bool tls = static_cast<bool>(s.second);
  if (!s.second) s.second = std::make_unique<httplib::Server>();
  s.configure(*s.second, tls);
  int port = s.second->bind_to_any_port(s.options.bindHost);
  std::string link;
  if (port <= 0) {
    s.second.reset();
    // Fails only when neither listener bound. If just the second failed, the phone link points at
    // the plain HTTP port.
    if (s.httpPort <= 0) return Error("could not open the edge server's listeners");
    link = WithSessionToken("http://" + s.ip + ":" + std::to_string(s.httpPort));
  } else {
    s.port = port;
    if (tls) s.certPEM = cert->certPEM;
    std::string scheme = tls ? "https" : "http";
    logger::Info(tls ? "Starting Secure HTTPS Edge Server" : "Starting HTTP Edge Server",
                 {logger::Str("url", scheme + "://" + s.ip + ":" + std::to_string(port))});
    s.serve(s.second.get(), tls ? "HTTPS Edge Server stopped" : "HTTP Edge Server stopped");
    link = WithSessionToken(scheme + "://" + s.ip + ":" + std::to_string(port));
  }
  // Publishes the phone link, token included, on the display without changing UpdatedAt.
  s.feed.SetMobileURL(link);
  return link;
}

void EdgeServer::Stop() {
  Impl& s = *impl_;
  // exchange makes only the first Stop do the work.
  if (s.stopping.exchange(true)) return;
  {
    // Wake every stream so that its thread lets go before the listeners stop.
    std::lock_guard lock(s.streamsMu);
    // Unsubscribe closes each subscription, which wakes its stream thread so the pool can stop.
    for (const auto& sub : s.streams) s.feed.Unsubscribe(sub);
    s.streams.clear();
  }
  if (s.plain) s.plain->stop();
  if (s.second) s.second->stop();
  // Joins the serve threads, which return once stop() ends listen_after_bind.
  for (auto& t : s.threads)
    if (t.joinable()) t.join();
  s.threads.clear();
}

// Each of these getters gives 0 or "" for a listener that never bound.
int EdgeServer::GetLocalHTTPPort() const { return impl_->httpPort; }
int EdgeServer::GetSecurePort() const { return impl_->port; }
std::string EdgeServer::GetBoundIP() const { return impl_->ip; }
std::string EdgeServer::CertificatePEM() const { return impl_->certPEM; }

// Uses loopback, for a display on the till's own machine; the token is added so that gate() admits
// it.
std::string EdgeServer::LocalDisplayURL() const {
  if (impl_->httpPort <= 0) return "";
  return WithSessionToken("http://127.0.0.1:" + std::to_string(impl_->httpPort) + "/display");
}

std::string EdgeServer::WirelessDisplayURL() const {
  if (impl_->httpPort <= 0) return "";
  return WithSessionToken("http://" + impl_->ip + ":" + std::to_string(impl_->httpPort) + "/display");
}

}  // namespace zentrel::edge
