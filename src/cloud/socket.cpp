/*
 * Keeps the terminal's websocket link to the cloud relay and acts on what the relay sends.
 * CloudSocketManager's loop thread re-reads tenant, branch, terminal and token from the
 * configuration row and dials through a Session: plain or TLS, a SocketLink run on its own
 * io_context. When the link ends, the loop waits a jittered backoff from reconnectDelay and dials
 * again. Each message is decoded and dispatched: peer data changes go to a coalescer that batches
 * sync runs, status and deletion hooks run on helper threads, and self-checkout orders are matched
 * to the local catalogue and held as carts. Stop, also run by the destructor, closes the link and
 * joins the loop, the helpers and the coalescer.
 */
#include "cloud/socket.h"

// GCC 12 sees null dereferences in Asio's scheduler, compiled into this file, that cannot
// happen (as with nlohmann's lookups in services/tender.cpp).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <type_traits>
#include <utility>

#include "cloud/http.h"
#include "core/text.h"
#include "db/mapper.h"
#include "logger/logger.h"
#include "models/catalogue.h"
#include "models/config.h"
#include "models/sales.h"
#include "services/pos_service.h"

namespace zentrel::cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using nlohmann::json;
using tcp = asio::ip::tcp;

// ---- Delays and addresses ----

std::chrono::milliseconds reconnectDelay(int failures, double factor) {
  // 2 s x 2^8 is past the cap already, so larger counts change nothing and cannot overflow.
  const int n = std::clamp(failures, 0, 8);
  // The ceiling doubles with each failure, from the floor up to the cap: failures = 2 gives four
  // times the floor unless the cap is lower.
  const int64_t ceiling = std::min<int64_t>(kReconnectFloor.count() << n, kReconnectCap.count());
  if (!(factor >= 0)) factor = 0;  // also NaN
  if (factor > 1) factor = 1;
  // The delay is the share of the ceiling picked by factor, never below the floor. Factor 0.5 with
  // a ceiling of four floors gives two floors; factor 0 gives the floor itself.
  const auto drawn = static_cast<int64_t>(static_cast<double>(ceiling) * factor);
  return std::chrono::milliseconds(std::clamp<int64_t>(drawn, kReconnectFloor.count(), ceiling));
}

std::chrono::milliseconds reconnectDelay(int failures) {
  // One engine per thread, seeded once, so concurrent callers share no random state.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  return reconnectDelay(failures, draw(engine));
}

namespace {

// A query value escaped as a form would ("a b&c" -> "a+b%26c").
std::string escapeQueryValue(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : value) {
    // Unreserved characters pass unchanged. Every other byte, each byte of a multi-byte UTF-8
    // character included, becomes a percent sign and two upper-case hex digits.
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += static_cast<char>(ch);
    } else if (ch == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble, then low nibble: "&" (0x26) becomes "%26".
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

bool startsWith(const std::string& s, std::string_view prefix) {
  // compare with a count past the end uses only what is there, so a string shorter than the prefix
  // never matches.
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Where a dial goes, read from a relay address.
struct Endpoint {
  bool secure = false;
  std::string host;       // without brackets
  std::string port;       // "443" / "80" when the address names none
  std::string authority;  // host[:port] as written, for the Host header
  std::string target;     // path and query
};

std::optional<Endpoint> parseEndpoint(const std::string& address) {
  Endpoint e;
  std::string rest;
  if (startsWith(address, "wss://")) {
    e.secure = true;
    rest = address.substr(6);
  } else if (startsWith(address, "ws://")) {
    rest = address.substr(5);
  } else {
    return std::nullopt;
  }
  size_t slash = rest.find_first_of("/?");
  e.authority = rest.substr(0, slash);
  e.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (e.target.front() == '?') e.target.insert(0, "/");
  std::string hostPort = e.authority;
  // Anything up to the last "@" is user info and is dropped from the host, but it stays in the
  // authority.
  if (size_t at = hostPort.rfind('@'); at != std::string::npos) hostPort = hostPort.substr(at + 1);
  // Bracketed IPv6: "[::1]:9000" gives host "::1" and port "9000"; with no ":port" after the
  // bracket the default port is used.
  if (!hostPort.empty() && hostPort.front() == '[') {
    size_t close = hostPort.find(']');
    if (close == std::string::npos) return std::nullopt;
    e.host = hostPort.substr(1, close - 1);
    if (close + 1 < hostPort.size() && hostPort[close + 1] == ':')
      e.port = hostPort.substr(close + 2);
  } else if (size_t colon = hostPort.rfind(':'); colon != std::string::npos) {
    e.host = hostPort.substr(0, colon);
    e.port = hostPort.substr(colon + 1);
  } else {
    e.host = hostPort;
  }
  if (e.port.empty()) e.port = e.secure ? "443" : "80";
  if (e.host.empty()) return std::nullopt;
  return e;
}

}  // namespace

std::string cloudSocketAddress(const std::string& baseURL, const std::string& tenantID,
                               const std::string& branchID, const std::string& terminalID) {
  const std::string scheme = startsWith(baseURL, "https://") ? "wss" : "ws";
  std::string host = baseURL;
  if (startsWith(host, "https://")) host = host.substr(8);
  if (startsWith(host, "http://")) host = host.substr(7);
  while (!host.empty() && host.back() == '/') host.pop_back();
  std::string address = scheme + "://" + host + "/ws/branch/";
  // An empty tenant leaves the path with the branch alone.
  if (!tenantID.empty()) address += escapePathSegment(tenantID) + "/";
  address += escapePathSegment(branchID);
  if (!terminalID.empty()) address += "?terminal_id=" + escapeQueryValue(terminalID);
  return address;
}

// ---- Coalescer ----

coalescer::coalescer(std::function<void()> fn, std::chrono::milliseconds settle)
    : fn_(std::move(fn)), settle_(settle) {}

// Destruction stops the worker just as Stop does.
coalescer::~coalescer() { Stop(); }

// A trigger during a run only sets pending_, so any number of triggers in one run cause a single
// further run.
void coalescer::Trigger() {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  if (running_) {
    pending_ = true;
    return;
  }
  running_ = true;
  // The last worker cleared running_ as its final step under mu_: it has ended or is ending.
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this] { work(); });
}

