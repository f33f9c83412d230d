// Opening, repairing and resetting the local database, on real files.
#include "store/localdb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "db/mapper.h"
#include "db/schema_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zentrel::store {
namespace {

namespace fs = std::filesystem;

// Test model whose three time fields show the two storage rules: SeenAt and ClosedAt are stored in
// UTC, while OpenedDate maps to a column ending in _date, which keeps the offset it was given.
// ClosedAt is optional, so a null column must map back to an empty optional.
struct Widget {
  uint64_t ID = 0;
  std::string Name;
  Time SeenAt;
  Time OpenedDate;
  std::optional<Time> ClosedAt;
  static const db::TableSpec& Spec() {
    // A function-local static, so every call returns the same TableSpec; the fixture keeps
    // pointers to it in schema_, and those stay valid for the whole test run.
    static const db::TableSpec spec = db::SchemaBuilder<Widget>("Widget")
                                          .Key("ID", &Widget::ID)
                                          .Field("Name", &Widget::Name)
                                          .Field("SeenAt", &Widget::SeenAt)
                                          .Field("OpenedDate", &Widget::OpenedDate)
                                          .Field("ClosedAt", &Widget::ClosedAt)
                                          .Build();
    return spec;
  }
};

// Listed as a survivor in the fixture schema, so ResetLocalDB must keep its rows while it clears
// the model tables.
struct Identity {
  uint64_t ID = 0;
  std::string TerminalID;
  static const db::TableSpec& Spec() {
    static const db::TableSpec spec = db::SchemaBuilder<Identity>("Identity")
                                          .Key("ID", &Identity::ID)
                                          .Field("TerminalID", &Identity::TerminalID)
                                          .Build();
    return spec;
  }
};

class LocalDBTest : public ::testing::Test {
 protected:
  // The path sits inside a "sub" folder that does not exist yet, so every open in these tests also
  // checks that missing parent folders are made.
  void SetUp() override {
    path_ = (dir_ / "sub" / "branch.db").string();
    schema_.models = {&Widget::Spec()};
    schema_.survivors = {&Identity::Spec()};
    // A single repair step wrapped in runOnce under the name "test-repair". Each run counts itself
    // and fails while repairFails_ is set, which lets the tests see whether a repair is recorded
    // after a failure or only after a success.
    schema_.steps = {{"flaky repair", [this](db::Connection& c) {
                        runOnce(c, "test-repair", [this](db::Connection&) -> Status {
                          ++repairRuns_;
                          if (repairFails_) return Error("disk says no");
                          return Ok();
                        });
                      }}};
  }
  // Declared before dir_ because members are initialised in declaration order, and dir_ copies
  // tmp_.path(); moving this line below dir_ would read an unbuilt TempDir.
  zentrel::testing::TempDir tmp_{"zentrel-localdb"};
  fs::path dir_ = tmp_.path();
  std::string path_;
  LocalDBSchema schema_;
  int repairRuns_ = 0;
  bool repairFails_ = false;
};

TEST(ConnectionPragmasTest, AppendsAfterExistingParameters) {
  EXPECT_EQ(
      withConnectionPragmas("a/branch.db"),
      "a/"
      "branch.db?_pragma=journal_mode(WAL)&_pragma=busy_timeout(10000)&_pragma=synchronous(FULL)"
      "&_pragma=mmap_size(268435456)");
  EXPECT_EQ(withConnectionPragmas("branch.db?cache=shared"),
            "branch.db?cache=shared&_pragma=journal_mode(WAL)&_pragma=busy_timeout(10000)&_pragma="
            "synchronous(FULL)&_pragma=mmap_size(268435456)");
}

TEST_F(LocalDBTest, EveryConnectionGetsThePragmas) {
  auto database = OpenLocalDB(path_, schema_);
  ASSERT_TRUE(database.ok()) << database.error().Message();
  // Two leases at once means two connections, each with its own settings.
  auto a = (*database)->Acquire();
  auto b = (*database)->Acquire();
  ASSERT_TRUE(a.ok() && b.ok());
  for (auto* lease : {&a.value(), &b.value()}) {
    // SQLite reports the journal mode as lower-case text, and synchronous as a number, where 2
    // means FULL.
    EXPECT_EQ(std::get<std::string>((**lease).Scalar("PRAGMA journal_mode").value()), "wal");
    EXPECT_EQ(std::get<int64_t>((**lease).Scalar("PRAGMA busy_timeout").value()), 10000);
    EXPECT_EQ(std::get<int64_t>((**lease).Scalar("PRAGMA synchronous").value()), 2) << "FULL";
  }
}

// Order of precedence traced here: ZENTREL_DB_PATH wins over everything; otherwise a .env file in
// the working directory gives the bare "branch.db"; otherwise the file goes inside
// ZENTREL_DATA_DIR. The working directory is changed and restored at the end, so none of these
// checks uses ASSERT, which would return early and skip the restore.
TEST_F(LocalDBTest, DBPathFollowsEnvironmentAndDotEnv) {
  zentrel::testing::EnvOverride env;
  env.set("ZENTREL_DATA_DIR", (dir_ / "data").string());
  env.unset("ZENTREL_DB_PATH");
  fs::path old = fs::current_path();
  fs::current_path(dir_);
  EXPECT_EQ(GetDBPath(), (dir_ / "data" / "branch.db").string());
  // GetDBPath creates the data folder itself, not only the path string.
  EXPECT_TRUE(fs::is_directory(dir_ / "data"));
  { std::ofstream(dir_ / ".env") << "X=1\n"; }
  EXPECT_EQ(GetDBPath(), "branch.db") << "a .env in the working directory means a local database";
  {
    zentrel::testing::EnvOverride explicitPath;
    explicitPath.set("ZENTREL_DB_PATH", "/elsewhere/x.db");
    EXPECT_EQ(GetDBPath(), "/elsewhere/x.db");
  }
  fs::current_path(old);
}

// Run counts traced: a failing first open gives 1 run; the next open retries it, giving 2; from
// then on the success is recorded, so the count stays at 2 through a further open and through a
// reset.
TEST_F(LocalDBTest, FailedRepairIsRetriedAndASuccessfulOneNeverRunsAgain) {
  repairFails_ = true;
  ASSERT_TRUE(OpenLocalDB(path_, schema_).ok());
  EXPECT_EQ(repairRuns_, 1);
  repairFails_ = false;
  ASSERT_TRUE(OpenLocalDB(path_, schema_).ok());
  EXPECT_EQ(repairRuns_, 2) << "retried at the next open";
  auto database = OpenLocalDB(path_, schema_);
  ASSERT_TRUE(database.ok());
  EXPECT_EQ(repairRuns_, 2) << "recorded, so not run again";
  ASSERT_TRUE(ResetLocalDB(path_, *database, schema_).ok());
  EXPECT_EQ(repairRuns_, 2) << "a reset keeps the register of applied repairs";
}

TEST_F(LocalDBTest, ResetClearsModelsAndKeepsTheIdentity) {
  auto database = OpenLocalDB(path_, schema_);
  ASSERT_TRUE(database.ok());
  {
    auto lease = (*database)->Acquire();
    Widget w;
    w.Name = "old tenant's";
    ASSERT_TRUE(db::Create(**lease, w).ok());
    Identity id{0, "6f1c2b9e-0000-4000-8000-000000000001"};
    ASSERT_TRUE(db::Create(**lease, id).ok());
  }
  // The reset returns a new database handle, and the checks below read through that handle.
  auto fresh = ResetLocalDB(path_, *database, schema_);
  ASSERT_TRUE(fresh.ok()) << fresh.error().Message();
  auto lease = (*fresh)->Acquire();
  EXPECT_EQ(db::Query<Widget>(**lease).Count().value(), 0);
  auto id = db::Query<Identity>(**lease).First();
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->TerminalID, "6f1c2b9e-0000-4000-8000-000000000001");
}

