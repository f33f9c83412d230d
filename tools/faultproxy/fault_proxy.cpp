// FaultProxy on Boost.Asio coroutines and Boost.Beast: one io_context served by one thread,
// one coroutine per client connection. Every socket and wait that a cut link or Stop must
// end is registered with a closer (Impl::Tracked) while it lives; cutting the link or
// stopping runs the closers, and whatever the coroutines start afterwards is closed as it
// registers. Stop therefore lets every coroutine finish by itself and joins the thread once
// the io_context runs out of work, rather than tearing down suspended coroutines.
#include "fault_proxy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

// GCC 12 sees a null dereference in Asio's inlined scheduler bookkeeping that cannot happen
// (the calling thread is always one of the io_context's) and, in sanitized builds, an
// uninitialized read of Beast's parsed Content-Length that is set before it is read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop

namespace zentrel::faultproxy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Millis = std::chrono::milliseconds;

// Terminals send receipts and catalogue pages, never anything near this.
constexpr uint64_t kBodyLimit = 64ull * 1024 * 1024;

// Completion token of every wait: errors come back in `ec`, never as exceptions.
auto into(ErrorCode& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// What happens to one request; at most one per request.
enum class Fate {
  kForward,
  kDropRequest,
  kDropAnswer,
  kDuplicate,
  kCut,
  kStatus500,
  kStatus502,
  kTimeout,
};

struct Draw {
  uint64_t seq = 0;  // order in which the proxy read the request
  Fate fate = Fate::kForward;
  bool delayed = false;
  Millis delay{0};
  bool reordered = false;
  Millis reorderWindow{0};
  Millis timeoutHold{0};
};

// A number in [0, 1) from 53 bits of the generator, the same with every standard library
// (std::uniform_real_distribution is not).
double uniform(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

double rate(double r) { return std::clamp(r, 0.0, 1.0); }

struct Target {
  std::string host;
  std::string port;
  std::string pathPrefix;  // without a trailing slash; empty for none
};

Result<Target> parseTarget(const std::string& url) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0)
    return Errorf("fault proxy: the target %s is not http://", Quote(url).c_str());
  std::string rest = url.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  Target t;
  if (slash != std::string::npos) t.pathPrefix = rest.substr(slash);
  while (!t.pathPrefix.empty() && t.pathPrefix.back() == '/') t.pathPrefix.pop_back();
  t.port = "80";
  if (!authority.empty() && authority.front() == '[') {  // [::1]:8080
    size_t close = authority.find(']');
    if (close == std::string::npos) return Errorf("fault proxy: bad target %s", Quote(url).c_str());
    t.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      t.port = authority.substr(close + 2);
  } else {
    size_t colon = authority.rfind(':');
    t.host = authority.substr(0, colon);
    if (colon != std::string::npos) t.port = authority.substr(colon + 1);
  }
  if (t.host.empty() || t.port.empty())
    return Errorf("fault proxy: bad target %s", Quote(url).c_str());
  return t;
}

Response jsonAnswer(http::status status, const std::string& message, const Request& req) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "application/json");
  res.keep_alive(req.keep_alive());
  res.body() = "{\"error\":\"" + message + "\"}";
  res.prepare_payload();
  return res;
}

bool isUpgrade(const Request& req) {
  return req.find(http::field::upgrade) != req.end() &&
         http::token_list{req[http::field::connection]}.exists("upgrade");
}

}  // namespace

struct FaultProxy::Impl {
  Impl(std::string url, FaultPlan p, uint64_t seed)
      : targetURL(std::move(url)), plan(p), rng(seed) {}

  // Registers a closer for a socket or wait of the caller's frame while it lives. When the
  // link is already down, the closer runs at once. Proxy thread only.
  class Tracked {
   public:
    Tracked(Impl& impl, std::function<void()> close) : impl_(impl), id_(impl.nextLinkID++) {
      if (impl.offline()) close();
      impl.links.emplace(id_, std::move(close));
    }
    ~Tracked() { impl_.links.erase(id_); }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

