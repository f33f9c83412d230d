#include "front.h"

#include <httplib.h>

// Boost 1.74's Asio misses this include under C++20.
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <boost/optional.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "handover.h"
#include "logger/logger.h"

namespace zentrel::cloudserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr int kIoThreads = 2;
constexpr int kWorkers = 32;
constexpr size_t kMaxQueuedRequests = 1024;
constexpr int kBacklog = 511;
constexpr uint32_t kHeaderLimit = 32 * 1024;
// From the end of one answer (or the connection) to the end of the next request's header:
// idle keep-alive connections and clients that trickle their header are closed after it.
constexpr auto kHeaderTimeout = std::chrono::seconds(10);
constexpr auto kBodyTimeout = std::chrono::seconds(60);
constexpr auto kWriteTimeout = std::chrono::seconds(60);
// After a body refused unread: how long what the client still sends is read and dropped, and
// in what pieces.
constexpr auto kLinger = std::chrono::seconds(5);
constexpr size_t kLingerChunk = 16 * 1024;
// How long Stop lets closing connections finish before it ends the io threads.
constexpr auto kStopGrace = std::chrono::seconds(2);

std::string text(beast::string_view s) { return std::string(s.data(), s.size()); }

// A fixed set of threads running queued tasks in order; the queue is bounded.
class WorkerPool {
 public:
  ~WorkerPool() { Stop(); }

  void Start(int threads) {
    std::lock_guard lock(mu_);
    stopping_ = false;
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  }

  // False when the queue is full or the pool is stopping: the task is not taken.
  bool Submit(std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      if (stopping_ || threads_.empty() || tasks_.size() >= kMaxQueuedRequests) return false;
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
    return true;
  }

  // Drops the tasks not started yet and waits for the running ones.
  void Stop() {
    std::deque<std::function<void()>> dropped;
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      dropped.swap(tasks_);
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        task();
      } catch (const std::exception& e) {
        logger::Error("a request task failed", {logger::Str("error", e.what())});
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;  // GUARDED_BY(mu_)
  bool stopping_ = false;                    // GUARDED_BY(mu_)
  std::vector<std::thread> threads_;         // GUARDED_BY(mu_)
};

struct Route {
  std::string method;
  std::regex pattern;
  Front::Handler handler;         // a plain route
  Front::UpgradeHandler upgrade;  // a websocket handshake
  uint64_t maxBody = kSmallBody;
};

// One request on its way through a worker and back.
struct Call {
  http::request<http::string_body> raw;  // the header, kept for a handshake
  httplib::Request req;
  httplib::Response res;
  bool upgrade = false;  // the request asks for a websocket
  Front::Takeover takeover;
};

class Session;

// What the connections share: the routes and hooks, the workers, the io threads, and how
// many connections each client address holds.
struct Core {
  std::vector<Route> routes;
  uint64_t smallestBody = kSmallBody;  // the smallest bound any route names
  int connectionsPerClient = kDefaultConnectionsPerClient;
  Front::PreRouting preRouting;
  Front::Handler logger;
  Front::Handler errorHandler;
  Front::ExceptionHandler exceptionHandler;

  WorkerPool pool;

  // Open connections, so that Stop can close them; each removes itself when it ends.
  std::mutex liveMu;
  std::unordered_map<Session*, std::weak_ptr<Session>> live;  // GUARDED_BY(liveMu)

  // Open connections per client address. A connection holds a slot (ClientSlot) for as long
  // as it lives, on the front or with a websocket's owner.
  struct Client {
    int open = 0;
    bool warned = false;  // a refusal was logged; once until all its connections end
  };
  std::mutex clientsMu;
  std::unordered_map<std::string, Client> clients;  // GUARDED_BY(clientsMu)

  // Declared after everything a connection uses: destroying the context destroys the
  // connections it still holds.
  net::io_context ioc{kIoThreads};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;  // on a strand of its own
  std::vector<std::thread> ioThreads;
  std::mutex doneMu;
  std::condition_variable doneCv;
  int ioRunning = 0;  // GUARDED_BY(doneMu)
  bool started = false;

