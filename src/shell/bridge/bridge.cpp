#include "shell/bridge/bridge.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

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

std::string errorBody(const std::string& message) {
  return nlohmann::json{{"error", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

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
  bool stopping = false;                               // GUARDED_BY(mu)
  bool stopped = false;                                // GUARDED_BY(mu)

  Impl(const OperationRegistry& r, BridgeOptions o) : registry(r), options(std::move(o)) {}

  std::string cookieName() const { return "zentrel_session_" + std::to_string(port); }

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

  void stop() {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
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
    std::string cookies = req.get_header_value("Cookie");
    std::string want = cookieName() + "=";
    size_t pos = 0;
    while (pos < cookies.size()) {
      size_t end = cookies.find(';', pos);
      std::string part = cookies.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      size_t b = part.find_first_not_of(' ');
      if (b != std::string::npos) part = part.substr(b);
      if (part.rfind(want, 0) == 0 && sameSecret(part.substr(want.size()), options.token)) return true;
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    return false;
  }

  void install() {
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(32 * 1024 * 1024);

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // The bridge answers on loopback only, where compressing a reply costs far more than
      // sending it: the library's Brotli took over a minute for a 25 MB catalogue and two
      // seconds for the page's script. Replies therefore go out uncompressed. The library
      // hands the handler its own, non-const request, so dropping the header is safe.
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): the request is not const, see above
      const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
      if (!hostAllowed(req) || !originAllowed(req)) {
        res.status = 403;
        res.set_content(errorBody("forbidden"), "application/json");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (req.method == "GET" && req.has_param("token")) {
        if (!sameSecret(req.get_param_value("token"), options.token)) {
          res.status = 401;
          res.set_content(errorBody("unauthorized"), "application/json");
          return httplib::Server::HandlerResponse::Handled;
        }
        res.set_header("Set-Cookie", cookieName() + "=" + options.token + "; Path=/; HttpOnly; SameSite=Strict");
        res.set_redirect(req.path.empty() ? "/" : req.path, 303);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (!authorised(req)) {
        res.status = 401;
        res.set_content(errorBody("unauthorized"), "application/json");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Post(R"(/rpc/([A-Za-z0-9_]+))", [this](const httplib::Request& req, httplib::Response& res) {
      CallOutcome out = registry.Call(req.matches[1].str(), std::string_view(req.body));
      res.set_header("Cache-Control", "no-store");
      switch (out.kind) {
        case CallOutcome::Kind::kOk:
          res.status = 200;
          res.set_content(out.result, "application/json");
          return;
        case CallOutcome::Kind::kUnknownOperation: res.status = 404; break;
        case CallOutcome::Kind::kBadArguments: res.status = 400; break;
        case CallOutcome::Kind::kFailed: res.status = 422; break;
      }
      res.set_content(errorBody(out.error), "application/json");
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
        res.set_content(errorBody("not found"), "application/json");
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
  impl_->wake.wait(lock, [this] { return impl_->stopped || impl_->stopping; });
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
