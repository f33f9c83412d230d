// Helpers shared by the logger tests: capture of standard error and a loopback HTTP receiver
// standing in for the log-ingestion service (temporary folders and environment overrides
// come from support/).
//
// Thread-safety: the receiver records requests from its server threads under its own mutex;
// everything else is for the test's main thread only.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zentrel::logger::testing {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

using zentrel::testing::EnvOverride;
using zentrel::testing::TempDir;

// Sends file descriptor 2 into a file until restored, so tests can read what went there.
class StderrCapture {
 public:
  explicit StderrCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::dup2(fd, STDERR_FILENO);
      ::close(fd);
    }
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string text() const { return readFile(path_); }

 private:
  std::string path_;
  int saved_ = -1;
};

// An HTTP server on 127.0.0.1 (port chosen by the system) that records every POST.
class Receiver {
 public:
  struct Request {
    std::string body;
    std::string authorization;
    std::string contentType;
  };

  // Returns false when the server could not be started.
  bool start() {
    // A proxy configured on the machine must not take the writer's requests elsewhere.
    env_.set("no_proxy", "127.0.0.1");
    env_.set("NO_PROXY", "127.0.0.1");
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      int status = 200;
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back({req.body, req.get_header_value("Authorization"),
                             req.get_header_value("Content-Type")});
        if (!statuses_.empty()) {
          status = statuses_.front();
          statuses_.erase(statuses_.begin());
        }
      }
      cv_.notify_all();
      res.status = status;
      res.set_content("{\"status\":\"ignored by the writer\"}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // httplib 0.11 has no readiness signal; stop() before the accept loop runs would hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return server_.is_running();
  }

  ~Receiver() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ingest"; }

  // Statuses to answer the next requests with, in order; later ones get 200.
  void answerWith(std::vector<int> statuses) {
    std::lock_guard<std::mutex> lock(mu_);
    statuses_ = std::move(statuses);
  }

  // Waits until at least `n` requests arrived; false when the deadline passed first.
  bool waitForRequests(size_t n, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, deadline, [&] { return requests_.size() >= n; });
  }

  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  std::string allBodies() {
    std::string all;
    for (const Request& r : requests()) all += r.body;
    return all;
  }

 private:
  EnvOverride env_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Request> requests_;  // GUARDED_BY(mu_)
  std::vector<int> statuses_;      // GUARDED_BY(mu_)
};

}  // namespace zentrel::logger::testing
