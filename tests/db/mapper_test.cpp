// The record mapper against a real SQLite file.
#include "db/mapper.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

#include "db/database.h"
#include "db/schema_builder.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace zentrel::db {
namespace {

struct Gadget;

// Child row of Gadget, linked by GadgetID, which Gadget's HasMany declares through the "gadget_id"
// column.
struct Part {
  uint64_t ID = 0;
  uint64_t GadgetID = 0;
  std::string Label;
  // Table description the mapper uses to migrate, read, write and convert this type.
  static const TableSpec& Spec();
};

// Test record that uses most kinds of field the schema builder supports: key, unique, default,
// JSON rename, string list, plain and optional times, input-only, children and soft delete.
struct Gadget {
  uint64_t ID = 0;
  std::string Name;
  std::string SKU;
  double Price = 0;
  bool Active = false;
  std::string Kind;
  StringList Tags;
  Time SeenAt;
  std::optional<Time> OpenedDate;
  std::string Secret;  // input only
  std::vector<Part> Parts;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;
  static const TableSpec& Spec();
};

// Built once on first call and reused; a function-local static is initialised only once, even
// across threads.
const TableSpec& Part::Spec() {
  static const TableSpec spec = SchemaBuilder<Part>("Part")
                                    .Key("ID", &Part::ID)
                                    .Field("GadgetID", &Part::GadgetID)
                                    .Index()
                                    .Field("Label", &Part::Label)
                                    .Build();
  return spec;
}

const TableSpec& Gadget::Spec() {
  // Each modifier applies to the Field just before it. Name and Kind both name
  // idx_gadget_name_kind, SKU is unique, Price appears in JSON as "unit_price", Kind defaults to
  // 'plain' and OpenedDate is stored in the "opened_date" column.
  static const TableSpec spec = SchemaBuilder<Gadget>("Gadget")
                                    .Key("ID", &Gadget::ID)
                                    .Field("Name", &Gadget::Name)
                                    .NotNull()
                                    .Index("idx_gadget_name_kind")
                                    .Field("SKU", &Gadget::SKU)
                                    .Unique()
                                    .Field("Price", &Gadget::Price)
                                    .Json("unit_price")
                                    .Field("Active", &Gadget::Active)
                                    .Field("Kind", &Gadget::Kind)
                                    .Default("'plain'")
                                    .Index("idx_gadget_name_kind")
                                    .Field("Tags", &Gadget::Tags)
                                    .Field("SeenAt", &Gadget::SeenAt)
                                    .Field("OpenedDate", &Gadget::OpenedDate)
                                    .Column("opened_date")
                                    .Field("Secret", &Gadget::Secret)
                                    .InputOnly()
                                    .HasMany("Parts", &Gadget::Parts, "gadget_id")
                                    .Field("CreatedAt", &Gadget::CreatedAt)
                                    .Field("UpdatedAt", &Gadget::UpdatedAt)
                                    .SoftDelete("DeletedAt", &Gadget::DeletedAt)
                                    .BeforeSave([](Gadget& g) -> Status {
                                      // The hook runs before each write; an error stops the write
                                      // and is returned with its message unchanged.
                                      if (g.Name == "refuse") return Error("refused by hook");
                                      // Rounds the price to two decimals: 12.345 times 100 rounds
                                      // to 1235, which gives 12.35.
                                      g.Price = std::round(g.Price * 100) / 100;
                                      return Ok();
                                    })
                                    .Build();
  return spec;
}

// Each test gets a bare database file in its own temporary directory and one connection lease held
// for the whole test.
class MapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = zentrel::testing::OpenBareDB(tmp_.file("t.db"));
    ASSERT_TRUE(db_);
    auto lease = db_->Acquire();
    ASSERT_TRUE(lease.ok());
    // The lease is kept in an optional so it can be taken after the database opens and be released
    // explicitly.
    conn_.emplace(std::move(lease).value());
  }
  void TearDown() override {
    // The lease is released before the database it came from.
    conn_.reset();
    db_.reset();
  }
  Connection& conn() { return **conn_; }

  zentrel::testing::TempDir tmp_{"zentrel-mapper"};
  DbPtr db_;
  std::optional<Database::Lease> conn_;
};

