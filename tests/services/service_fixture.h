// Test support for the point-of-sale services: a fresh local database per test (the real
// schema, opened the way the program opens it), a clock the test moves by hand
// (support/manual_clock.h), and small helpers that put catalogue, staff and configuration
// rows in place.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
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
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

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

using zentrel::testing::ManualClock;

class ServiceTest : public ::testing::Test {
 public:  // the helpers are used from the tests' local helper types too
  void SetUp() override { openDB(); }
  void TearDown() override {
    cell_->Replace(nullptr);
    db_.reset();
  }

  void openDB() {
    db_ = zentrel::testing::OpenTestDB(dbPath(), TestSchema());
    ASSERT_TRUE(db_);
    cell_->Replace(db_);
  }
  // Closes the database as a restart would (the file stays).
  void closeDB() {
    cell_->Replace(nullptr);
    db_.reset();
  }

  std::string dbPath() const { return tmp_.file("branch.db"); }
  std::filesystem::path dir() const { return tmp_.path(); }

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

  zentrel::testing::TempDir tmp_{"zentrel-services"};
  db::DbPtr db_;
  // Services under test keep the cell, as they do in the program.
  std::shared_ptr<db::DbCell> cell_ = std::make_shared<db::DbCell>();
};

}  // namespace zentrel::services::testing
