#include "shell/bridge/bridge.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/error_codes.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "shell/assets/assets.h"

namespace zentrel::bridge {

namespace {

constexpr auto kHeartbeat = std::chrono::seconds(5);

std::string randomToken() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no randomness: nothing is safe
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (unsigned char b : bytes) out += alphabet[b & 63];
  return out;
}

bool sameSecret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Every error answer: {"error": "<message for people>", "code": "<app/error_codes.h code>"}.
std::string errorBody(const std::string& message, std::string_view code) {
  nlohmann::json body{{"error", message}, {"code", code}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The value of cookie `name` in a Cookie header, or "".
std::string cookieValue(const std::string& header, const std::string& name) {
  const std::string want = name + "=";
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    std::string part = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    size_t b = part.find_first_not_of(' ');
    if (b != std::string::npos) part = part.substr(b);
    if (part.rfind(want, 0) == 0) return part.substr(want.size());
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return {};
}

// The server's connection workers: a thread is started only when a connection finds none
// free, up to `max`, so an idle program holds a few threads instead of the whole pool.
// Each connection (an event stream, a kept-alive client) holds a worker while it is open.
class GrowingPool : public httplib::TaskQueue {
 public:
  explicit GrowingPool(size_t max) : max_(max) {}
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && workers_.size() < max_) {
      workers_.emplace_back([this] { run(); });
    } else {
      wake_.notify_one();
    }
  }

  void shutdown() override {
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      workers.swap(workers_);
    }
    wake_.notify_all();
    for (auto& w : workers) {
      if (w.joinable()) w.join();
    }
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (jobs_.empty()) return;  // stopping, nothing left
      std::function<void()> fn = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  const size_t max_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // GUARDED_BY(mu_)
  std::vector<std::thread> workers_;        // GUARDED_BY(mu_)
  size_t idle_ = 0;                         // GUARDED_BY(mu_)
  bool stopping_ = false;                   // GUARDED_BY(mu_)
};

// One /events subscriber's queue of pending frames.
struct Subscriber {
  std::deque<std::string> frames;
  bool greeted = false;  // the first write opens the stream at once
};

}  // namespace

struct HeadlessBridge::Impl : events::ShellRuntime, std::enable_shared_from_this<HeadlessBridge::Impl> {
  const OperationRegistry& registry;
  BridgeOptions options;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  std::mutex mu;
  std::condition_variable wake;
  std::list<std::shared_ptr<Subscriber>> subscribers;  // GUARDED_BY(mu)
  // Each client's session, by the random ID in its client cookie. Only IDs this bridge
  // issued are known; sessions end with the program.
  std::map<std::string, SessionPtr> sessions;          // GUARDED_BY(mu)
  bool stopping = false;                               // GUARDED_BY(mu)
  bool stopped = false;                                // GUARDED_BY(mu)

  Impl(const OperationRegistry& r, BridgeOptions o) : registry(r), options(std::move(o)) {}

  std::string cookieName() const { return "zentrel_session_" + std::to_string(port); }
  std::string clientCookieName() const { return "zentrel_client_" + std::to_string(port); }
  std::string clientCookie(const std::string& id) const {
    return clientCookieName() + "=" + id + "; Path=/; HttpOnly; SameSite=Strict";
  }

  // The session of the client that sent `req`, if it carries a client cookie we issued.
  SessionPtr knownSession(const httplib::Request& req) {
    std::string id = cookieValue(req.get_header_value("Cookie"), clientCookieName());
    if (id.empty()) return nullptr;
    std::lock_guard lock(mu);
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : it->second;
  }
  // Keeps `session` under a new client ID and returns the ID.
  std::string keepSession(SessionPtr session) {
    std::string id = randomToken();
    std::lock_guard lock(mu);
    sessions.emplace(id, std::move(session));
    return id;
  }

  void EmitEvent(const std::string& name, const std::string& payloadsJson) override {
    std::string frame = "event: " + name + "\ndata: " + payloadsJson + "\n\n";
    std::lock_guard lock(mu);
    for (auto& s : subscribers) s->frames.push_back(frame);
    wake.notify_all();
  }
  void OpenURL(const std::string& url) override {
    if (Status s = platform::OpenInSystemBrowser(url); !s.ok()) {
      logger::Warn("could not open link", {logger::Err(s.error())});
    }
  }
  void Quit() override {
    // Stop from a thread that is not a request handler.
    std::thread([self = shared_from_this()] { self->stop(); }).detach();
  }

  // Returns only once the server has fully stopped: its listening thread joined, which in
  // turn waits for every handler and event stream. A second caller waits for the first.
  void stop() {
    {
      std::unique_lock lock(mu);
      if (stopping) {
        // The listening thread itself (a Quit racing a Stop) must not wait for its own join.
        if (thread.joinable() && thread.get_id() == std::this_thread::get_id()) return;
        wake.wait(lock, [this] { return stopped; });
        return;
      }
      stopping = true;
      wake.notify_all();
    }
    server.stop();
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    std::lock_guard lock(mu);
    stopped = true;
    wake.notify_all();
  }

  bool hostAllowed(const httplib::Request& req) const {
    std::string host = req.get_header_value("Host");
    std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p || host == "[::1]" + p;
  }