   private:
    Impl& impl_;
    uint64_t id_;
  };

  // ---- state shared with the test thread

  bool linkCutNow() const {
    std::lock_guard lock(mu);
    return linkCut;
  }
  void count(uint64_t FaultCounters::*field, uint64_t n = 1) {
    std::lock_guard lock(mu);
    counters.*field += n;
  }

  Draw draw() {
    std::lock_guard lock(mu);
    // Always the same four numbers per request, whatever the plan.
    double fateDraw = uniform(rng);
    double delayDraw = uniform(rng);
    double delayLength = uniform(rng);
    double reorderDraw = uniform(rng);
    Draw d;
    d.seq = ++requestSeq;
    const std::pair<double, Fate> fates[] = {
        {plan.dropRequest, Fate::kDropRequest},
        {plan.dropAnswer, Fate::kDropAnswer},
        {plan.duplicateRequest, Fate::kDuplicate},
        {plan.cut, Fate::kCut},
        {plan.status500, Fate::kStatus500},
        {plan.status502, Fate::kStatus502},
        {plan.timeout, Fate::kTimeout},
    };
    double edge = 0;
    for (const auto& [r, fate] : fates) {
      edge += rate(r);
      if (fateDraw < edge) {
        d.fate = fate;
        break;
      }
    }
    d.delayed = delayDraw < rate(plan.delay);
    d.delay =
        Millis(static_cast<int64_t>(delayLength * static_cast<double>(plan.maxDelay.count())));
    d.reordered = reorderDraw < rate(plan.reorder);
    d.reorderWindow = plan.reorderWindow;
    d.timeoutHold = plan.timeoutHold;
    return d;
  }

  // ---- proxy thread only

  bool offline() const { return stopping || linkCutNow(); }

  void closeLinks() {
    auto closers = links;  // closing never runs a handler inline, but keep the walk simple
    for (auto& [id, close] : closers) close();
  }

