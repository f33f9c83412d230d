// The product database: its whole schema against a golden description, seeds, repairs and
// an old database brought up to date.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/mapper.h"
#include "models/accounting.h"
#include "models/chart_of_accounts.h"
#include "models/config.h"
#include "models/staff.h"
#include "store/localdb.h"
#include "support/temp_dir.h"

#ifndef ZENTREL_TEST_GOLDEN_DIR
#error "ZENTREL_TEST_GOLDEN_DIR must name the golden folder"
#endif

namespace zentrel::store {
namespace {

namespace fs = std::filesystem;

class ProductSchemaTest : public ::testing::Test {
 protected:
  // A fresh file inside a temporary folder for each test, so every test starts without a database.
  void SetUp() override { path_ = tmp_.file("branch.db"); }

  // Opens with the product's own schema through the one-argument overload. On failure it records a
  // non-fatal failure with the message and returns nullptr, which callers then check.
  db::DbPtr open() {
    auto database = OpenLocalDB(path_);
    EXPECT_TRUE(database.ok()) << (database.ok() ? "" : database.error().Message());
    return database.ok() ? *database : nullptr;
  }

  // Gives -1 when the query fails, for example when a table is missing, so the count check fails
  // with a visible mismatch. A result that is not an integer would make std::get throw.
  static int64_t count(db::Connection& c, const std::string& sql) {
    auto v = c.Scalar(sql);
    return v.ok() ? std::get<int64_t>(*v) : -1;
  }