  void add(const std::string& method, const std::string& pattern, Front::Handler handler,
           Front::UpgradeHandler upgrade, uint64_t maxBody = kSmallBody) {
    routes.push_back(
        Route{method, std::regex(pattern), std::move(handler), std::move(upgrade), maxBody});
    smallestBody = std::min(smallestBody, maxBody);
  }

  // A place for one more connection of `address`; nothing when it holds its bound already.
  std::shared_ptr<void> admit(const std::string& address);
  void release(const std::string& address);
  // The body bound of the route a request goes to (the default for a path no route knows).
  uint64_t bodyLimit(beast::string_view method, beast::string_view target) const;

  void accept();
  void runIo();
  // Routes one request, on a worker.
  void serve(Call& call);
  void route(Call& call);
  // An answer the front gives by itself (a request it could not read or take on).
  void answerAlone(httplib::Request& req, httplib::Response& res, int status);
};

// One HTTP connection: reads a request, has it served on a worker, writes the answer, and
// again while the client keeps the connection. Everything but the handler runs on the
// connection's strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Core& front, tcp::socket socket, std::shared_ptr<void> clientSlot)
      : front_(front), clientSlot_(std::move(clientSlot)) {
    error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (!ec) {
      peer_ = remote.address().to_string();
      peerPort_ = remote.port();
    }
    executor_ = socket.get_executor();
    stream_.emplace(std::move(socket));
  }
  ~Session() {
    std::lock_guard lock(front_.liveMu);
    front_.live.erase(this);
  }

  void Start() {
    {
      std::lock_guard lock(front_.liveMu);
      front_.live.emplace(this, weak_from_this());
    }
    net::dispatch(executor_, [self = shared_from_this()] { self->readHeader(); });
  }

  void Close() {
    net::post(executor_, [self = shared_from_this()] { self->closeNow(); });
  }

 private:
  void readHeader() {
    if (closed_) return;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The body's bound is its route's, set once the header says where it goes. (Not
    // boost::none: Boost 1.74 takes that for a bound every declared length exceeds.)
    parser_->body_limit(std::numeric_limits<uint64_t>::max());
    stream_->expires_after(kHeaderTimeout);
    http::async_read_header(*stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, size_t) {
                              self->onHeader(ec);
                            });
  }