  bool originAllowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    std::string origin = req.get_header_value("Origin");
    std::string p = ":" + std::to_string(port);
    return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
  }

  bool authorised(const httplib::Request& req) const {
    std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) == 0 && sameSecret(auth.substr(7), options.token)) return true;
    std::string cookie = cookieValue(req.get_header_value("Cookie"), cookieName());
    return !cookie.empty() && sameSecret(cookie, options.token);
  }

  void install() {
    server.new_task_queue = [] { return new GrowingPool(64); };
    // The largest honest call is a catalogue upload; anything bigger is refused unread.
    server.set_payload_max_length(size_t{16} << 20);
    server.set_tcp_nodelay(true);

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // The bridge answers on loopback only, where compressing a reply costs far more than
      // sending it: the library's Brotli took over a minute for a 25 MB catalogue and two
      // seconds for the page's script. Replies therefore go out uncompressed. The library
      // hands the handler its own, non-const request, so dropping the header is safe.
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): the request is not const, see above
      const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
      if (!hostAllowed(req) || !originAllowed(req)) {
        res.status = 403;
        res.set_content(errorBody("forbidden", errcode::kUnauthorized), "application/json");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (req.method == "GET" && req.has_param("token")) {
        if (!sameSecret(req.get_param_value("token"), options.token)) {
          res.status = 401;
          res.set_content(errorBody("unauthorized", errcode::kUnauthorized), "application/json");
          return httplib::Server::HandlerResponse::Handled;
        }
        res.set_header("Set-Cookie", cookieName() + "=" + options.token + "; Path=/; HttpOnly; SameSite=Strict");
        // A browser that opens the token link gets a session of its own.
        if (!knownSession(req))
          res.set_header("Set-Cookie", clientCookie(keepSession(std::make_shared<Session>())));
        res.set_redirect(req.path.empty() ? "/" : req.path, 303);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (!authorised(req)) {
        res.status = 401;
        res.set_content(errorBody("unauthorized", errcode::kUnauthorized), "application/json");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Post(R"(/rpc/([A-Za-z0-9_]+))", [this](const httplib::Request& req,
                                                  httplib::Response& res) {
      // A client without a session of ours calls with a fresh one, which is kept (and its
      // cookie set) only when the call signs it in.
      SessionPtr session = knownSession(req);
      const bool fresh = session == nullptr;
      if (fresh) session = std::make_shared<Session>();
      CallOutcome out = registry.Call(req.matches[1].str(), std::string_view(req.body), session);
      if (fresh && session->SignedIn())
        res.set_header("Set-Cookie", clientCookie(keepSession(session)));
      res.set_header("Cache-Control", "no-store");
      switch (out.kind) {
        case CallOutcome::Kind::kOk:
          res.status = 200;
          res.set_content(out.result, "application/json");
          return;
        case CallOutcome::Kind::kUnknownOperation:
          res.status = 404;
          break;
        case CallOutcome::Kind::kBadArguments:
          res.status = 400;
          break;
        case CallOutcome::Kind::kFailed:
          res.status = 422;
          break;
        case CallOutcome::Kind::kSignInRequired:
          res.status = 403;
          break;
        case CallOutcome::Kind::kNotAllowed:
          res.status = 403;
          break;
      }
      res.set_content(errorBody(out.error, out.code.empty() ? errcode::kFailed : std::string_view(out.code)),
                      "application/json");
    });

    server.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
      auto sub = std::make_shared<Subscriber>();
      {
        std::lock_guard lock(mu);
        subscribers.push_back(sub);
      }
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, sub](size_t, httplib::DataSink& sink) {
            if (!sub->greeted) {
              sub->greeted = true;
              return sink.write(": connected\n\n", 13);
            }
            std::unique_lock lock(mu);
            if (sub->frames.empty() && !stopping) wake.wait_for(lock, kHeartbeat);
            if (stopping) return false;
            std::deque<std::string> frames;
            frames.swap(sub->frames);
            lock.unlock();
            if (frames.empty()) return sink.write(": ping\n\n", 8);
            for (const auto& f : frames) {
              if (!sink.write(f.data(), f.size())) return false;
            }
            return true;
          },
          [this, sub](bool) {
            std::lock_guard lock(mu);
            subscribers.remove(sub);
          });
    });

    server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
      const assets::Asset* asset = assets::FindAsset(req.path);
      if (asset == nullptr) {
        res.status = 404;
        res.set_content(errorBody("not found", errcode::kNotFound), "application/json");
        return;
      }
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_content(std::string(asset->data), std::string(asset->mimeType));
    });
  }
};

HeadlessBridge::HeadlessBridge(const OperationRegistry& registry, BridgeOptions options)
    : impl_(std::make_shared<Impl>(registry, std::move(options))) {
  if (impl_->options.token.empty()) impl_->options.token = randomToken();
}

HeadlessBridge::~HeadlessBridge() { Stop(); }

Status HeadlessBridge::Start() {
  impl_->install();
  int port = impl_->options.port;
  if (port == 0) {
    port = impl_->server.bind_to_any_port("127.0.0.1");
  } else if (!impl_->server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) return Errorf("could not listen on 127.0.0.1:%d", impl_->options.port);
  impl_->port = port;
  impl_->thread = std::thread([impl = impl_] { impl->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Ok();
}

void HeadlessBridge::Wait() {
  std::unique_lock lock(impl_->mu);
  impl_->wake.wait(lock, [this] { return impl_->stopped; });
}

void HeadlessBridge::Stop() {
  if (impl_) impl_->stop();
}

int HeadlessBridge::Port() const { return impl_->port; }
std::string HeadlessBridge::Token() const { return impl_->options.token; }
std::string HeadlessBridge::URL() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->options.token;
}
std::shared_ptr<events::ShellRuntime> HeadlessBridge::Runtime() { return impl_; }

}  // namespace zentrel::bridge