  zentrel::testing::TempDir tmp_{"zentrel-schema"};
  std::string path_;
};

// Tables in creation order with their columns and indexes, one line each.
std::string describeSchema(db::Connection& c) {
  std::ostringstream out;
  // ORDER BY rowid lists the tables in the order they were created. Names starting with sqlite_
  // are left out, so SQLite's own tables, such as the sequence table for AUTOINCREMENT, stay out
  // of the golden file.
  auto tables = c.Prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
  std::vector<std::string> names;
  while (tables->Step().value()) names.push_back(tables->Text(0));
  for (const auto& t : names) {
    out << "table " << t << "\n";
    // "notnull" is quoted because it is an SQL keyword. Ordering by cid keeps the columns in
    // declaration order.
    auto cols = c.Prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid");
    (void)cols->Bind(1, t);
    while (cols->Step().value()) {
      out << "  column " << cols->Text(0) << " " << cols->Text(1) << (cols->Int(2) ? " NOT NULL" : "")
          << (cols->IsNull(3) ? "" : " DEFAULT " + cols->Text(3)) << (cols->Int(4) ? " PRIMARY KEY" : "") << "\n";
    }
    // origin = 'c' keeps only indexes made with CREATE INDEX, leaving out those SQLite builds for
    // UNIQUE and PRIMARY KEY constraints. Each index's columns are joined in seqno order, and
    // ordering by name keeps the output stable.
    auto idx = c.Prepare(
        "SELECT il.name, il.\"unique\", (SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_info(il.name) "
        "ORDER BY seqno)) FROM pragma_index_list(?) il WHERE il.origin = 'c' ORDER BY il.name");
    (void)idx->Bind(1, t);
    while (idx->Step().value()) {
      out << "  " << (idx->Int(1) ? "unique " : "") << "index " << idx->Text(0) << " (" << idx->Text(2) << ")\n";
    }
  }
  return out.str();
}

TEST_F(ProductSchemaTest, FreshDatabaseMatchesTheGoldenSchema) {
  auto database = open();
  ASSERT_TRUE(database);
  auto lease = database->Acquire();
  std::string got = describeSchema(**lease);
  fs::path golden = fs::path(ZENTREL_TEST_GOLDEN_DIR) / "schema.txt";
  // With the variable set, the golden file is rewritten before it is read, so the run then
  // compares the schema with itself and passes.
  if (std::getenv("ZENTREL_UPDATE_GOLDEN") != nullptr) std::ofstream(golden) << got;
  std::ifstream in(golden);
  ASSERT_TRUE(in) << "missing " << golden << " (run once with ZENTREL_UPDATE_GOLDEN=1)";
  std::stringstream want;
  want << in.rdbuf();
  // Compare line by line so that a failure names the first differing line.
  std::istringstream a(got), b(want.str());
  std::string la, lb;
  int line = 0;
  // Stops only when both texts have run out. If one side is shorter, its missing line shows as
  // "<end>", so an extra or missing table is reported at the exact line.
  while (true) {
    bool ga = static_cast<bool>(std::getline(a, la));
    bool gb = static_cast<bool>(std::getline(b, lb));
    ++line;
    if (!ga && !gb) break;
    ASSERT_EQ(ga ? la : "<end>", gb ? lb : "<end>") << "schema differs at line " << line;
  }
}

TEST_F(ProductSchemaTest, FreshDatabaseIsSeededOnceAndResetKeepsTheIdentity) {
  {
    auto database = open();
    ASSERT_TRUE(database);
    auto lease = database->Acquire();
    db::Connection& c = **lease;
    // A fresh database holds the whole standard chart: 141 accounts.
    EXPECT_EQ(count(c, "SELECT count(*) FROM accounts"), 141);
    auto chart = db::Query<models::Account>(c).Order("id").All();
    ASSERT_TRUE(chart.ok());
    for (size_t i = 0; i < chart->size(); ++i) {
      // Ids rise in insertion order, so matching each code to StandardChart()[i] proves the chart
      // was inserted in its listed order.
      ASSERT_EQ((*chart)[i].Code, models::StandardChart()[i].code) << "account " << i << " out of order";
    }
    // The seeded fiscal year is named after the current year, so the expected name is built from
    // Time::Now.
    int year = Time::Now().Fields().year;
    EXPECT_EQ(count(c, "SELECT count(*) FROM fiscal_years WHERE name = 'FY " + std::to_string(year) + "'"), 1);
    EXPECT_EQ(count(c, "SELECT count(*) FROM fiscal_periods WHERE status = 'open'"), 12);
    EXPECT_EQ(count(c, "SELECT count(*) FROM bank_accounts WHERE name = 'Main Business Bank Account' AND "
                       "account_id = (SELECT id FROM accounts WHERE code = '1060')"),
              1);
    // Six repairs are already recorded on a fresh database, so none of them runs again on later
    // opens.
    EXPECT_EQ(count(c, "SELECT count(*) FROM applied_repairs"), 6);
    // A machine identity is added here so that the reset below can be shown to keep it.
    ASSERT_TRUE(c.Run("INSERT INTO machine_identities (terminal_id) VALUES ('11111111-2222-4333-8444-555555555555')").ok());
  }
  auto again = open();
  ASSERT_TRUE(again);
  {
    auto lease = again->Acquire();
    EXPECT_EQ(count(**lease, "SELECT count(*) FROM accounts"), 141) << "a second open adds nothing";
    EXPECT_EQ(count(**lease, "SELECT count(*) FROM fiscal_periods"), 12);
    EXPECT_EQ(count(**lease, "SELECT count(*) FROM bank_accounts"), 1);
    ASSERT_TRUE((**lease).Run("INSERT INTO customers (name) VALUES ('Ada')").ok());
  }
  // The two-argument overload resets with the product schema. It must clear customer rows, reseed
  // the chart and keep both the identity and the register of repairs.
  auto fresh = ResetLocalDB(path_, again);
  ASSERT_TRUE(fresh.ok()) << fresh.error().Message();
  auto lease = (*fresh)->Acquire();
  EXPECT_EQ(count(**lease, "SELECT count(*) FROM customers"), 0);
  EXPECT_EQ(count(**lease, "SELECT count(*) FROM accounts"), 141) << "reseeded";
  EXPECT_EQ(count(**lease, "SELECT count(*) FROM machine_identities WHERE terminal_id = "
                           "'11111111-2222-4333-8444-555555555555'"),
            1);
  EXPECT_EQ(count(**lease, "SELECT count(*) FROM applied_repairs"), 6);
}

// Trace: the first open seeds the current year with its 12 periods. A closed FY for year-2 is then
// added with no periods. The second open fills in year-1, giving 3 years and 12 + 12 = 24 periods,
// and adds no periods to the year-2 entry.
TEST_F(ProductSchemaTest, EarlierFiscalYearsAreFilledIn) {
  int year = Time::Now().Fields().year;
  {
    auto database = open();
    auto lease = database->Acquire();
    models::FiscalYear old;
    old.Name = "FY " + std::to_string(year - 2);
    old.StartDate = Time::Local(year - 2, 1, 1);
    old.EndDate = Time::Local(year - 2, 12, 31, 23, 59, 59);
    old.Status = "closed";
    ASSERT_TRUE(db::Create(**lease, old).ok());
  }
  auto database = open();
  auto lease = database->Acquire();
  EXPECT_EQ(count(**lease, "SELECT count(*) FROM fiscal_years"), 3);
  EXPECT_EQ(count(**lease, "SELECT count(*) FROM fiscal_periods"), 24) << "the existing FY keeps its own periods";
  auto jan = db::Query<models::FiscalPeriod>(**lease).Where("name = ?", {db::V("January " + std::to_string(year - 1))}).First();
  ASSERT_TRUE(jan.ok());
  EXPECT_EQ(jan->StartDate.Fields().day, 1);
  // The period start keeps the local offset in force on 1 January of that year, not UTC.
  EXPECT_EQ(jan->StartDate.OffsetSeconds(), Time::Local(year - 1, 1, 1).OffsetSeconds()) << "a _date column keeps local time";
}

TEST_F(ProductSchemaTest, OldDatabaseIsBroughtUpToDate) {
  {
    auto old = db::Database::Open(path_);
    ASSERT_TRUE(old.ok());
    auto lease = (*old)->Acquire();
    // Builds pre-schema users and roles tables directly, with the role stored as text on users:
    // "Admin", an empty string and NULL. Opening this file must then bring these tables up to
    // date.
    ASSERT_TRUE((**lease)
                    .Exec("CREATE TABLE users (id integer PRIMARY KEY AUTOINCREMENT, tenant_id integer, branch_id integer,"
                          " username text, role text, pin_hash text, created_at datetime, updated_at datetime,"
                          " deleted_at datetime);"
                          "INSERT INTO users (tenant_id, username, role) VALUES (7, 'owner', 'Admin'),"
                          " (7, 'till', ''), (7, 'clerk', NULL);"
                          "CREATE TABLE roles (id integer PRIMARY KEY AUTOINCREMENT, tenant_id integer, name text,"
                          " permissions text, created_at datetime, updated_at datetime, deleted_at datetime);"
                          "INSERT INTO roles (tenant_id, name, permissions) VALUES"
                          " (7, 'Store Admin', '[\"reports:read\"]'), (7, 'Manager', '[\"pos:read\"]');")
                    .ok());
  }
  auto database = open();
  ASSERT_TRUE(database);
  auto lease = database->Acquire();
  db::Connection& c = **lease;
  EXPECT_EQ(count(c, "SELECT count(*) FROM users"), 3) << "rows kept";
  EXPECT_EQ(count(c, "SELECT count(*) FROM pragma_table_info('users') WHERE name = 'role'"), 1) << "legacy column kept";
  // All three legacy rows get status 'active' filled in.
  EXPECT_EQ(count(c, "SELECT count(*) FROM users WHERE status = 'active'"), 3) << "status backfilled";

  auto owner = db::Query<models::User>(c).Where("username = 'owner'").Preload("Role").First();
  ASSERT_TRUE(owner.ok());
  ASSERT_TRUE(owner->Role);
  EXPECT_EQ(owner->Role->Name, "Admin");
  // The text role "Admin" becomes a linked role named Admin that lists 14 permissions.
  EXPECT_EQ(owner->Role->Permissions.size(), 14u);
  auto till = db::Query<models::User>(c).Where("username = 'till'").Preload("Role").First();
  auto clerk = db::Query<models::User>(c).Where("username = 'clerk'").Preload("Role").First();
  ASSERT_TRUE(till.ok() && clerk.ok() && till->Role && clerk->Role);
  EXPECT_EQ(till->Role->Name, "Staff");
  // An empty role and a NULL role both end up on a single Staff role for tenant 7, which grants
  // only pos:read.
  EXPECT_EQ(till->RoleID, clerk->RoleID) << "one Staff role for the tenant";
  EXPECT_EQ(till->Role->Permissions, std::vector<std::string>{"pos:read"});

  auto storeAdmin = db::Query<models::Role>(c).Where("name = 'Store Admin'").First();
  // Existing roles keep their stored permissions first, with new ones added after them: Store
  // Admin gains four read and sales permissions plus settings:write, and Manager gains the three
  // sales permissions.
  EXPECT_EQ(storeAdmin->Permissions, (std::vector<std::string>{"reports:read", "analytics:read", "branches:read_all",
                                                               "sales:refund", "sales:discount", "sales:price_override",
                                                               "settings:write"}));
  auto manager = db::Query<models::Role>(c).Where("name = 'Manager'").First();
  EXPECT_EQ(manager->Permissions, (std::vector<std::string>{"pos:read", "sales:refund", "sales:discount",
                                                           "sales:price_override"}));

  // Roles stored before the flag keep granting what their names granted; none other does.
  EXPECT_TRUE(storeAdmin->GrantsEverything);
  EXPECT_TRUE(owner->Role->GrantsEverything) << "the built-in administrator role";
  EXPECT_FALSE(manager->GrantsEverything);
  EXPECT_FALSE(till->Role->GrantsEverything);
}

// A role made after the flag exists grants everything only when given the flag, whatever its
// name, and the next open grants it nothing it did not list.
TEST_F(ProductSchemaTest, ARoleNamedLikeAnAdministratorGetsNothingExtra) {
  // The id is kept outside the block so the role can be looked up again after the first database
  // is dropped and the file is reopened.
  uint64_t id = 0;
  {
    auto database = open();
    ASSERT_TRUE(database);
    auto lease = database->Acquire();
    models::Role lookalike;
    lookalike.TenantID = 1;
    lookalike.Name = "Night Admin";
    lookalike.Permissions = {"pos:read", "reports:read"};
    ASSERT_TRUE(db::Create(**lease, lookalike).ok());
    id = lookalike.ID;
  }
  auto database = open();
  ASSERT_TRUE(database);
  auto lease = database->Acquire();
  auto again = db::FindByID<models::Role>(**lease, id);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->GrantsEverything);
  // After reopening, reports:read has gained analytics:read and branches:read_all, as for Store
  // Admin. Unlike Manager, the role gains no sales permissions, and it does not grant everything
  // despite its name.
  EXPECT_EQ(again->Permissions,
            (std::vector<std::string>{"pos:read", "reports:read", "analytics:read", "branches:read_all"}));
}

}  // namespace
}  // namespace zentrel::store