void coalescer::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    // Each round waits out the settle time first, so triggers in that window fold into the run; a
    // Stop during the wait ends the worker without calling fn_.
    if (wake_.wait_for(lock, settle_, [this] { return stopped_; })) break;
    lock.unlock();
    // fn_ runs without mu_, so Trigger and Stop are not held up by a long sync. An exception is
    // logged and the worker carries on.
    try {
      if (fn_) fn_();
    } catch (const std::exception& e) {
      logger::Error("peer sync failed", {logger::Str("error", e.what())});
    }
    lock.lock();
    // A trigger that arrived during the run starts one more settle-and-run round.
    if (!pending_ || stopped_) break;
    pending_ = false;
  }
  // Cleared last, under mu_: Trigger relies on this to know the thread is at its end.
  running_ = false;
}

void coalescer::Stop() {
  std::thread worker;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    // With pending_ cleared, a run in progress ends without another round.
    pending_ = false;
    worker = std::move(worker_);
  }
  wake_.notify_all();
  if (!worker.joinable()) return;
  // A thread cannot join itself (join would throw), so a Stop from inside fn_ detaches instead.
  if (worker.get_id() == std::this_thread::get_id()) {
    worker.detach();  // stopped from within fn_: the worker ends on its own right after
  } else {
    worker.join();
  }
}

// ---- Messages ----

namespace {

// Numbers are accepted in place of strings, so tenant_id 42 and "42" both give "42"; any other
// type gives an empty string.
std::string textField(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  // Tried before the signed case, because nlohmann reports unsigned values as integers too.
  if (it->is_number_unsigned()) return std::to_string(it->get<uint64_t>());
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return {};
}

double numberField(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0;
}

int64_t integerField(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  double d = it->get<double>();
  // Floating values are truncated toward zero. Those beyond ±9e15, about where a double stops
  // holding every integer, read as 0.
  return d >= -9e15 && d <= 9e15 ? static_cast<int64_t>(d) : 0;
}

// Unsigned values keep their full range; negative, missing or non-numeric ids read as 0.
uint64_t idField(const json& j, const char* key) {
  int64_t v = integerField(j, key);
  auto it = j.find(key);
  if (it != j.end() && it->is_number_unsigned()) return it->get<uint64_t>();
  return v > 0 ? static_cast<uint64_t>(v) : 0;
}

}  // namespace

// Parsing does not throw: malformed text, or text that is not an object, gives an error. Missing
// or mistyped fields take their empty or zero value instead of failing, and whole, when given,
// receives the parsed object.
Result<SocketMessage> decodeSocketMessage(const std::string& text, json* whole) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error("not a JSON object");
  SocketMessage m;
  m.Event = textField(j, "event");
  m.TenantID = textField(j, "tenant_id");
  m.BranchID = textField(j, "branch_id");
  m.TicketID = idField(j, "ticket_id");
  m.PickupCode = textField(j, "pickup_code");
  m.CustomerName = textField(j, "customer_name");
  m.Phone = textField(j, "phone");
  m.PaymentMethod = textField(j, "payment_method");
  m.TotalAmount = numberField(j, "total_amount");
  if (auto items = j.find("items"); items != j.end() && items->is_array()) {
    for (const json& i : *items) {
      // Entries of items that are not objects are skipped, so Items may hold fewer lines than were
      // sent.
      if (!i.is_object()) continue;
      SocketMessageItem item;
      item.ProductID = idField(i, "product_id");
      item.VariantID = idField(i, "variant_id");
      item.Name = textField(i, "name");
      item.VariantName = textField(i, "variant_name");
      item.SKU = textField(i, "sku");
      item.Qty = integerField(i, "qty");
      item.Quantity = integerField(i, "quantity");
      item.UnitPrice = numberField(i, "unit_price");
      item.Price = numberField(i, "price");
      m.Items.push_back(std::move(item));
    }
  }
  m.TerminalID = textField(j, "terminal_id");
  m.Status = textField(j, "status");
  m.SuspendedReason = textField(j, "suspended_reason");
  if (whole) *whole = std::move(j);
  return m;
}

