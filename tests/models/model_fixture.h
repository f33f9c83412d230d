// Test support for the record types: a fresh SQLite file per test, and a scoped time zone.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/mapper.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace zentrel::models::testing {

// Compares a record's JSON with golden/<file> key by key, so that a failure names the record
// and the key.
inline void ExpectMatchesGolden(const std::string& record, const nlohmann::json& got, const std::string& file) {
  std::ifstream in(std::filesystem::path(ZENTREL_TEST_GOLDEN_DIR) / file);
  ASSERT_TRUE(in.good()) << record << ": cannot read golden/" << file;
  nlohmann::json want = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(want.is_object()) << record << ": golden/" << file << " is not a JSON object";
  for (const auto& [key, value] : want.items()) {
    auto it = got.find(key);
    if (it == got.end()) {
      ADD_FAILURE() << record << ": key \"" << key << "\" missing";
      continue;
    }
    EXPECT_EQ(*it, value) << record << ": key \"" << key << "\"";
  }
  for (const auto& [key, value] : got.items()) {
    EXPECT_TRUE(want.contains(key)) << record << ": unexpected key \"" << key << "\" = " << value;
  }
}

// Each test gets its own database file in a fresh temporary folder, and one connection.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = zentrel::testing::OpenBareDB(tmp_.file("t.db"));
    ASSERT_TRUE(db_);
    auto lease = db_->Acquire();
    ASSERT_TRUE(lease.ok()) << lease.error().Message();
    conn_.emplace(std::move(lease).value());
  }
  void TearDown() override {
    conn_.reset();
    db_.reset();
  }

  db::Connection& conn() { return **conn_; }

  template <typename... T>
  void migrate() {
    (migrateOne(T::Spec()), ...);
  }

 private:
  void migrateOne(const db::TableSpec& spec) {
    Status s = db::Migrate(conn(), spec);
    ASSERT_TRUE(s.ok()) << spec.table << ": " << s.error().Message();
  }

  zentrel::testing::TempDir tmp_{"zentrel-models"};
  db::DbPtr db_;
  std::optional<db::Database::Lease> conn_;
};

using zentrel::testing::ScopedTimeZone;

}  // namespace zentrel::models::testing