  void onHeader(error_code ec) {
    if (ec) return onReadError(ec);
    const auto& head = parser_->get();
    if (!parser_->is_done()) {
      // Most bodies are within every route's bound; only the others look their route up.
      const boost::optional<uint64_t> length = parser_->content_length();
      const uint64_t most = length && *length <= front_.smallestBody
                                ? front_.smallestBody
                                : front_.bodyLimit(head.method_string(), head.target());
      if (length && *length > most) return onReadError(http::error::body_limit);
      parser_->body_limit(most);
    }
    if (!parser_->is_done() && beast::iequals(head[http::field::expect], "100-continue")) {
      auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                  head.version());
      stream_->expires_after(kWriteTimeout);
      http::async_write(*stream_, *go, [self = shared_from_this(), go](error_code e, size_t) {
        if (e) return self->closeNow();
        self->readBody();
      });
      return;
    }
    readBody();
  }

  void readBody() {
    if (parser_->is_done()) return dispatch();
    stream_->expires_after(kBodyTimeout);
    http::async_read(*stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, size_t) {
                       if (ec) return self->onReadError(ec);
                       self->dispatch();
                     });
  }

  // A request that cannot be read is answered (when the client is still there to hear it)
  // and the connection closed.
  void onReadError(error_code ec) {
    int status = 0;
    if (ec == http::error::header_limit) {
      status = 431;
    } else if (ec == http::error::body_limit) {
      status = 413;
      linger_ = true;
    } else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message &&
               ec != http::error::short_read) {
      status = 400;  // not HTTP
    }
    if (status == 0) return closeNow();  // gone, timed out or closed
    auto call = std::make_shared<Call>();
    if (parser_->is_header_done()) {
      call->req.method = text(parser_->get().method_string());
      call->req.path = text(parser_->get().target());
    }
    call->req.remote_addr = peer_;
    front_.answerAlone(call->req, call->res, status);
    keepAlive_ = false;
    write(call);
  }

  void dispatch() {
    stream_->expires_never();
    auto call = std::make_shared<Call>();
    call->raw = parser_->release();
    parser_.reset();
    keepAlive_ = call->raw.keep_alive();
    head_ = call->raw.method() == http::verb::head;
    call->upgrade = beast::websocket::is_upgrade(call->raw);
    fill(*call);
    auto self = shared_from_this();
    const bool taken = front_.pool.Submit([self, call] {
      self->front_.serve(*call);
      net::post(self->executor_, [self, call] { self->respond(call); });
    });
    if (!taken) {
      front_.answerAlone(call->req, call->res, 503);
      call->takeover = nullptr;
      respond(call);
    }
  }

  // The httplib view of the request, as cpp-httplib's server makes it.
  void fill(Call& call) {
    httplib::Request& req = call.req;
    req.method = text(call.raw.method_string());
    req.target = text(call.raw.target());
    const size_t query = req.target.find('?');
    req.path = httplib::detail::decode_url(req.target.substr(0, query), false);
    if (query != std::string::npos)
      httplib::detail::parse_query_text(req.target.substr(query + 1), req.params);
    req.version = call.raw.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    for (const auto& field : call.raw)
      req.headers.emplace(text(field.name_string()), text(field.value()));
    req.body = std::move(call.raw.body());
    call.raw.body().clear();
    req.remote_addr = peer_;
    req.remote_port = peerPort_;
    error_code ec;
    const tcp::endpoint local = stream_->socket().local_endpoint(ec);
    if (!ec) {
      req.local_addr = local.address().to_string();
      req.local_port = local.port();
    }
  }

  void respond(const std::shared_ptr<Call>& call) {
    if (closed_) return;
    if (call->upgrade && call->res.status == 101 && call->takeover) {
      // The connection is the websocket's owner's from here on.
      closed_ = true;
      HandoverPtr handover(
          new Handover{std::move(*stream_), std::move(call->raw), std::move(clientSlot_)});
      stream_.reset();
      call->takeover(std::move(handover));
      return;
    }
    // A refused handshake leaves the client with nothing more to say on this connection.
    if (call->upgrade) keepAlive_ = false;
    write(call);
  }

  void write(const std::shared_ptr<Call>& call) {
    auto out = std::make_shared<http::response<http::string_body>>();
    httplib::Response& res = call->res;
    out->version(call->raw.version() != 0 ? call->raw.version() : 11);
    out->result(res.status >= 100 && res.status <= 999 ? static_cast<unsigned>(res.status) : 500u);
    for (const auto& [name, value] : res.headers) {
      if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Connection") ||
          beast::iequals(name, "Transfer-Encoding"))
        continue;
      out->insert(name, value);
    }
    out->body() = std::move(res.body);
    out->keep_alive(keepAlive_);
    out->prepare_payload();
    if (head_) out->body().clear();
    stream_->expires_after(kWriteTimeout);
    http::async_write(*stream_, *out, [self = shared_from_this(), out](error_code ec, size_t) {
      if (!ec && self->linger_) return self->linger();
      if (ec || !self->keepAlive_) return self->closeNow();
      self->readHeader();
    });
  }

  // The answer to a body refused unread is out: says so with a FIN, then reads and drops
  // what the client still sends until it closes or kLinger passes. Closing at once would
  // reset a connection the client is still writing to, before it reads the answer.
  void linger() {
    if (closed_) return;
    error_code ec;
    stream_->socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return closeNow();
    buffer_.clear();
    stream_->expires_after(kLinger);
    drain();
  }

  void drain() {
    if (closed_) return;
    stream_->async_read_some(buffer_.prepare(kLingerChunk),
                             [self = shared_from_this()](error_code ec, size_t) {
                               if (ec) return self->closeNow();
                               self->drain();
                             });
  }

  void closeNow() {
    closed_ = true;
    if (!stream_) return;
    error_code ec;
    stream_->socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_->close();
  }

  Core& front_;
  std::shared_ptr<void> clientSlot_;  // this connection's place among its client's
  std::string peer_;  // the client's address
  int peerPort_ = -1;
  net::any_io_executor executor_;              // the connection's strand
  std::optional<beast::tcp_stream> stream_;  // empty once handed over
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = false;
  bool head_ = false;
  bool closed_ = false;
  bool linger_ = false;  // a body was refused unread: drain before closing
};