std::vector<services::SaleItemInput> cloudOrderItems(db::Connection& conn,
                                                     const std::vector<SocketMessageItem>& items,
                                                     std::vector<std::string>& unresolved) {
  std::vector<services::SaleItemInput> lines;
  for (const SocketMessageItem& item : items) {
    services::SaleItemInput line;
    // qty is used when positive, else quantity. The result is clamped to 1..1000000, so a line
    // carrying neither still sells one unit.
    int64_t qty = item.Qty > 0 ? item.Qty : item.Quantity;
    line.Quantity = static_cast<int>(std::clamp<int64_t>(qty, 1, 1000000));
    // unit_price is used when positive, otherwise price is taken as sent.
    line.Price = item.UnitPrice > 0 ? item.UnitPrice : item.Price;

    std::optional<models::ProductVariant> variant;
    const std::string sku = Trimmed(item.SKU);
    // A variant found by trimmed SKU wins over any match by name.
    if (!sku.empty()) {
      auto found = db::Query<models::ProductVariant>(conn).Where("sku = ?", {db::V(sku)}).First();
      if (found.ok()) variant = *found;
    }
    const std::string name = Trimmed(item.Name);
    const std::string variantName = Trimmed(item.VariantName);
    // Otherwise the first product with exactly this name is used, with its variant called
    // variantName if it has one, else its lowest-id variant.
    if (!variant && !name.empty()) {
      auto product = db::Query<models::Product>(conn).Where("name = ?", {db::V(name)}).First();
      if (product.ok()) {
        auto variants = db::Query<models::ProductVariant>(conn)
                            .Where("product_id = ?", {db::V(product->ID)})
                            .Order("id")
                            .All();
        if (variants.ok() && !variants->empty()) {
          variant = variants->front();
          if (!variantName.empty()) {
            for (const auto& v : *variants) {
              if (v.Name == variantName) {
                variant = v;
                break;
              }
            }
          }
        }
      }
    }
    // A line with no matching variant is left out and named in unresolved, for the caller to
    // report.
    if (!variant) {
      std::string label = Trimmed(item.Name + " " + item.VariantName);
      unresolved.push_back(label.empty() ? "unnamed item" : label);
      continue;
    }
    line.ProductID = variant->ProductID;
    line.VariantID = variant->ID;
    lines.push_back(line);
  }
  return lines;
}

// ---- The socket ----

// One dial and, once its handshake succeeds, the socket: resolve, connect, TLS, websocket
// handshake (all within the handshake limit), then one read at a time until the socket
// fails or is closed. Everything runs on the link's own io_context, driven by the loop thread
// in Run; Close may be called from any thread and posts the close to that context.
class SocketLink : public std::enable_shared_from_this<SocketLink> {
 public:
  // Both hooks run on the link's io thread inside guarded, so blocking in them holds up reading.
  struct Hooks {
    std::function<void()> opened;                          // the handshake succeeded
    std::function<void(const std::string& text)> message;  // one message read
  };

  virtual ~SocketLink() = default;
  // Dials and reads until the socket ends. Loop thread only, once.
  void Run() {
    Start();
    // run returns once no work is left, after closeNow has cancelled the timer and the resolver
    // and closed the socket.
    ioc_.run();
  }
  void Close() {
    // Posting makes closeNow run on the io thread, where the io-only fields live; the weak pointer
    // turns a close that arrives after the link is gone into nothing.
    asio::post(ioc_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->closeNow();
    });
  }
  // Read after Run has returned.
  bool opened() const { return opened_; }
  const std::string& failure() const { return failure_; }

 protected:
  virtual void Start() = 0;
  virtual void closeNow() = 0;

  // Concurrency hint 1: the context is run by a single thread.
  asio::io_context ioc_{1};
  bool opened_ = false;  // io thread only
  std::string failure_;  // io thread only
};

namespace {

template <class Stream>
class Session final : public SocketLink {
 public:
  Session(Endpoint endpoint, std::vector<std::pair<std::string, std::string>> headers,
          std::chrono::milliseconds limit, Hooks hooks, asio::ssl::context* tls)
      : endpoint_(std::move(endpoint)),
        headers_(std::move(headers)),
        limit_(limit),
        hooks_(std::move(hooks)) {
    // A secure stream is built over the given TLS context; a plain one ignores tls, which may then
    // be null.
    if constexpr (kSecure) {
      ws_.emplace(ioc_, *tls);
    } else {
      (void)tls;
      ws_.emplace(ioc_);
    }
  }