// A reset is all or nothing: when a table cannot be dropped (part-way, or because another
// connection holds the write lock) every table keeps its rows and the database still works.
TEST_F(LocalDBTest, FailedResetLeavesTheOldDataWhole) {
  // Its table name matches the "blockers" view created below, so the reset drops widgets first and
  // then fails on this entry, which checks that the earlier drop is undone.
  struct Blocker {
    uint64_t ID = 0;
    static const db::TableSpec& Spec() {
      static const db::TableSpec spec =
          db::SchemaBuilder<Blocker>("Blocker").Key("ID", &Blocker::ID).Build();
      return spec;
    }
  };
  auto database = OpenLocalDB(path_, schema_);
  ASSERT_TRUE(database.ok());
  {
    auto lease = (*database)->Acquire();
    Widget w;
    w.Name = "old tenant's";
    ASSERT_TRUE(db::Create(**lease, w).ok());
    // "blockers" is a view: DROP TABLE fails on it after "widgets" has been dropped.
    ASSERT_TRUE((*lease)->Exec("CREATE VIEW blockers AS SELECT 1 AS id").ok());
  }
  LocalDBSchema failing = schema_;
  failing.models = {&Widget::Spec(), &Blocker::Spec()};
  auto reset = ResetLocalDB(path_, *database, failing);
  ASSERT_FALSE(reset.ok());
  EXPECT_NE(reset.error().Message().find("failed to clear local data"), std::string::npos);
  // Returns -1 when the query fails, so a widgets table lost by a half-done reset shows up as a
  // wrong count, not as a crash.
  auto countWidgets = [](const db::DbPtr& d) {
    auto lease = d->Acquire();
    return db::Query<Widget>(**lease).Count().value_or(-1);
  };
  EXPECT_EQ(countWidgets(*database), 1) << "the part-way drop must have been rolled back";

  // Another connection writing: the reset waits a little, gives up, and nothing is lost.
  auto impatient = db::Database::Open(path_ + "?_pragma=busy_timeout(50)");
  ASSERT_TRUE(impatient.ok());
  auto other = db::Database::Open(path_);
  ASSERT_TRUE(other.ok());
  auto writer = (*other)->Acquire();
  // BEGIN IMMEDIATE takes the write lock on a separate connection at once, so the reset below
  // cannot get it.
  ASSERT_TRUE((*writer)->Exec("BEGIN IMMEDIATE").ok());
  EXPECT_FALSE(ResetLocalDB(path_, *impatient, schema_).ok());
  // The lock is released before the final reset, which must then succeed on the same data that
  // survived both failures.
  ASSERT_TRUE((*writer)->Exec("ROLLBACK").ok());
  EXPECT_EQ(countWidgets(*database), 1);

  auto fresh = ResetLocalDB(path_, *database, schema_);
  ASSERT_TRUE(fresh.ok()) << fresh.error().Message();
  EXPECT_EQ(countWidgets(*fresh), 0);
}

