// Runs zentrel-cloud in-process on a loopback port, with its test hooks, and signs up a
// tenant on it.
//
// Thread-safety: for the test's main thread.
#pragma once

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "server.h"
#include "storage.h"

namespace zentrel::cloud::testing {

class LocalCloud {
 public:
  explicit LocalCloud(const std::string& dbPath) {
    auto storage = cloudserver::OpenSqliteStorage(dbPath);
    if (!storage.ok()) return;
    cloudserver::Options opt;
    opt.testHooks = true;
    server_ = std::make_unique<cloudserver::CloudServer>(opt, std::move(*storage));
    auto port = server_->Start();
    if (port.ok()) port_ = *port;
  }
  bool ok() const { return port_ > 0; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  struct Account {
    uint64_t tenantID = 0;
    std::string token;
  };
  Account SignUp(const std::string& email, const std::string& password) {
    httplib::Client c("127.0.0.1", port_);
    nlohmann::json body = {
        {"company_name", "Shop " + email}, {"email", email}, {"password", password}};
    auto res = c.Post("/api/v1/auth/signup", body.dump(), "application/json");
    if (!res || res->status != 201) return {};
    auto j = nlohmann::json::parse(res->body);
    return {j["tenant_id"].get<uint64_t>(), j["access_token"].get<std::string>()};
  }
  // Signs in again, as another device of the tenant does; its token, or "" when refused.
  std::string SignIn(const std::string& email, const std::string& password) {
    httplib::Client c("127.0.0.1", port_);
    nlohmann::json body = {{"email", email}, {"password", password}};
    auto res = c.Post("/api/v1/auth/signin", body.dump(), "application/json");
    if (!res || res->status != 200) return "";
    return nlohmann::json::parse(res->body)["access_token"].get<std::string>();
  }
  // Calls the cloud directly, as another terminal or the owner would.
  httplib::Result Call(const std::string& method, const std::string& path, const std::string& token,
                       const nlohmann::json& body = nullptr, const std::string& terminalID = "") {
    httplib::Client c("127.0.0.1", port_);
    httplib::Headers h = {{"Authorization", "Bearer " + token}};
    if (!terminalID.empty()) h.emplace("X-Terminal-ID", terminalID);
    std::string text = body.is_null() ? "" : body.dump();
    if (method == "GET") return c.Get(path, h);
    if (method == "PUT") return c.Put(path, h, text, "application/json");
    if (method == "DELETE") return c.Delete(path, h, text, "application/json");
    return c.Post(path, h, text, "application/json");
  }

 private:
  std::unique_ptr<cloudserver::CloudServer> server_;
  int port_ = 0;
};

}  // namespace zentrel::cloud::testing