// A connection's place among its client's open connections; given back when it goes.
class ClientSlot {
 public:
  ClientSlot(Core& front, std::string address) : front_(front), address_(std::move(address)) {}
  ~ClientSlot() { front_.release(address_); }
  ClientSlot(const ClientSlot&) = delete;
  ClientSlot& operator=(const ClientSlot&) = delete;

 private:
  Core& front_;
  const std::string address_;
};

}  // namespace

struct Front::Impl {
  Core core;
};

std::shared_ptr<void> Core::admit(const std::string& address) {
  {
    std::lock_guard lock(clientsMu);
    Client& c = clients[address];
    if (connectionsPerClient > 0 && c.open >= connectionsPerClient) {
      if (c.warned) return nullptr;
      c.warned = true;
    } else {
      ++c.open;
      return std::make_shared<ClientSlot>(*this, address);
    }
  }
  logger::Warn("a client holds as many connections as it may; more are closed",
               {logger::Str("peer", address), logger::Int("connections", connectionsPerClient)});
  return nullptr;
}

void Core::release(const std::string& address) {
  std::lock_guard lock(clientsMu);
  auto it = clients.find(address);
  if (it == clients.end()) return;
  if (--it->second.open <= 0) clients.erase(it);
}

uint64_t Core::bodyLimit(beast::string_view method, beast::string_view target) const {
  const std::string verb = method == "HEAD" ? std::string("GET") : text(method);
  const std::string whole = text(target);
  const std::string path = httplib::detail::decode_url(whole.substr(0, whole.find('?')), false);
  for (const Route& r : routes) {
    if (r.method == verb && std::regex_match(path, r.pattern)) return r.maxBody;
  }
  return kSmallBody;
}

void Core::accept() {
  acceptor->async_accept(net::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
    if (ec) {
      logger::Warn("could not accept a connection", {logger::Str("error", ec.message())});
    } else {
      error_code ignored;
      const tcp::endpoint remote = socket.remote_endpoint(ignored);
      std::shared_ptr<void> slot;
      if (!ignored) slot = admit(remote.address().to_string());
      if (slot) {
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Session>(*this, std::move(socket), std::move(slot))->Start();
      } else {
        socket.close(ignored);
      }
    }
    accept();
  });
}

void Core::runIo() {
  for (;;) {
    try {
      ioc.run();
      break;
    } catch (const std::exception& e) {
      logger::Error("the HTTP front caught an exception", {logger::Str("error", e.what())});
    }
  }
  {
    std::lock_guard lock(doneMu);
    --ioRunning;
  }
  doneCv.notify_all();
}

void Core::serve(Call& call) {
  httplib::Request& req = call.req;
  httplib::Response& res = call.res;
  try {
    if (!preRouting || preRouting(req, res) != Front::Routing::kHandled) route(call);
    if (res.status == -1) res.status = 200;
  } catch (...) {
    res = httplib::Response();
    res.status = 500;
    call.takeover = nullptr;
    if (exceptionHandler) exceptionHandler(req, res, std::current_exception());
  }
  if (res.status >= 400 && errorHandler) errorHandler(req, res);
  if (logger) logger(req, res);
}

void Core::route(Call& call) {
  httplib::Request& req = call.req;
  httplib::Response& res = call.res;
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  bool pathKnown = false;
  for (const Route& r : routes) {
    if (!std::regex_match(req.path, req.matches, r.pattern)) continue;
    if (r.method != method) {
      pathKnown = true;
      continue;
    }
    if (r.upgrade) {
      if (!call.upgrade) {
        res.status = 426;
        res.set_header("Upgrade", "websocket");
        return;
      }
      call.takeover = r.upgrade(req, res);
      if (res.status == 101 && !call.takeover) res.status = 500;
      if (res.status != 101) call.takeover = nullptr;
      return;
    }
    r.handler(req, res);
    return;
  }
  req.matches = httplib::Match();
  res.status = pathKnown ? 405 : 404;
}