// SnakeCase breaks before each capital that starts a word, so acronyms like AR and UID stay
// together and digits stay with the letters before them. PluralTable pluralises the last word, for
// example y to ies after a consonant but plain s after a vowel, and es after s or ch.
TEST(NamingTest, TablesAndColumns) {
  struct {
    const char* in;
    const char* column;
    const char* table;
  } cases[] = {
      {"ProductVariant", "product_variant", "product_variants"},
      {"MachineIdentity", "machine_identity", "machine_identities"},
      {"ARInvoiceItem", "ar_invoice_item", "ar_invoice_items"},
      {"Branch", "branch", "branches"},
      {"HelpQueryMiss", "help_query_miss", "help_query_misses"},
      {"Category", "category", "categories"},
      {"ClientUID", "client_uid", "client_uids"},
      {"SKU", "sku", "skus"},
      {"Address2Line", "address2_line", "address2_lines"},
      {"Day", "day", "days"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SnakeCase(c.in), c.column) << c.in;
    EXPECT_EQ(PluralTable(c.in), c.table) << c.in;
  }
}

TEST_F(MapperTest, CreateReadUpdateAndSoftDelete) {
  // Part is migrated too, because the query below preloads Parts.
  ASSERT_TRUE(Migrate(conn(), Part::Spec()).ok());
  ASSERT_TRUE(Migrate(conn(), Gadget::Spec()).ok());
  Gadget g;
  g.Name = "Kettle";
  g.SKU = "K-1";
  g.Price = 12.345;
  g.Tags = {"red", "steel"};
  ASSERT_TRUE(Create(conn(), g).ok());
  // The first row in a fresh table gets ID 1.
  EXPECT_EQ(g.ID, 1u);
  // Kind was left empty, so the column default was written and read back into the record.
  EXPECT_EQ(g.Kind, "plain") << "a zero value takes the column default";
  EXPECT_DOUBLE_EQ(g.Price, 12.35) << "save hook ran";
  EXPECT_FALSE(g.CreatedAt.IsZero());

  Part p{0, g.ID, "lid"};
  ASSERT_TRUE(Create(conn(), p).ok());

  // The SKU is bound as a parameter, and Preload fills Parts from the child table.
  auto got = Query<Gadget>(conn()).Where("sku = ?", {V("K-1")}).Preload("Parts").First();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Tags, (StringList{"red", "steel"}));
  ASSERT_EQ(got->Parts.size(), 1u);
  EXPECT_EQ(got->Parts[0].Label, "lid");

  // A copy of the loaded row, so the refused save leaves got untouched for the delete below.
  Gadget refused = *got;
  refused.Name = "refuse";
  Status s = Save(conn(), refused);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "refused by hook");

  // The delete is soft: the default scope can no longer find the row, but the unscoped count still
  // sees it.
  ASSERT_TRUE(Delete(conn(), *got).ok());
  EXPECT_TRUE(IsNotFound(FindByID<Gadget>(conn(), g.ID).error()));
  EXPECT_EQ(Query<Gadget>(conn()).Unscoped().Count().value(), 1);
}

// Created, updated and deleted times come from the database's clock, the same instant for
// every stamp of one write.
TEST_F(MapperTest, WritesAreStampedWithTheDatabasesClock) {
  // A manual clock fixed at one instant with a +01:00 offset, so stamps can be compared exactly.
  zentrel::testing::ManualClock clock(Time(1796000000, 0, 3600));
  db_->SetClock(clock.Ptr());
  ASSERT_TRUE(Migrate(conn(), Part::Spec()).ok());
  ASSERT_TRUE(Migrate(conn(), Gadget::Spec()).ok());
  Gadget g;
  g.Name = "Kettle";
  g.SKU = "K-1";
  ASSERT_TRUE(Create(conn(), g).ok());
  // SameRepresentation also checks the offset, so the stamp kept the clock's zone rather than
  // being turned to UTC.
  EXPECT_TRUE(g.CreatedAt.SameRepresentation(clock.Now()));
  EXPECT_TRUE(g.UpdatedAt.SameRepresentation(clock.Now()));
  EXPECT_EQ(db_->Now(), clock.Now());

  clock.Advance(std::chrono::minutes(5));
  ASSERT_TRUE(Save(conn(), g).ok());
  EXPECT_EQ(g.UpdatedAt, clock.Now());
  // Save moves UpdatedAt only; CreatedAt keeps the first stamp, five minutes earlier.
  EXPECT_EQ(g.CreatedAt, clock.Now().Add(-std::chrono::minutes(5)));

  clock.Advance(std::chrono::minutes(5));
  ASSERT_TRUE(Delete(conn(), g).ok());
  // Unscoped is needed to read a soft-deleted row back.
  auto gone = Query<Gadget>(conn()).Unscoped().Where("id = ?", {V(g.ID)}).First();
  ASSERT_TRUE(gone.ok());
  ASSERT_TRUE(gone->DeletedAt.has_value());
  EXPECT_EQ(*gone->DeletedAt, clock.Now());
}

