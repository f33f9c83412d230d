// Test support for the record types: a fresh SQLite file per test, and a scoped time zone.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/mapper.h"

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
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("zentrel-models-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" +
            info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto db = db::Database::Open((dir_ / "t.db").string() +
                                 "?_pragma=journal_mode(WAL)&_pragma=busy_timeout(10000)");
    ASSERT_TRUE(db.ok()) << db.error().Message();
    db_ = *db;
    auto lease = db_->Acquire();
    ASSERT_TRUE(lease.ok()) << lease.error().Message();
    conn_.emplace(std::move(lease).value());
  }
  void TearDown() override {
    conn_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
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

  std::filesystem::path dir_;
  db::DbPtr db_;
  std::optional<db::Database::Lease> conn_;
};

// Sets TZ for the life of the object and restores the previous value (or its absence).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace zentrel::models::testing