  // Lets the requests held back before request `seq` go.
  void releaseHeldBefore(uint64_t seq) {
    for (auto& [timer, heldSeq] : held)
      if (heldSeq < seq) timer->cancel();
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      ErrorCode ec;
      tcp::socket s = co_await acceptor->async_accept(into(ec));
      if (stopping || !acceptor->is_open()) co_return;
      if (ec) {  // out of descriptors, say: let some connections end first
        asio::steady_timer backOff(ioc, Millis(10));
        co_await backOff.async_wait(into(ec));
        continue;
      }
      if (linkCutNow()) {
        count(&FaultCounters::refused);
        s.close(ec);
        continue;
      }
      count(&FaultCounters::connections);
      s.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(ioc, serveClient(std::move(s)), asio::detached);
    }
  }

  asio::awaitable<void> serveClient(tcp::socket client) {
    Tracked track(*this, [&client] {
      ErrorCode ec;
      client.close(ec);
    });
    beast::flat_buffer buffer;
    for (;;) {
      ErrorCode ec;
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      co_await http::async_read(client, buffer, parser, into(ec));
      if (ec) co_return;  // the client left, the link was cut, or it did not speak HTTP
      Request req = parser.release();
      count(&FaultCounters::requests);
      if (offline()) co_return;
      if (isUpgrade(req)) {
        co_await passUpgrade(client, buffer, req);
        co_return;
      }
      bool keepOpen = co_await handle(client, req, draw());
      if (!keepOpen || !req.keep_alive()) break;
    }
    ErrorCode ec;
    client.shutdown(tcp::socket::shutdown_send, ec);
    client.close(ec);
  }

  // Serves one request under its fate; false when the client's connection must close.
  asio::awaitable<bool> handle(tcp::socket& client, const Request& req, Draw d) {
    ErrorCode ec;
    if (d.delayed) {
      count(&FaultCounters::delayed);
      if (!co_await pause(d.delay)) co_return false;
    }
    if (d.reordered) {
      count(&FaultCounters::reordered);
      if (!co_await holdBack(d.seq, d.reorderWindow)) co_return false;
    }
    switch (d.fate) {
      case Fate::kDropRequest:
        count(&FaultCounters::droppedRequests);
        co_return false;
      case Fate::kStatus500:
      case Fate::kStatus502: {
        count(&FaultCounters::injected5xx);
        Response res =
            d.fate == Fate::kStatus500
                ? jsonAnswer(http::status::internal_server_error, "injected server error", req)
                : jsonAnswer(http::status::bad_gateway, "injected bad gateway", req);
        co_await http::async_write(client, res, into(ec));
        co_return !ec;
      }
      case Fate::kTimeout:
        count(&FaultCounters::timedOut);
        co_await holdOpen(client, d.timeoutHold);
        co_return false;
      default:
        break;
    }

    std::optional<Response> answer = co_await forward(req);
    if (d.fate == Fate::kDuplicate) {
      count(&FaultCounters::duplicated);
      co_await forward(req);
    }
    releaseHeldBefore(d.seq);
    if (offline()) co_return false;
    if (!answer) {
      count(&FaultCounters::targetFailures);
      Response res = jsonAnswer(http::status::bad_gateway, "target unreachable", req);
      co_await http::async_write(client, res, into(ec));
      co_return !ec;
    }
    if (d.fate == Fate::kDropAnswer) {
      count(&FaultCounters::droppedAnswers);
      co_return false;
    }
    if (d.fate == Fate::kCut) {
      count(&FaultCounters::cut);
      co_await writeCut(client, req, *answer);
      co_return false;
    }
    relayTo(req, *answer);
    co_await http::async_write(client, *answer, into(ec));
    co_return !ec;
  }

  // Sends one copy of `req` to the target on a connection of its own; nothing when the
  // target cannot be reached or sends no complete answer.
  asio::awaitable<std::optional<Response>> forward(const Request& req) {
    if (offline()) co_return std::nullopt;
    tcp::socket up(ioc);
    Tracked track(*this, [&up] {
      ErrorCode ec;
      up.close(ec);
    });
    ErrorCode ec;
    co_await asio::async_connect(up, targetEndpoints, into(ec));
    if (ec) co_return std::nullopt;
    up.set_option(tcp::no_delay(true), ec);  // head and body go out as two writes
    if (target.pathPrefix.empty()) {
      co_await http::async_write(up, req, into(ec));
    } else {
      Request copy = req;
      copy.target(target.pathPrefix + std::string(req.target()));
      co_await http::async_write(up, copy, into(ec));
    }
    if (ec) co_return std::nullopt;
    count(&FaultCounters::forwarded);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    if (req.method() == http::verb::head) parser.skip(true);
    co_await http::async_read(up, buffer, parser, into(ec));
    if (ec) co_return std::nullopt;
    co_return parser.release();
  }

  // Fits the target's answer to the client's connection: the client's HTTP version and
  // keep-alive, and a length when the target ended its body by closing.
  static void relayTo(const Request& req, Response& res) {
    res.version(req.version());
    res.keep_alive(req.keep_alive());
    const unsigned code = res.result_int();
    const bool bodiless =
        req.method() == http::verb::head || code / 100 == 1 || code == 204 || code == 304;
    if (!bodiless && !res.has_content_length() && !res.chunked()) res.prepare_payload();
  }

  // Sends the head of `res` and half of its body (only the status line when it has none).
  asio::awaitable<void> writeCut(tcp::socket& client, const Request& req, Response& res) {
    relayTo(req, res);
    res.keep_alive(false);
    std::ostringstream out;
    out << res;
    std::string wire = out.str();
    size_t headEnd = wire.find("\r\n\r\n");
    headEnd = headEnd == std::string::npos ? wire.size() : headEnd + 4;
    size_t keep = headEnd + (wire.size() - headEnd) / 2;
    if (keep == wire.size()) keep = std::min(wire.size(), wire.find("\r\n") + 2);
    ErrorCode ec;
    co_await asio::async_write(client, asio::buffer(wire.data(), keep), into(ec));
  }

  // Waits `length`; false when the link went down meanwhile.
  asio::awaitable<bool> pause(Millis length) {
    asio::steady_timer timer(ioc, length);
    Tracked track(*this, [&timer] { timer.expires_at(asio::steady_timer::time_point{}); });
    ErrorCode ec;
    co_await timer.async_wait(into(ec));
    co_return !offline();
  }

  // Holds request `seq` until a later request has been answered by the target, or for
  // `window` at most; false when the link went down meanwhile.
  asio::awaitable<bool> holdBack(uint64_t seq, Millis window) {
    asio::steady_timer timer(ioc, window);
    held.emplace(&timer, seq);
    Tracked track(*this, [&timer] { timer.expires_at(asio::steady_timer::time_point{}); });
    ErrorCode ec;
    co_await timer.async_wait(into(ec));
    held.erase(&timer);
    co_return !offline();
  }

  // A held, unanswered request: the hold and the watcher that ends it when the client hangs
  // up. The watcher reads from the client's socket, so the hold outlives it.
  struct HangUpWatch {
    HangUpWatch(asio::io_context& ioc, Millis limit)
        : hold(ioc, limit), watcherDone(ioc, asio::steady_timer::time_point::max()) {}
    asio::steady_timer hold;
    asio::steady_timer watcherDone;
    bool done = false;
  };

  // Keeps the client's connection open without answering until the client gives up, the
  // link goes down, or `limit` passes; the connection is closed then.
  asio::awaitable<void> holdOpen(tcp::socket& client, Millis limit) {
    auto watch = std::make_shared<HangUpWatch>(ioc, limit);
    Tracked track(*this, [watch] { watch->hold.expires_at(asio::steady_timer::time_point{}); });
    asio::co_spawn(ioc, watchHangUp(client, watch), asio::detached);
    ErrorCode ec;
    co_await watch->hold.async_wait(into(ec));
    client.close(ec);
    if (!watch->done) co_await watch->watcherDone.async_wait(into(ec));
  }

  asio::awaitable<void> watchHangUp(tcp::socket& client, std::shared_ptr<HangUpWatch> watch) {
    std::array<char, 1024> scratch;
    for (;;) {
      ErrorCode ec;
      co_await client.async_read_some(asio::buffer(scratch), into(ec));
      if (ec) break;
    }
    watch->done = true;
    watch->hold.cancel();
    watch->watcherDone.cancel();
  }

  // Passes an upgrade request on and splices bytes both ways until either side closes.
  asio::awaitable<void> passUpgrade(tcp::socket& clientSocket, beast::flat_buffer& pending,
                                    const Request& req) {
    count(&FaultCounters::websockets);
    auto client = std::make_shared<tcp::socket>(std::move(clientSocket));
    auto up = std::make_shared<tcp::socket>(ioc);
    Tracked track(*this, [client, up] {
      ErrorCode ec;
      client->close(ec);
      up->close(ec);
    });
    if (offline()) co_return;
    ErrorCode ec;
    co_await asio::async_connect(*up, targetEndpoints, into(ec));
    if (ec) {
      count(&FaultCounters::targetFailures);
      Response res = jsonAnswer(http::status::bad_gateway, "target unreachable", req);
      res.keep_alive(false);
      co_await http::async_write(*client, res, into(ec));
      client->close(ec);
      co_return;
    }
    Request copy = req;
    if (!target.pathPrefix.empty()) copy.target(target.pathPrefix + std::string(req.target()));
    co_await http::async_write(*up, copy, into(ec));
    if (!ec && pending.size() > 0) co_await asio::async_write(*up, pending.data(), into(ec));
    pending.consume(pending.size());
    if (ec || offline()) co_return;
    asio::co_spawn(ioc, splice(up, client), asio::detached);
    co_await splice(client, up);
  }

  asio::awaitable<void> splice(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    std::array<char, 16384> data;
    for (;;) {
      ErrorCode ec;
      size_t n = co_await from->async_read_some(asio::buffer(data), into(ec));
      if (ec) break;
      co_await asio::async_write(*to, asio::buffer(data.data(), n), into(ec));
      if (ec) break;
    }
    ErrorCode ec;
    from->close(ec);
    to->close(ec);
  }

  const std::string targetURL;

  mutable std::mutex mu;
  FaultPlan plan;           // GUARDED_BY(mu)
  std::mt19937_64 rng;      // GUARDED_BY(mu)
  uint64_t requestSeq = 0;  // GUARDED_BY(mu)
  bool linkCut = false;     // GUARDED_BY(mu)
  FaultCounters counters;   // GUARDED_BY(mu)

  std::atomic<int> port{0};

  // Set by Start before the proxy thread runs; read-only afterwards.
  Target target;
  tcp::resolver::results_type targetEndpoints;

  asio::io_context ioc;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;

  // Proxy thread only.
  bool stopping = false;
  uint64_t nextLinkID = 1;
  std::map<uint64_t, std::function<void()>> links;
  std::map<asio::steady_timer*, uint64_t> held;  // reorder holds and their request's seq
};