TEST_F(MapperTest, MigrationAddsColumnsToOlderTableAndKeepsRows) {
  // An older table with only some columns and an extra one of its own, holding one row.
  ASSERT_TRUE(
      conn()
          .Exec(
              "CREATE TABLE gadgets (id integer PRIMARY KEY AUTOINCREMENT, name text, legacy text);"
              "INSERT INTO gadgets (name, legacy) VALUES ('Old', 'keep me');")
          .ok());
  ASSERT_TRUE(Migrate(conn(), Gadget::Spec()).ok());
  ASSERT_TRUE(Migrate(conn(), Gadget::Spec()).ok()) << "a second run changes nothing";
  auto rows = Query<Gadget>(conn()).All();
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Name, "Old");
  // The existing row reads the Kind column's default from the column migration added.
  EXPECT_EQ((*rows)[0].Kind, "plain");
  EXPECT_EQ(std::get<std::string>(conn().Scalar("SELECT legacy FROM gadgets").value()), "keep me");
  // The named shared index, the SKU unique index and the soft-delete column index must all exist
  // after migration.
  auto idx = conn().Scalar(
      "SELECT count(*) FROM sqlite_master WHERE type='index' AND name IN "
      "('idx_gadget_name_kind','idx_gadgets_sku','idx_gadgets_deleted_at')");
  EXPECT_EQ(std::get<int64_t>(idx.value()), 3);
}

TEST_F(MapperTest, HostileTextIsBoundNeverSpliced) {
  ASSERT_TRUE(Migrate(conn(), Gadget::Spec()).ok());
  // Text shaped like SQL, stored and looked up as plain data.
  const std::string hostile = "x'); DROP TABLE gadgets; --";
  Gadget g;
  g.Name = hostile;
  g.SKU = "'; DELETE FROM gadgets; --";
  ASSERT_TRUE(Create(conn(), g).ok());
  auto got = Query<Gadget>(conn()).Where("name = ?", {V(hostile)}).First();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->SKU, g.SKU);
  // One row is still there, so neither string ran as a statement.
  EXPECT_EQ(Query<Gadget>(conn()).Count().value(), 1);
}

// ToJson uses the declared keys. A zero time becomes year 1 in UTC, an empty optional becomes null
// and children become an array; FromJson reads input-only fields and names the key of a value it
// cannot convert.
TEST_F(MapperTest, JsonKeysFollowTheDeclaration) {
  Gadget g;
  g.ID = 7;
  g.Name = "Kettle";
  g.Price = 3.5;
  g.Secret = "hunter2";
  g.DeletedAt = Time::NowUTC();
  nlohmann::json j = ToJson(g);
  EXPECT_EQ(j["unit_price"], 3.5);
  EXPECT_FALSE(j.contains("price"));
  EXPECT_FALSE(j.contains("secret")) << "input-only fields are never written";
  EXPECT_FALSE(j.contains("deleted_at")) << "soft-deletion times never appear in JSON";
  EXPECT_EQ(j["seen_at"], "0001-01-01T00:00:00Z");
  EXPECT_TRUE(j["opened_date"].is_null());
  EXPECT_TRUE(j["parts"].is_array());

  Gadget in;
  // Input-only fields are accepted on the way in.
  ASSERT_TRUE(FromJson(nlohmann::json{{"name", "N"}, {"secret", "s3"}, {"tags", {"a"}}}, in).ok());
  EXPECT_EQ(in.Secret, "s3");
  EXPECT_EQ(in.Tags, StringList{"a"});
  // A string where the price expects a number.
  Status bad = FromJson(nlohmann::json{{"unit_price", "cheap"}}, in);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "invalid value for \"unit_price\"");
}

// Rows written outside the mapper may hold plain text, blank text, padded "[]" or NULL in the tags
// column. Plain text reads as a one-item list, and the other three read as empty.
TEST_F(MapperTest, StringListReadsLegacyText) {
  ASSERT_TRUE(Migrate(conn(), Gadget::Spec()).ok());
  ASSERT_TRUE(
      conn()
          .Exec("INSERT INTO gadgets (name, sku, tags) VALUES ('a','1','red'),('b','2',' [] '),"
                "('c','3',''),('d','4',NULL)")
          .ok());
  auto rows = Query<Gadget>(conn()).Order("id").All();
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows)[0].Tags, StringList{"red"});
  EXPECT_TRUE((*rows)[1].Tags.empty());
  EXPECT_TRUE((*rows)[2].Tags.empty());
  EXPECT_TRUE((*rows)[3].Tags.empty());
  Gadget e;
  e.Name = "e";
  e.SKU = "5";
  ASSERT_TRUE(Create(conn(), e).ok());
  // A new empty list is written as the JSON text "[]".
  EXPECT_EQ(std::get<std::string>(conn().Scalar("SELECT tags FROM gadgets WHERE sku='5'").value()),
            "[]");
}