  void Start() override {
    // One timer covers resolve, connect, TLS and the websocket handshake together. If it fires
    // before opened_ is set, the dial fails as timed out; a cancelled timer reports an error and
    // does nothing.
    timer_.expires_after(limit_);
    // Each handler holds a shared pointer to the session, keeping it alive until the handler has
    // run.
    timer_.async_wait([self = me()](beast::error_code ec) {
      if (!ec && !self->opened_) self->fail("handshake timed out", {});
    });
    resolver_.async_resolve(endpoint_.host, endpoint_.port,
                            [self = me()](beast::error_code ec, tcp::resolver::results_type r) {
                              self->onResolve(ec, std::move(r));
                            });
  }

 private:
  // Any stream type other than plain websocket over TCP is treated as TLS.
  static constexpr bool kSecure = !std::is_same_v<Stream, websocket::stream<beast::tcp_stream>>;

  std::shared_ptr<Session> me() { return std::static_pointer_cast<Session>(shared_from_this()); }

  void closeNow() override {
    // closed_ makes a second close a no-op, and so is every handler that runs after it.
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    resolver_.cancel();
    // The keep-alive timer would otherwise hold the context open until its next ping.
    websocket::stream_base::timeout off{};
    off.handshake_timeout = websocket::stream_base::none();
    off.idle_timeout = websocket::stream_base::none();
    off.keep_alive_pings = false;
    ws_->set_option(off);
    // Closing the lowest layer ends any pending operation with an error, which its handler ignores
    // because closed_ is set.
    beast::get_lowest_layer(*ws_).close();
  }

  void fail(const char* step, beast::error_code ec) {
    // Only the first failure is kept, and nothing is recorded once closed, so failure() stays
    // empty after a Close.
    if (failure_.empty() && !closed_)
      failure_ = ec ? std::string(step) + ": " + ec.message() : step;
    closeNow();
  }

  void onResolve(beast::error_code ec, tcp::resolver::results_type results) {
    if (closed_) return;
    if (ec) return fail("resolve", ec);
    beast::get_lowest_layer(*ws_).async_connect(
        results, [self = me()](beast::error_code e, const tcp::endpoint&) { self->onConnect(e); });
  }

  void onConnect(beast::error_code ec) {
    if (closed_) return;
    if (ec) return fail("connect", ec);
    if constexpr (kSecure) {
      auto& tls = ws_->next_layer();
      // SNI, and the certificate must name the host we dialled.
      // SSL_set_tlsext_host_name, without the macro's C cast.
      if (!SSL_ctrl(tls.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                    const_cast<char*>(endpoint_.host.c_str()))) {
        return fail("tls server name", {});
      }
      // With verify_peer and host-name verification, a certificate that names another host fails
      // the TLS handshake.
      tls.set_verify_mode(asio::ssl::verify_peer);
      tls.set_verify_callback(asio::ssl::host_name_verification(endpoint_.host));
      tls.async_handshake(asio::ssl::stream_base::client,
                          [self = me()](beast::error_code e) { self->onTls(e); });
    } else {
      // A plain stream goes straight on to the websocket step with no error.
      onTls({});
    }
  }

  void onTls(beast::error_code ec) {
    if (closed_) return;
    if (ec) return fail("tls handshake", ec);
    // The decorator adds the User-Agent and the caller's headers (bearer token, relay secret) to
    // the upgrade request; set replaces any header of the same name.
    ws_->set_option(
        websocket::stream_base::decorator([headers = headers_](websocket::request_type& req) {
          req.set(beast::http::field::user_agent, "zentrel-terminal");
          for (const auto& [name, value] : headers) req.set(name, value);
        }));
    // The Host header is the authority as written, user info and port included.
    ws_->async_handshake(endpoint_.authority, endpoint_.target,
                         [self = me()](beast::error_code e) { self->onHandshake(e); });
  }

  void onHandshake(beast::error_code ec) {
    if (closed_) return;
    if (ec) return fail("websocket handshake", ec);
    // Cancelling ends the handshake limit; the timer's handler then sees an error and does
    // nothing.
    timer_.cancel();
    opened_ = true;
    // A socket that went quiet without closing (a dropped network) is found by pings.
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = std::chrono::seconds(30);
    limits.idle_timeout = std::chrono::seconds(60);
    limits.keep_alive_pings = true;
    ws_->set_option(limits);
    // A message over kMaxMessage (1 MiB) fails the read, which ends the link.
    ws_->read_message_max(kMaxMessage);
    guarded([this] {
      if (hooks_.opened) hooks_.opened();
    });
    read();
  }