void Core::answerAlone(httplib::Request& req, httplib::Response& res, int status) {
  res.status = status;
  if (errorHandler) errorHandler(req, res);
  if (logger) logger(req, res);
}

void HandoverDeleter::operator()(Handover* connection) const { delete connection; }

Front::Front() : impl_(std::make_unique<Impl>()) {}

Front::~Front() { Stop(); }

void Front::Get(const std::string& pattern, Handler handler) {
  impl_->core.add("GET", pattern, std::move(handler), nullptr);
}
void Front::Post(const std::string& pattern, Handler handler, uint64_t maxBody) {
  impl_->core.add("POST", pattern, std::move(handler), nullptr, maxBody);
}
void Front::Put(const std::string& pattern, Handler handler, uint64_t maxBody) {
  impl_->core.add("PUT", pattern, std::move(handler), nullptr, maxBody);
}
void Front::Patch(const std::string& pattern, Handler handler, uint64_t maxBody) {
  impl_->core.add("PATCH", pattern, std::move(handler), nullptr, maxBody);
}
void Front::Delete(const std::string& pattern, Handler handler, uint64_t maxBody) {
  impl_->core.add("DELETE", pattern, std::move(handler), nullptr, maxBody);
}
void Front::Upgrade(const std::string& pattern, UpgradeHandler handler) {
  impl_->core.add("GET", pattern, nullptr, std::move(handler));
}

void Front::SetPreRouting(PreRouting hook) { impl_->core.preRouting = std::move(hook); }
void Front::SetLogger(Handler logger) { impl_->core.logger = std::move(logger); }
void Front::SetErrorHandler(Handler handler) { impl_->core.errorHandler = std::move(handler); }
void Front::SetExceptionHandler(ExceptionHandler handler) {
  impl_->core.exceptionHandler = std::move(handler);
}
void Front::SetConnectionsPerClient(int most) { impl_->core.connectionsPerClient = most; }

Result<int> Front::Start(const std::string& host, int port) {
  Core& f = impl_->core;
  if (f.started) return Errorf("the HTTP front is running already");
  auto refused = [&](const std::string& why) {
    return Errorf("could not listen on %s:%d: %s", host.c_str(), port, why.c_str());
  };
  error_code ec;
  tcp::resolver resolver(f.ioc);
  const auto found = resolver.resolve(host, std::to_string(port),
                                      tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) return refused(ec ? ec.message() : "no such address");
  const tcp::endpoint at = found.begin()->endpoint();
  f.acceptor.emplace(net::make_strand(f.ioc));
  if (f.acceptor->open(at.protocol(), ec); ec) return refused(ec.message());
  f.acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (f.acceptor->bind(at, ec); ec) return refused(ec.message());
  if (f.acceptor->listen(kBacklog, ec); ec) return refused(ec.message());
  const int bound = f.acceptor->local_endpoint(ec).port();
  if (ec) return refused(ec.message());

  f.pool.Start(kWorkers);
  f.work.emplace(f.ioc.get_executor());
  f.accept();
  {
    std::lock_guard lock(f.doneMu);
    f.ioRunning = kIoThreads;
  }
  for (int i = 0; i < kIoThreads; ++i) f.ioThreads.emplace_back([&f] { f.runIo(); });
  f.started = true;
  return bound;
}

void Front::Stop() {
  Core& f = impl_->core;
  if (!f.started) return;
  f.started = false;
  net::post(f.acceptor->get_executor(), [&f] {
    error_code ec;
    f.acceptor->close(ec);
  });
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(f.liveMu);
    for (auto& [ptr, weak] : f.live) {
      if (auto s = weak.lock()) open.push_back(std::move(s));
    }
  }
  for (auto& s : open) s->Close();
  open.clear();
  f.pool.Stop();
  f.work.reset();
  {
    std::unique_lock lock(f.doneMu);
    f.doneCv.wait_for(lock, kStopGrace, [&f] { return f.ioRunning == 0; });
  }
  f.ioc.stop();
  for (auto& t : f.ioThreads) t.join();
  f.ioThreads.clear();
}

}  // namespace zentrel::cloudserver