// A time bound as a condition compares in UTC against stored UTC text, whatever zone the
// caller's time carries; record fields are written as the record holds them.
TEST_F(MapperTest, TimesBindInUTC) {
  ASSERT_TRUE(Migrate(conn(), Gadget::Spec()).ok());
  Gadget g;
  g.Name = "lamp";
  g.SKU = "L1";
  g.SeenAt = Time(1'700'000'000, 0, 0);         // stored as UTC text
  g.OpenedDate = Time(1'700'000'000, 0, 3600);  // a "_date" column keeps its offset
  ASSERT_TRUE(Create(conn(), g).ok());

  // The same instant as SeenAt, given at +01:00.
  const Time sameInstantLagos = Time(1'700'000'000, 0, 3600);
  // One second later than SeenAt, given at -05:00.
  const Time secondLaterNewYork = Time(1'700'000'001, 0, -5 * 3600);
  struct {
    const char* where;
    Time at;
    int64_t want;
  } cases[] = {
      {"seen_at = ?", sameInstantLagos, 1},
      {"seen_at >= ?", sameInstantLagos, 1},
      {"seen_at < ?", secondLaterNewYork, 1},
      {"seen_at >= ?", secondLaterNewYork, 0},
  };
  // The counts follow the instant, not the offset: equal at +01:00, and earlier than one second
  // later at -05:00.
  for (const auto& c : cases) {
    auto n = Query<Gadget>(conn()).Where(c.where, {c.at}).Count();
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, c.want) << c.where << " " << c.at.StorageText();
  }
  auto opened = conn().Scalar("SELECT opened_date FROM gadgets");
  ASSERT_TRUE(opened.ok());
  // The stored text of the "_date" column still carries the +01:00 offset it was written with.
  EXPECT_NE(std::get<std::string>(*opened).find("+01:00"), std::string::npos)
      << std::get<std::string>(*opened);
}

// SaveColumns writes what it names (and the update stamp), nothing else: a stale copy cannot
// undo a soft delete or zero the creation time.
TEST_F(MapperTest, SaveColumnsWritesOnlyWhatItNames) {
  ASSERT_TRUE(Migrate(conn(), Gadget::Spec()).ok());
  Gadget g;
  g.Name = "kettle";
  g.SKU = "K1";
  g.Price = 10;
  ASSERT_TRUE(Create(conn(), g).ok());
  const std::string created =
      std::get<std::string>(*conn().Scalar("SELECT created_at FROM gadgets"));

  Gadget stale;  // a partial copy: only the key and the new price are known
  stale.ID = g.ID;
  stale.Price = 12.345;
  stale.Name = "should not be written";
  // The row is soft-deleted first, so the partial save below meets a deleted row.
  ASSERT_TRUE(Delete(conn(), g).ok());
  // Only the price column is named, so the stale copy's Name, its empty DeletedAt and its zero
  // CreatedAt are never written.
  ASSERT_TRUE(SaveColumns(conn(), stale, {"price"}).ok());

  auto row = Query<Gadget>(conn()).Unscoped().Where("id = ?", {V(g.ID)}).First();
  ASSERT_TRUE(row.ok());
  EXPECT_DOUBLE_EQ(row->Price, 12.35) << "save hooks still run";
  EXPECT_EQ(row->Name, "kettle");
  EXPECT_TRUE(row->DeletedAt.has_value()) << "the soft delete must stay";
  EXPECT_EQ(std::get<std::string>(*conn().Scalar("SELECT created_at FROM gadgets")), created);
  EXPECT_FALSE(row->UpdatedAt.IsZero());

  Gadget ghost;
  ghost.ID = 999;
  // A key with no row gives not-found rather than silent success.
  EXPECT_TRUE(IsNotFound(SaveColumns(conn(), ghost, {"price"}).error()));
  // A column name that the spec does not list is refused.
  EXPECT_FALSE(SaveColumns(conn(), stale, {"price; DROP TABLE gadgets"}).ok());
}

// OrderFrom returns only a clause from its own table. An empty or unlisted request falls back to
// the "newest" clause here, so a requested text never reaches SQL.
TEST(OrderFromTest, OnlyListedOrdersReachSql) {
  const struct {
    const char* asked;
    const char* want;
  } cases[] = {
      {"newest", "created_at DESC, id DESC"},
      {"name", "name, id"},
      {"", "created_at DESC, id DESC"},
      {"name; DROP TABLE sales", "created_at DESC, id DESC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OrderFrom(c.asked, {{"newest", "created_at DESC, id DESC"}, {"name", "name, id"}}),
              c.want)
        << c.asked;
  }
}

// Children of many parents come in a few chunked queries and land on the right parent,
// in id order, across the chunk boundary.
TEST_F(MapperTest, PreloadFetchesChildrenForManyParents) {
  ASSERT_TRUE(Migrate(conn(), Gadget::Spec()).ok());
  ASSERT_TRUE(Migrate(conn(), Part::Spec()).ok());
  // The inserts run in one transaction to keep the setup quick.
  ASSERT_TRUE(conn().Exec("BEGIN").ok());
  // Gadget i gets i % 3 parts, so there are 401 gadgets each with zero, one and two parts, 1203
  // parts in all.
  for (int i = 1; i <= 1203; ++i) {
    Gadget g;
    g.Name = "g" + std::to_string(i);
    g.SKU = "S" + std::to_string(i);
    ASSERT_TRUE(Create(conn(), g).ok());
    for (int k = 0; k < i % 3; ++k) {
      Part p;
      p.GadgetID = g.ID;
      p.Label = g.Name + "-" + std::to_string(k);
      ASSERT_TRUE(Create(conn(), p).ok());
    }
  }
  ASSERT_TRUE(conn().Exec("COMMIT").ok());
  int statements = 0;
  // The trace callback adds one to the counter for each statement that starts running.
  sqlite3_trace_v2(
      conn().Raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* n, void*, void*) {
        ++*static_cast<int*>(n);
        return 0;
      },
      &statements);
  auto all = Query<Gadget>(conn()).Preload("Parts").Order("id").All();
  // Tracing is turned off before the asserts, so a failing assert cannot leave it on.
  sqlite3_trace_v2(conn().Raw(), 0, nullptr, nullptr);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 1203u);
  // With 1203 parent IDs split into chunks of 500 (500, 500 and 203), the children take three
  // queries.
  EXPECT_LE(statements, 1 + 3)
      << "one query for the parents, one per chunk of 500 for the children";
  for (const auto& g : *all) {
    int i = std::stoi(g.Name.substr(1));
    ASSERT_EQ(g.Parts.size(), static_cast<size_t>(i % 3)) << g.Name;
    // Parts arrive in creation order, so the k-th part carries suffix k.
    for (size_t k = 0; k < g.Parts.size(); ++k)
      EXPECT_EQ(g.Parts[k].Label, g.Name + "-" + std::to_string(k));
  }
}

// Slow statements are reported with their SQL text and placeholders, never their values.
TEST_F(MapperTest, SlowStatementsAreReported) {
  // Static, so the lambda can reach it without a capture.
  static std::vector<std::string> seen;
  seen.clear();
  // With a zero threshold every statement counts as slow and is reported.
  SetSlowStatementHandler([](std::string_view sql, double) { seen.emplace_back(sql); }, std::chrono::milliseconds(0));
  auto n = conn().Scalar(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?) SELECT count(*) FROM c",
      {V(20000)});
  // The handler is removed and the threshold set to 200 ms, so later tests are not reported on.
  SetSlowStatementHandler(nullptr, std::chrono::milliseconds(200));
  ASSERT_TRUE(n.ok());
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen.back().find("WITH RECURSIVE"), std::string::npos);
  EXPECT_EQ(seen.back().find("20000"), std::string::npos) << "values must not be logged";
}

// The path is the text before "?". Each _pragma=name(value) becomes "name=value" in the order
// given, and other parameters are kept as name and value pairs.
TEST(ConnectionStringTest, PragmasAndParams) {
  auto cs = ParseConnectionString(
      "a/b.db?cache=shared&_pragma=busy_timeout(10000)&_pragma=journal_mode(WAL)");
  EXPECT_EQ(cs.path, "a/b.db");
  EXPECT_EQ(cs.pragmas, (std::vector<std::string>{"busy_timeout=10000", "journal_mode=WAL"}));
  ASSERT_EQ(cs.params.size(), 1u);
  EXPECT_EQ(cs.params[0].first, "cache");
}

}  // namespace
}  // namespace zentrel::db
