// Test support for operations as the front end calls them: an App on a fresh database file of
// its own (opened the way the program opens it), its registry, the terminal's configuration
// row, and staff members with sessions signed in through the real Login operation. A test
// that moves time by hand overrides manualTime(): the App then runs on clock_, and its timers
// run only when the test steps them (clock_.Advance, then app_->tasks().RunDueTimers()).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/registry.h"
#include "app/session.h"
#include "db/mapper.h"
#include "models/catalogue.h"
#include "models/config.h"
#include "models/staff.h"
#include "support/loopback.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace zentrel::testing {

// A loopback address where nothing listens: a cloud server that cannot be reached.
inline std::string closedLoopbackURL() { return ClosedLoopbackURL(); }

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<App>(appOptions());
    app_->ensureDBConnected();
    ASSERT_TRUE(app_->currentDB()) << "the App could not open its database";
    app_->RegisterOperations(ops_);
  }
  // Also removes the database, so that a test that tears down and sets up again (one
  // terminal per case) starts on a fresh file.
  void TearDown() override {
    app_.reset();
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(tmp_.file("branch.db") + suffix);
  }

  // Whether the App runs on clock_ with manual timers (else on the system clock).
  virtual bool manualTime() const { return false; }
  // The cloud server the App talks to; empty: resolved as the program does.
  virtual std::string cloudURL() const { return ""; }

  // The App's own database file in the test's folder, and its clock.
  AppOptions appOptions() const {
    AppOptions options;
    options.dbPath = tmp_.file("branch.db");
    options.cloudURL = cloudURL();
    if (manualTime()) {
      options.clock = clock_.Ptr();
      options.tasks.runTimers = false;
    }
    return options;
  }

  // The terminal's configuration row (tenant 1, branch 2 unless told).
  models::TenantConfig configure(bool active = true, uint64_t branch = 2) {
    models::TenantConfig cfg;
    cfg.TenantID = 1;
    cfg.BranchID = branch;
    cfg.TerminalID = "term-A";
    cfg.IsActive = active;
    cfg.AccessToken = "token";
    auto lease = app_->currentDB()->Acquire();
    EXPECT_TRUE(lease.ok());
    EXPECT_TRUE(db::Create(**lease, cfg).ok());
    return cfg;
  }

  // A role; `everything` makes it an administrator role (every permission, listed or not).
  models::Role role(const std::string& name, std::vector<std::string> permissions,
                    bool everything = false) {
    models::Role r;
    r.TenantID = 1;
    r.Name = name;
    r.Permissions = std::move(permissions);
    r.GrantsEverything = everything;
    auto lease = app_->currentDB()->Acquire();
    EXPECT_TRUE(lease.ok());
    EXPECT_TRUE(db::Create(**lease, r).ok());
    return r;
  }

  models::Role adminRole(const std::string& name = "Super Admin",
                         std::vector<std::string> permissions = {}) {
    return role(name, std::move(permissions), /*everything=*/true);
  }

  // A user whose PIN is "1234" unless told.
  models::User user(const std::string& name, const models::Role& r, const std::string& pin = "1234",
                    uint64_t branch = 5) {
    models::User u;
    u.TenantID = 1;
    u.BranchID = branch;
    u.Username = name;
    u.RoleID = r.ID;
    u.PIN = pin;
    auto lease = app_->currentDB()->Acquire();
    EXPECT_TRUE(lease.ok());
    EXPECT_TRUE(db::Create(**lease, u).ok());
    return u;
  }

  // A variant on sale with `quantity` in stock, of a new product unless `productID` is given;
  // its SKU is "<product>-<name>" unless given.
  models::ProductVariant variant(const std::string& product, const std::string& name, double price,
                                 double cost, int quantity, uint64_t productID = 0,
                                 const std::string& sku = "") {
    auto lease = app_->currentDB()->Acquire();
    EXPECT_TRUE(lease.ok());
    if (productID == 0) {
      models::Product p;
      p.Name = product;
      EXPECT_TRUE(db::Create(**lease, p).ok());
      productID = p.ID;
    }
    models::ProductVariant v;
    v.ProductID = productID;
    v.Name = name;
    v.SKU = sku.empty() ? product + "-" + name : sku;
    v.Price = price;
    v.CostPrice = cost;
    v.Quantity = quantity;
    v.TrackInventory = true;
    v.IsAvailable = true;
    EXPECT_TRUE(db::Create(**lease, v).ok());
    return v;
  }

  // A front end of its own, signed in as `u` through Login.
  SessionPtr signIn(const models::User& u, const std::string& pin = "1234") {
    auto session = std::make_shared<Session>();
    CallOutcome out = ops_.Call("Login", nlohmann::json{u.ID, pin}, session);
    EXPECT_EQ(out.kind, CallOutcome::Kind::kOk) << "Login " << u.Username << ": " << out.error;
    return session;
  }

  // Calls an operation for `session`; returns the result JSON, or fails the test with the
  // error.
  nlohmann::json call(const SessionPtr& session, const std::string& op,
                      const nlohmann::json& args) {
    CallOutcome out = ops_.Call(op, args, session);
    EXPECT_EQ(out.kind, CallOutcome::Kind::kOk) << op << ": " << out.error;
    return out.kind == CallOutcome::Kind::kOk ? nlohmann::json::parse(out.result)
                                              : nlohmann::json();
  }

  // The error message of a call that must fail.
  std::string refusal(const SessionPtr& session, const std::string& op,
                      const nlohmann::json& args) {
    CallOutcome out = ops_.Call(op, args, session);
    EXPECT_NE(out.kind, CallOutcome::Kind::kOk) << op << " answered " << out.result;
    return out.error;
  }

  TempDir tmp_{"zentrel-app"};
  ManualClock clock_;
  std::unique_ptr<App> app_;
  OperationRegistry ops_;
};

}  // namespace zentrel::testing
