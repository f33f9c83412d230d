// zentrel-cloud in-process for a test: on a database in a fresh temporary folder (removed
// afterwards), listening on a free loopback port, with its test hooks on and a clock the
// test may set.
//
// Thread-safety: made and destroyed on the test's thread; the clock may be set from any.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "server.h"
#include "storage.h"
#include "test_backend.h"

namespace zentrel::cloudserver::testing {

class TestServer {
 public:
  // `configure` adjusts the options before the server starts.
  explicit TestServer(const std::function<void(Options&)>& configure = {}) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "zentrel-cloudtest-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    dir_ = tmpl;
    auto storage = OpenTestStorage(dir_ + "/cloud.db");
    if (!storage.ok()) return;
    Options opt;
    opt.testHooks = true;
    // The system clock, or the test's own once it sets one.
    opt.nowMs = [this] {
      const int64_t set = clockMs_.load();
      return set != 0 ? set
                      : std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    };
    if (configure) configure(opt);
    server_ = std::make_unique<CloudServer>(opt, std::move(*storage));
    auto port = server_->Start();
    if (port.ok()) port_ = *port;
  }
  ~TestServer() {
    server_.reset();
    if (!dir_.empty()) DropStore(dir_ + "/cloud.db");
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool ok() const { return port_ > 0; }
  // Stops serving (closing every socket) before the test ends.
  void Stop() {
    if (server_) server_->Stop();
  }
  int port() const { return port_; }
  // The SQLite file it keeps its data in (on PostgreSQL, what names its database).
  std::string dbPath() const { return dir_ + "/cloud.db"; }
  // The server's clock reads `ms` (Unix milliseconds) from now on; 0 gives back the system's.
  void SetClockMs(int64_t ms) { clockMs_ = ms; }

 private:
  std::string dir_;
  std::atomic<int64_t> clockMs_{0};
  std::unique_ptr<CloudServer> server_;
  int port_ = 0;
};

}  // namespace zentrel::cloudserver::testing