  void read() {
    if (closed_) return;
    ws_->async_read(buffer_, [self = me()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (closed_) return;
    if (ec) return fail("read", ec);
    std::string text = beast::buffers_to_string(buffer_.data());
    // The text is copied out and the buffer emptied, so the next read starts clean while the hook
    // works on its own string.
    buffer_.consume(buffer_.size());
    guarded([&] {
      if (hooks_.message) hooks_.message(text);
    });
    // Reads are chained one at a time: each starts only after the previous message has been
    // handled.
    read();
  }

  // Nothing thrown by the manager's side may unwind through the context: its pending
  // operations would be left holding the link.
  template <class Fn>
  void guarded(Fn&& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      logger::Error("cloud socket message not handled", {logger::Str("error", e.what())});
    }
  }

  static constexpr size_t kMaxMessage = 1 << 20;

  const Endpoint endpoint_;
  const std::vector<std::pair<std::string, std::string>> headers_;
  const std::chrono::milliseconds limit_;
  const Hooks hooks_;
  tcp::resolver resolver_{ioc_};
  asio::steady_timer timer_{ioc_};
  std::optional<Stream> ws_;
  beast::flat_buffer buffer_;
  bool closed_ = false;  // io thread only
};

using PlainSession = Session<websocket::stream<beast::tcp_stream>>;
using SecureSession = Session<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>;

}  // namespace

// ---- The manager ----

CloudSocketManager::CloudSocketManager(CloudSocketDeps deps) : deps_(std::move(deps)) {}

CloudSocketManager::~CloudSocketManager() { Stop(); }

void CloudSocketManager::SetSyncTrigger(std::function<void()> fn) {
  // The coalescer is made before the lock is taken; one made after Stop has begun is dropped.
  auto sync = std::make_shared<coalescer>(fn, deps_.settle);
  std::shared_ptr<coalescer> old;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    onPeerDataChanged_ = std::move(fn);
    old = std::exchange(peerSync_, std::move(sync));
  }
  // The old coalescer is stopped outside mu_, because stopping joins its worker.
  if (old) old->Stop();
}

void CloudSocketManager::SetTerminalStatusHandler(
    std::function<void(const std::string&, const std::string&, const std::string&)> fn) {
  std::lock_guard lock(mu_);
  onTerminalStatus_ = std::move(fn);
}

void CloudSocketManager::SetTenantDeletedHandler(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  onTenantDeleted_ = std::move(fn);
}

void CloudSocketManager::SetTenantAndBranchID(const std::string& tenantID,
                                              const std::string& branchID) {
  std::lock_guard lock(mu_);
  tenantID_ = tenantID;
  branchID_ = branchID;
}

void CloudSocketManager::SetTerminalID(const std::string& terminalID) {
  std::lock_guard lock(mu_);
  terminalID_ = terminalID;
}

void CloudSocketManager::Start(const std::string& tenantID, const std::string& branchID,
                               const std::string& terminalID) {
  std::lock_guard lock(mu_);
  tenantID_ = tenantID;
  branchID_ = branchID;
  terminalID_ = terminalID;
  // The identifiers are stored on every call, but only the first call starts the loop, and none
  // does once Stop has begun.
  if (started_ || stopping_) return;
  started_ = true;
  loop_ = std::thread([this] { run(); });
}

void CloudSocketManager::Stop() {
  std::thread loop;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (connection_) connection_->Close();  // only posts the close to the link's context
    loop = std::move(loop_);
  }
  wake_.notify_all();
  // After the loop has joined, no new link or helper appears: connect and spawnHandler both check
  // stopping_ under mu_.
  if (loop.joinable()) loop.join();
  std::vector<Helper> helpers;
  std::shared_ptr<coalescer> sync;
  {
    std::lock_guard lock(mu_);
    // Helpers are taken out under mu_ and joined outside it, so a helper that takes mu_ can still
    // finish.
    helpers = std::move(helpers_);
    sync = peerSync_;
  }
  for (Helper& h : helpers) {
    if (h.thread.joinable()) h.thread.join();
  }
  if (sync) sync->Stop();
}

bool CloudSocketManager::IsConnected() const {
  std::lock_guard lock(mu_);
  return isConnected_;
}

std::map<std::string, json> CloudSocketManager::GetStatus() const {
  std::string url = deps_.cloudURL ? deps_.cloudURL() : std::string();
  std::lock_guard lock(mu_);
  // lastConnected is rebuilt from whole seconds and its offset, dropping any fraction of a second;
  // a zero time stays zero.
  Time last = lastConnected_.IsZero()
                  ? Time()
                  : Time(lastConnected_.UnixSeconds(), 0, lastConnected_.OffsetSeconds());
  return {{"connected", isConnected_},
          {"tenantId", tenantID_},
          {"branchId", branchID_},
          {"terminalId", terminalID_},
          {"lastConnected", last.JsonText()},
          {"cloudServerUrl", url}};
}