FaultProxy::FaultProxy(std::string targetBaseURL, FaultPlan plan, uint64_t seed)
    : impl_(std::make_unique<Impl>(std::move(targetBaseURL), plan, seed)) {}

FaultProxy::~FaultProxy() { Stop(); }

Result<int> FaultProxy::Start(int port) {
  Impl& m = *impl_;
  if (m.acceptor) return Errorf("fault proxy: already started");
  if (port < 0 || port > 65535) return Errorf("fault proxy: bad port %d", port);
  ASSIGN_OR_RETURN(m.target, parseTarget(m.targetURL));
  ErrorCode ec;
  tcp::resolver resolver(m.ioc);
  m.targetEndpoints = resolver.resolve(m.target.host, m.target.port, ec);
  if (ec)
    return Errorf("fault proxy: cannot resolve %s: %s", Quote(m.target.host).c_str(),
                  ec.message().c_str());

  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  m.acceptor.emplace(m.ioc);
  m.acceptor->open(endpoint.protocol(), ec);
  if (!ec) m.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) m.acceptor->bind(endpoint, ec);
  if (!ec) m.acceptor->listen(511, ec);
  if (ec) {
    m.acceptor.reset();
    return Errorf("fault proxy: cannot listen on 127.0.0.1:%d: %s", port, ec.message().c_str());
  }
  m.port = m.acceptor->local_endpoint().port();

  asio::co_spawn(m.ioc, m.acceptLoop(), asio::detached);
  m.thread = std::thread([&m] {
    // A coroutine's exception ends only that coroutine (co_spawn hands it to `detached`).
    m.ioc.run();
  });
  return m.port.load();
}

void FaultProxy::Stop() {
  Impl& m = *impl_;
  if (!m.thread.joinable()) return;
  asio::post(m.ioc, [&m] {
    m.stopping = true;
    ErrorCode ec;
    m.acceptor->close(ec);
    m.closeLinks();
  });
  m.thread.join();
}

std::string FaultProxy::BaseURL() const {
  int port = impl_->port.load();
  return port == 0 ? std::string() : "http://127.0.0.1:" + std::to_string(port);
}

void FaultProxy::SetPlan(FaultPlan plan) {
  std::lock_guard lock(impl_->mu);
  impl_->plan = plan;
}

void FaultProxy::SetLinkCut(bool cut) {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    m.linkCut = cut;
  }
  if (cut && m.thread.joinable()) asio::post(m.ioc, [&m] { m.closeLinks(); });
}

FaultCounters FaultProxy::Counters() const {
  std::lock_guard lock(impl_->mu);
  return impl_->counters;
}

}  // namespace zentrel::faultproxy