// Folders the program makes are private; an existing folder keeps its mode; the database
// file is readable by its owner only.
TEST_F(LocalDBTest, FilesArePrivateAndExistingFoldersKeepTheirMode) {
  const fs::path shared = dir_ / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(0755));
  // Two new folder levels below an existing one, so the mode is checked both on folders the
  // program creates and on one it only passes through.
  const std::string path = (shared / "made" / "deeper" / "branch.db").string();
  ASSERT_TRUE(OpenLocalDB(path, schema_).ok());
  auto mode = [](const fs::path& p) {
    // Masks the value to the nine permission bits, so the comparisons ignore file-type and special
    // bits.
    return static_cast<unsigned>(fs::status(p).permissions()) & 0777u;
  };
  EXPECT_EQ(mode(shared), 0755u) << "an existing folder must keep its mode";
  EXPECT_EQ(mode(shared / "made"), 0700u);
  EXPECT_EQ(mode(shared / "made" / "deeper"), 0700u);
  EXPECT_EQ(mode(path), 0600u);
}

// Running under two zones, one east and one west of UTC, shows that the stored text does not
// depend on the process zone. Trace: 10:00+01:00 is stored as 09:00+00:00, and 23:30-05:00 rolls
// over to 04:30 the next day in UTC, while opened_date keeps its -05:00.
TEST_F(LocalDBTest, TimesAreStoredInUTCExceptDateColumns) {
  for (const char* zone : {"Africa/Lagos", "America/New_York"}) {
    zentrel::testing::ScopedTimeZone tz(zone);
    auto database = OpenLocalDB(path_, schema_);
    ASSERT_TRUE(database.ok());
    auto lease = (*database)->Acquire();
    Widget w;
    w.SeenAt = *Time::Parse("2026-03-01T10:00:00+01:00");
    w.OpenedDate = *Time::Parse("2026-03-01T00:00:00-05:00");
    w.ClosedAt = Time::Parse("2026-03-01T23:30:00-05:00");
    ASSERT_TRUE(db::Create(**lease, w).ok());
    auto raw = (**lease).Scalar(
        "SELECT seen_at || '|' || opened_date || '|' || closed_at FROM widgets WHERE id = ?",
        {db::V(w.ID)});
    EXPECT_EQ(std::get<std::string>(raw.value()),
              "2026-03-01 09:00:00+00:00|2026-03-01 00:00:00-05:00|2026-03-02 04:30:00+00:00")
        << zone;
    // Reading the row back gives the same instant as was written, but the offset of a UTC column
    // is now 0. Rows are deleted at the end of each loop pass because the second zone reopens the
    // same file.
    auto back = db::FindByID<Widget>(**lease, w.ID);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->SeenAt, *Time::Parse("2026-03-01T10:00:00+01:00")) << "same instant";
    EXPECT_EQ(back->SeenAt.OffsetSeconds(), 0);
    EXPECT_EQ(back->OpenedDate.OffsetSeconds(), -5 * 3600) << "_date keeps its offset";
    // Column-wise updates bind times in UTC like every other bound time; a caller that wants
    // the offset kept says so with ZonedTime.
    ASSERT_TRUE(db::UpdateColumns(**lease, Widget::Spec(), db::V(w.ID),
                                  {{"seen_at", db::V(*Time::Parse("2026-03-01T10:00:00+01:00"))}})
                    .ok());
    EXPECT_EQ(
        std::get<std::string>(
            (**lease).Scalar("SELECT seen_at FROM widgets WHERE id = ?", {db::V(w.ID)}).value()),
        "2026-03-01 09:00:00+00:00");
    // db::ZonedTime keeps +01:00 even when an earlier row in that column was written with a
    // different offset.
    ASSERT_TRUE(db::UpdateColumns(
                    **lease, Widget::Spec(), db::V(w.ID),
                    {{"opened_date", db::ZonedTime{*Time::Parse("2026-03-01T10:00:00+01:00")}}})
                    .ok());
    EXPECT_EQ(std::get<std::string>(
                  (**lease)
                      .Scalar("SELECT opened_date FROM widgets WHERE id = ?", {db::V(w.ID)})
                      .value()),
              "2026-03-01 10:00:00+01:00");
    (void)(**lease).Exec("DELETE FROM widgets");
  }
}

// A regular file stands where the parent folder should be, so creating the folder fails. The
// message must start with the fixed text and the path; rfind at position 0 checks that prefix.
TEST_F(LocalDBTest, UnopenableDatabaseReportsThePath) {
  fs::path blocker = dir_ / "file";
  { std::ofstream(blocker) << "not a folder"; }
  std::string bad = (blocker / "branch.db").string();
  auto database = OpenLocalDB(bad, schema_);
  ASSERT_FALSE(database.ok());
  EXPECT_EQ(database.error().Message().rfind(
                "Failed to connect to local edge SQLite database at " + bad + ": ", 0),
            0u)
      << database.error().Message();
}

}  // namespace
}  // namespace zentrel::store