void CloudSocketManager::Reconfigure(const std::string& tenantID, const std::string& branchID,
                                     const std::string& terminalID) {
  {
    std::lock_guard lock(mu_);
    tenantID_ = tenantID;
    branchID_ = branchID;
    terminalID_ = terminalID;
    // redial_ cuts the loop's wait short and Close ends the current link, so the loop dials again.
    // Before dialling, refreshIdentifiers overrides these values wherever the configuration row
    // has its own.
    redial_ = true;
    if (connection_) connection_->Close();
  }
  wake_.notify_all();
}

void CloudSocketManager::emit(events::Event event, const std::vector<json>& payloads) const {
  if (deps_.emit) deps_.emit(event, payloads);
}

Time CloudSocketManager::now() const { return deps_.now ? deps_.now() : Time::Now(); }

void CloudSocketManager::run() {
  int failures = 0;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    // The configuration row overrides identifiers set by Start or Reconfigure whenever it holds
    // them.
    refreshIdentifiers();
    bool known = false;
    bool connected = false;
    {
      std::lock_guard lock(mu_);
      known = !tenantID_.empty() && !branchID_.empty();
      connected = isConnected_;
    }
    bool made = false;
    // connect blocks this thread for the life of the link, so the loop comes back here only after
    // the socket has ended or the dial has failed.
    if (known && !connected) {
      try {
        made = connect();
      } catch (const std::exception& e) {
        logger::Error("Cloud WebSocket Relay dial failed", {logger::Str("error", e.what())});
      }
    }
    // failures resets only after a link that opened, so each failed dial lengthens the next wait.
    if (made) failures = 0;
    // connect clears isConnected_ before it returns, so a dropped link takes the backoff path with
    // failures at 0, the shortest wait. With tenant or branch unknown, the loop re-reads the row
    // every connectedWait.
    if (IsConnected() || !known) {
      // Setup not done yet: the socket is never dialled without a tenant and branch.
      waitFor(deps_.connectedWait);
    } else {
      waitFor(deps_.reconnectDelay ? deps_.reconnectDelay(failures) : reconnectDelay(failures));
      ++failures;
    }
  }
}

void CloudSocketManager::waitFor(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  // Only stopping or a Reconfigure ends the wait early. redial_ is cleared either way, so one
  // Reconfigure causes one early pass.
  wake_.wait_for(lock, delay, [this] { return stopping_ || redial_; });
  redial_ = false;
}

void CloudSocketManager::refreshIdentifiers() {
  if (!deps_.db) return;
  db::DbPtr database = deps_.db->Current();
  if (!database) return;
  auto lease = database->Acquire();
  if (!lease.ok()) return;
  auto cfg = db::Query<models::TenantConfig>(**lease).First();
  if (!cfg.ok()) return;
  std::lock_guard lock(mu_);
  // A row with a zero tenant or branch keeps the identifiers already set.
  if (cfg->TenantID != 0 && cfg->BranchID != 0) {
    tenantID_ = std::to_string(cfg->TenantID);
    branchID_ = std::to_string(cfg->BranchID);
  }
  if (!cfg->TerminalID.empty()) terminalID_ = cfg->TerminalID;
}

