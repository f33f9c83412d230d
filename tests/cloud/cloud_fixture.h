// Shared pieces of the cloud tests: a scripted loopback responder for answers the real server
// does not give, and a fixture that gives each test a fresh local database (support/) with a
// Cloud on it that runs on a clock the test moves by hand.
//
// Thread-safety: the responder records requests from its server threads under its mutex;
// everything else is for the test's main thread.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud.h"
#include "db/mapper.h"
#include "models/config.h"
#include "store/localdb.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace zentrel::cloud::testing {

using nlohmann::json;

using zentrel::testing::ManualClock;
using zentrel::testing::TempDir;

// A loopback HTTP server that answers from a script, one canned answer per request in
// order (the last one repeats), and records what it was sent.
class Responder {
 public:
  struct Answer {
    int status = 200;
    std::string body = "{}";
    std::string contentType = "application/json";
  };
  struct Seen {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    httplib::Params params;
    std::string param(const std::string& name) const {
      auto it = params.find(name);
      return it == params.end() ? std::string() : it->second;
    }
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.count(name) > 0; }
  };

  Responder() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      std::function<void(const Seen&)> hook;
      Seen now;
      {
        std::lock_guard lock(mu_);
        now = Seen{req.method, req.path, req.body, req.headers, req.params};
        seen_.push_back(now);
        hook = hook_;
        if (!script_.empty()) {
          a = script_.front();
          if (script_.size() > 1) script_.pop_front();
        }
      }
      // The hook runs while the request is "in flight": after it arrived, before it is
      // answered.
      if (hook) hook(now);
      res.status = a.status;
      res.set_content(a.body, a.contentType);
    };
    const char* any = ".*";
    server_.Get(any, handle);
    server_.Post(any, handle);
    server_.Put(any, handle);
    server_.Delete(any, handle);
    server_.Patch(any, handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Responder() {
    server_.stop();
    thread_.join();
  }

  void Script(std::vector<Answer> answers) {
    std::lock_guard lock(mu_);
    script_.assign(answers.begin(), answers.end());
  }
  void OnRequest(std::function<void(const Seen&)> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }
  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::deque<Answer> script_;  // GUARDED_BY(mu_)
  std::vector<Seen> seen_;     // GUARDED_BY(mu_)
  std::function<void(const Seen&)> hook_;  // GUARDED_BY(mu_)
};

class CloudFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dbPath_ = dir_.file("branch.db");
    db::DbPtr opened = zentrel::testing::OpenTestDB(dbPath_);
    ASSERT_TRUE(opened);
    cell_->Replace(opened);
    makeCloud(responder_.URL());
  }

  void makeCloud(const std::string& url) {
    baseURL_ = url;
    CloudDeps deps;
    deps.db = cell_;
    deps.baseURL = [this] { return baseURL_; };
    deps.appVersion = "v1.1.8";
    deps.emit = [this](events::Event event, const json& payload) {
      std::lock_guard lock(eventsMu_);
      events_.push_back({std::string(events::NameOf(event)), payload});
    };
    deps.onConnectivityChange = [this](bool online, const std::string&) {
      std::lock_guard lock(eventsMu_);
      flips_.push_back(online);
    };
    deps.resetTerminalData = [this]() -> Status {
      ASSIGN_OR_RETURN(db::DbPtr fresh, store::ResetLocalDB(dbPath_, cell_->Current()));
      cell_->Replace(fresh);
      return Ok();
    };
    deps.now = [this] { return clock_.Now(); };
    deps.hostName = [] { return std::optional<std::string>("till-1.local"); };
    cloud_ = std::make_unique<Cloud>(std::move(deps));
  }

  // Writes the configuration row and returns it as stored.
  models::TenantConfig seed(uint64_t tenant, uint64_t branch, const std::string& token,
                            const std::string& terminalID = "") {
    auto lease = cell_->Current()->Acquire();
    EXPECT_TRUE(lease.ok());
    models::TenantConfig cfg;
    cfg.TenantID = tenant;
    cfg.BranchID = branch;
    cfg.AccessToken = token;
    cfg.TerminalID = terminalID;
    cfg.TerminalStatus = "active";
    EXPECT_TRUE(db::Create(**lease, cfg).ok());
    return cfg;
  }

  models::TenantConfig config() {
    auto lease = cell_->Current()->Acquire();
    auto cfg = db::Query<models::TenantConfig>(**lease).First();
    EXPECT_TRUE(cfg.ok());
    return cfg.ok() ? *cfg : models::TenantConfig{};
  }

  std::vector<std::pair<std::string, json>> events() {
    std::lock_guard lock(eventsMu_);
    return events_;
  }
  std::vector<bool> flips() {
    std::lock_guard lock(eventsMu_);
    return flips_;
  }
  int64_t scalar(const std::string& sql) {
    auto lease = cell_->Current()->Acquire();
    auto v = (*lease)->Scalar(sql);
    return v.ok() && std::holds_alternative<int64_t>(*v) ? std::get<int64_t>(*v) : -1;
  }

  TempDir dir_;
  std::string dbPath_;
  std::shared_ptr<db::DbCell> cell_ = std::make_shared<db::DbCell>();
  Responder responder_;
  ManualClock clock_;
  std::string baseURL_;
  std::unique_ptr<Cloud> cloud_;
  std::mutex eventsMu_;
  std::vector<std::pair<std::string, json>> events_;  // GUARDED_BY(eventsMu_)
  std::vector<bool> flips_;                           // GUARDED_BY(eventsMu_)
};

}  // namespace zentrel::cloud::testing
