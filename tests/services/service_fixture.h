// Test support for the point-of-sale services: a fresh local database per test (the real
// schema, opened the way the program opens it), a clock the test moves by hand, and small
// helpers that put catalogue, staff and configuration rows in place.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "db/database.h"
#include "db/mapper.h"
#include "models/all_models.h"
#include "models/catalogue.h"
#include "models/config.h"
#include "models/ids.h"
#include "models/sales.h"
#include "models/staff.h"
#include "services/stock_journal.h"
#include "store/localdb.h"

namespace zentrel::services::testing {

// The program's schema plus the journal's indexes.
inline const store::LocalDBSchema& TestSchema() {
  static const store::LocalDBSchema schema = [] {
    store::LocalDBSchema s;
    s.models = models::AllModelSpecs();
    s.survivors = {&models::MachineIdentitySpec()};
    s.steps.push_back({"journal indexes", [](db::Connection& c) {
                         Status st = stock::EnsureJournalIndexes(c);
                         if (!st.ok()) ADD_FAILURE() << st.error().Message();
                       }});
    return s;
  }();
  return schema;
}

// A clock that only moves when told to. Safe to read from several threads.
class ManualClock {
 public:
  explicit ManualClock(Time start) : now_(start) {}
  Time Now() const {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Set(Time t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ = now_.Add(d);
  }
  std::function<Time()> Fn() {
    return [this] { return Now(); };
  }

 private:
  mutable std::mutex mu_;
  Time now_;
};

class ServiceTest : public ::testing::Test {
 public:  // the helpers are used from the tests' local helper types too
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("zentrel-services-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" +
            info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    openDB();
  }
  void TearDown() override {
    cell_->Replace(nullptr);
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  void openDB() {
    auto opened = store::OpenLocalDB(dbPath(), TestSchema());
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    db_ = *opened;
    cell_->Replace(db_);
  }
  // Closes the database as a restart would (the file stays).
  void closeDB() {
    cell_->Replace(nullptr);
    db_.reset();
  }

  std::string dbPath() const { return (dir_ / "branch.db").string(); }
  const std::filesystem::path& dir() const { return dir_; }

  db::Database::Lease lease() {
    auto l = db_->Acquire();
    EXPECT_TRUE(l.ok());
    return std::move(l).value();
  }

  // Runs SQL that must succeed.
  void exec(const std::string& sql) {
    Status s = lease()->Exec(sql);
    ASSERT_TRUE(s.ok()) << sql << ": " << s.error().Message();
  }

  template <typename T>
  T create(T record) {
    auto l = lease();
    Status s = db::Create(*l, record);
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return record;
  }

  models::TenantConfig config(double vatRate = 0, uint64_t branchID = 1,
                              const std::string& businessType = "retail") {
    models::TenantConfig c;
    c.TenantID = 7;
    c.BranchID = branchID;
    c.TerminalID = "0b6f1c2e-6a53-4c8e-9d0e-2f4b5a6c7d8e";
    c.TerminalName = "Till 1";
    c.VatRate = vatRate;
    c.BusinessType = businessType;
    return create(c);
  }

  models::ProductVariant variant(const std::string& product, const std::string& name, double price,
                                 int quantity, bool tracks = true, bool available = true) {
    models::Product p;
    p.Name = product;
    p = create(p);
    models::ProductVariant v;
    v.ProductID = p.ID;
    v.Name = name;
    v.SKU = product + "-" + name;
    v.Price = price;
    v.CostPrice = price / 2;
    v.Quantity = quantity;
    v.TrackInventory = tracks;
    v.IsAvailable = available;
    return create(v);
  }

  models::ProductVariant reload(const models::ProductVariant& v) { return reload(v.ID); }
  models::ProductVariant reload(uint64_t id) {
    auto l = lease();
    auto got =
        db::Query<models::ProductVariant>(*l).Unscoped().Where("id = ?", {db::V(id)}).First();
    EXPECT_TRUE(got.ok());
    return got.ok() ? *got : models::ProductVariant{};
  }

  int64_t count(const std::string& sql) {
    auto l = lease();
    auto v = l->Scalar(sql);
    EXPECT_TRUE(v.ok()) << sql;
    return v.ok() ? std::get<int64_t>(*v) : -1;
  }

  std::filesystem::path dir_;
  db::DbPtr db_;
  // Services under test keep the cell, as they do in the program.
  std::shared_ptr<db::DbCell> cell_ = std::make_shared<db::DbCell>();
};

}  // namespace zentrel::services::testing