bool CloudSocketManager::connect() {
  const std::string base = deps_.cloudURL ? deps_.cloudURL() : std::string();
  // With no base URL nothing is dialled; the loop counts that as a failure and backs off.
  if (base.empty()) return false;
  // The token is sent in the handshake: never in clear text to another computer.
  if (Status allowed = checkCloudURL(base); !allowed.ok()) {
    logger::Warn("Cloud WebSocket Relay not dialled", {logger::Err(allowed.error())});
    return false;
  }
  std::string tenant, branch, terminal;
  {
    std::lock_guard lock(mu_);
    tenant = tenantID_;
    branch = branchID_;
    terminal = terminalID_;
  }
  // The token is read fresh for each dial, so a replaced token is used on the next connection. If
  // it cannot be read, the dial goes out without Authorization.
  std::string token;
  if (deps_.db) {
    if (db::DbPtr database = deps_.db->Current()) {
      if (auto lease = database->Acquire(); lease.ok()) {
        if (auto cfg = db::Query<models::TenantConfig>(**lease).First(); cfg.ok())
          token = cfg->AccessToken;
      }
    }
  }
  std::optional<Endpoint> endpoint =
      parseEndpoint(cloudSocketAddress(base, tenant, branch, terminal));
  if (!endpoint) {
    logger::Warn("Cloud WebSocket Relay address is not usable");
    return false;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  // An unset or empty WS_SECRET sends no relay header.
  if (const char* secret = std::getenv("WS_SECRET"); secret && *secret)
    headers.emplace_back("X-Relay-Secret", secret);

  logger::Info("Connecting to Cloud WebSocket Relay",
               {logger::Str("scheme", endpoint->secure ? "wss" : "ws"),
                logger::Str("host", endpoint->authority), logger::Str("branch_id", branch)});

  SocketLink::Hooks hooks;
  hooks.opened = [this, branch] {
    {
      std::lock_guard lock(mu_);
      isConnected_ = true;
      lastConnected_ = now();
    }
    logger::Info("Cloud WebSocket Relay Connected", {logger::Str("branch_id", branch)});
    emit(events::Event::kCloudSocketStatus, {json{{"connected", true}, {"branchId", branch}}});
  };
  hooks.message = [this](const std::string& text) { handleMessage(text); };

  // A proxy named in the environment is not used: the relay is dialled directly.
  std::shared_ptr<SocketLink> link;
  // The TLS context stays on this frame until Run returns, which covers the whole life of the
  // session built over it.
  std::optional<asio::ssl::context> tls;
  if (endpoint->secure) {
    tls.emplace(asio::ssl::context::tls_client);
    beast::error_code ec;
    tls->set_default_verify_paths(ec);
    // Missing system certificates are only logged, and the dial still goes ahead with verify_peer
    // set.
    if (ec) logger::Warn("system certificates not loaded", {logger::Str("error", ec.message())});
    tls->set_verify_mode(asio::ssl::verify_peer);
    link = std::make_shared<SecureSession>(*endpoint, headers, deps_.handshakeLimit,
                                           std::move(hooks), &*tls);
  } else {
    link = std::make_shared<PlainSession>(*endpoint, headers, deps_.handshakeLimit,
                                          std::move(hooks), nullptr);
  }
  {
    std::lock_guard lock(mu_);
    // connection_ is stored in the same locked step as this check. So Stop either finds the link
    // and posts its close, or has set stopping_ before the link is stored.
    if (stopping_) return false;  // nothing was started on the link yet
    connection_ = link;
  }
  // A close posted from now on runs on the link's context after the dial has started.
  link->Run();
  const bool opened = link->opened();
  {
    std::lock_guard lock(mu_);
    // isConnected_ goes false whatever ended the link, before the drop is reported.
    if (connection_ == link) connection_.reset();
    isConnected_ = false;
  }
  // The page hears of a drop only for a link that had opened; a failed dial is only logged.
  if (opened) {
    logger::Warn("Cloud WebSocket Relay connection dropped",
                 {logger::Str("branch_id", branch), logger::Str("reason", link->failure())});
    emit(events::Event::kCloudSocketStatus, {json{{"connected", false}, {"branchId", branch}}});
  } else {
    logger::Warn("Cloud WebSocket Relay dial failed",
                 {logger::Str("branch_id", branch), logger::Str("reason", link->failure())});
  }
  return opened;
}

void CloudSocketManager::spawnHandler(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  // Finished helpers are joined here, so the list holds only the ones still running.
  std::erase_if(helpers_, [](Helper& h) {
    // A finished helper sets done as its last step, so the join here returns at once.
    if (!h.done->load()) return false;
    h.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Exceptions are caught inside the thread: one escaping it would end the process through
  // std::terminate.
  helpers_.push_back(Helper{std::thread([fn = std::move(fn), done] {
                              try {
                                fn();
                              } catch (const std::exception& e) {
                                logger::Error("cloud socket handler failed",
                                              {logger::Str("error", e.what())});
                              }
                              done->store(true);
                            }),
                            done});
}

void CloudSocketManager::handleMessage(const std::string& text) {
  json whole;
  auto decoded = decodeSocketMessage(text, &whole);
  if (!decoded.ok()) {
    logger::Warn("Invalid WebSocket JSON message");
    return;
  }
  const SocketMessage& m = *decoded;
  const std::string& event = m.Event;
  // All these peer data events fold into the coalesced sync; before SetSyncTrigger they are
  // ignored.
  if (event == "sales_updated" || event == "customer_created" || event == "customer_deleted" ||
      event == "customer_updated" || event == "customers_updated") {
    std::shared_ptr<coalescer> sync;
    {
      std::lock_guard lock(mu_);
      sync = peerSync_;
    }
    if (sync) sync->Trigger();
  } else if (event == "terminal_status_changed") {
    std::function<void(const std::string&, const std::string&, const std::string&)> handler;
    {
      std::lock_guard lock(mu_);
      // A status change for another terminal, or one that comes before this terminal has an
      // identifier, is dropped.
      if (terminalID_.empty() || m.TerminalID != terminalID_) return;
      handler = onTerminalStatus_;
    }
    if (handler) {
      // The handler runs on a helper thread, off the io thread, so a slow handler does not stall
      // reads.
      spawnHandler([handler, id = m.TerminalID, status = m.Status, reason = m.SuspendedReason] {
        handler(id, status, reason);
      });
    }
  } else if (event == "support_ticket_update" || event == "ticket_read_receipt") {
    emit(events::Event::kSupportTicketUpdated, {});
  } else if (event == "customer_support_update") {
    // Only the page is told, with the whole message passed on.
    emit(events::Event::kCustomerSupportUpdate, {whole});
  } else if (event == "tenant_deleted" || event == "tenant_purged") {
    std::function<void()> handler;
    {
      std::lock_guard lock(mu_);
      handler = onTenantDeleted_;
    }
    // Runs on a helper thread: the handler may retire the tenant, archiving and wiping the
    // database, which would otherwise stall the socket.
    if (handler) spawnHandler(handler);
  } else if (event == "new_customer_checkout") {
    // Runs on the io thread, so reads wait while the order's items and customer are looked up.
    takeCheckoutOrder(m, whole);
  }
}

namespace {

bool isGuestName(const std::string& name) {
  const std::string lower = LowerASCII(name);
  // An empty name, or "guest" or "guest customer" in any letter case, counts as a guest.
  return name.empty() || lower == "guest" || lower == "guest customer";
}

// The customer a self-checkout order is held for: found by phone (made when new), else by
// name among the customers with a contact. Values are bound, never written into the SQL.
std::optional<uint64_t> orderCustomer(db::Connection& conn, const std::string& phone,
                                      const std::string& name, const Time& now) {
  const bool guest = isGuestName(name);
  // With a phone, an existing customer with that phone is reused; otherwise one is created, named
  // after the phone for a guest. A failed insert leaves the order without a customer.
  if (!phone.empty()) {
    auto found = db::Query<models::Customer>(conn).Where("phone = ?", {db::V(phone)}).First();
    if (found.ok()) return found->ID;
    models::Customer c;
    c.Name = guest ? "Customer (" + phone + ")" : name;
    c.Phone = phone;
    c.CreatedAt = now;
    c.UpdatedAt = now;
    if (Status s = db::Create(conn, c); !s.ok()) {
      logger::Warn("Self-checkout order: could not add its customer", {logger::Err(s.error())});
      return std::nullopt;
    }
    return c.ID;
  }
  // Without a phone a guest gets no customer. A named one is matched only among customers with a
  // phone or email, so a bare name never links to a record with no contact.
  if (guest) return std::nullopt;
  auto found = db::Query<models::Customer>(conn)
                   .Where("name = ? AND (phone <> '' OR email <> '')", {db::V(name)})
                   .First();
  if (found.ok()) return found->ID;
  return std::nullopt;
}

}  // namespace

void CloudSocketManager::takeCheckoutOrder(const SocketMessage& m, const json& whole) {
  std::string ours;
  {
    std::lock_guard lock(mu_);
    ours = terminalID_;
  }
  // An order addressed to another terminal is skipped; when either side has no terminal, the order
  // is taken.
  if (!m.TerminalID.empty() && !ours.empty() && m.TerminalID != ours) {
    logger::Info("Ignoring self-checkout order addressed to terminal " + m.TerminalID);
    return;
  }
  const std::string name = Trimmed(m.CustomerName);
  const std::string phone = Trimmed(m.Phone);
  const std::string who = name.empty() ? "Guest" : name;
  std::string label = m.PickupCode.empty() ? "📱 Cloud Self-Checkout (" + who + ")"
                                           : "📱 #" + m.PickupCode + " - " + who;

  std::vector<services::SaleItemInput> lines;
  std::vector<std::string> unresolved;
  std::optional<uint64_t> customer;
  if (deps_.db) {
    db::DbCell::Use use = deps_.db->Enter();  // a reset waits until the order is read
    if (db::DbPtr database = deps_.db->Current()) {
      if (auto lease = database->Acquire(); lease.ok()) {
        // Items and customer are read under one lease. If the database is missing or busy, lines
        // stay empty and nothing is held, but the page is still told of the order.
        lines = cloudOrderItems(**lease, m.Items, unresolved);
        customer = orderCustomer(**lease, phone, name, now());
      } else {
        logger::Warn("Self-checkout order: the database is busy", {logger::Err(lease.error())});
      }
    }
  }
  if (!unresolved.empty()) {
    std::string names;
    for (const std::string& n : unresolved) names += (names.empty() ? "" : ", ") + n;
    logger::Warn("Self-checkout order: " + std::to_string(unresolved.size()) +
                 " line(s) are not in this till's catalogue and were left out: " + names +
                 ". Sync the catalogue, then ask the customer to scan again.");
    // The cart label carries the number of dropped lines, so the cashier sees the order is
    // incomplete.
    label += " (" + std::to_string(unresolved.size()) + " item(s) not in catalogue)";
  }
  // An order with no resolved lines, or with no POS service, is not held.
  if (!lines.empty() && deps_.pos) {
    auto held = deps_.pos->HoldCart(label, lines, customer,
                                    m.PaymentMethod.empty() ? "card" : m.PaymentMethod);
    if (!held.ok()) {
      logger::Warn("Self-checkout order could not be held", {logger::Err(held.error())});
    } else {
      logger::Info("Self-checkout order held", {logger::Str("cart_id", *held)});
    }
  }
  // Both events carry the whole message, whether or not a cart was held.
  emit(events::Event::kNewCustomerCloudOrder, {whole});
  emit(events::Event::kNewSelfCheckoutOrder, {whole});
}

}  // namespace zentrel::cloud

#pragma GCC diagnostic pop
