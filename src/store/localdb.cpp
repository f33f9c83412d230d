#include "store/localdb.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "db/mapper.h"
#include "logger/logger.h"
#include "models/config.h"

namespace zentrel::store {

namespace fs = std::filesystem;
using models::AppliedRepair;

namespace {

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void logSlowStatement(std::string_view sql, double milliseconds) {
  logger::Warn("slow SQL statement", {logger::Str("sql", sql), logger::Num("ms", milliseconds)});
}

// Private to the user; an existing folder keeps its mode. A failure shows when the
// database cannot be opened there.
void makeDirectory(const std::string& dir) { (void)paths::MakePrivateDirectories(dir); }

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Status migrateAll(db::Connection& conn, const std::vector<const db::TableSpec*>& specs) {
  for (const auto* spec : specs) {
    Status s = db::Migrate(conn, *spec);
    if (!s.ok()) return Wrapf(s.error(), "%s", spec->table.c_str());
  }
  return Ok();
}

}  // namespace

std::string GetDataDirectory() {
  std::string dir = paths::DataDirectory();
  makeDirectory(dir);
  return dir;
}

std::string GetDBPath() {
  std::string path = envOr("ZENTREL_DB_PATH");
  if (!path.empty()) return path;
  std::error_code ec;
  if (fs::exists(".env", ec)) return "branch.db";
  return (fs::path(GetDataDirectory()) / "branch.db").string();
}

std::string withConnectionPragmas(const std::string& path) {
  // synchronous(FULL): a completed sale must survive a power cut, not only a crash.
  // mmap_size: reports read the file through a shared mapping of up to 256 MiB instead of
  // copying every page into each connection's cache.
  return path + (path.find('?') == std::string::npos ? "?" : "&") +
         "_pragma=journal_mode(WAL)&_pragma=busy_timeout(10000)&_pragma=synchronous(FULL)"
         "&_pragma=mmap_size(268435456)";
}

Status registerUTCStorage(db::Database& database) {
  auto toUTC = [](const db::TableSpec& table, void* record) {
    for (const auto& f : table.fields) {
      if (!f.isTime || f.softDelete || !f.Stored() || endsWith(f.column, "_date")) continue;
      if (Time* t = f.timeRef(record); t != nullptr && t->OffsetSeconds() != 0) *t = t->InUTC();
    }
  };
  using On = db::HookRegistry::On;
  RETURN_IF_ERROR(
      database.Hooks().Register("zentrel:store_times_in_utc:create", On::kCreate, toUTC));
  return database.Hooks().Register("zentrel:store_times_in_utc:update", On::kUpdate, toUTC);
}

void runOnce(db::Connection& conn, const std::string& name,
             const std::function<Status(db::Connection&)>& repair) {
  if (Status s = db::Migrate(conn, AppliedRepair::Spec()); !s.ok()) {
    logger::Warn("cannot track repairs", {logger::Err(s.error())});
    return;
  }
  auto done = db::FindByID<AppliedRepair>(conn, db::Value(name));
  if (done.ok()) return;
  if (Status s = repair(conn); !s.ok()) {
    logger::Warn("repair failed, will retry next launch",
                 {logger::Str("repair", name), logger::Err(s.error())});
    return;
  }
  AppliedRepair row{name, Time::Now()};
  if (Status s = db::Create(conn, row); !s.ok()) {
    logger::Warn("repair completed but could not be recorded",
                 {logger::Str("repair", name), logger::Err(s.error())});
  }
}

Result<db::DbPtr> OpenLocalDB(const std::string& givenPath, const LocalDBSchema& schema) {
  std::string path = givenPath.empty() ? GetDBPath() : givenPath;
  const std::string file = db::ParseConnectionString(path).path;
  std::string dir = fs::path(file).parent_path().string();
  if (!dir.empty() && dir != ".") makeDirectory(dir);
  // The database holds the tenant's sales and staff: readable by this user only. SQLite
  // gives its -wal and -shm files the mode of the database file.
  if (!file.empty() && file[0] != ':' && file.rfind("file:", 0) != 0)
    (void)paths::CreatePrivateFile(file);

  // Statements slower than 200 ms are logged with their SQL (placeholders, not values).
  db::SetSlowStatementHandler(logSlowStatement, std::chrono::milliseconds(200));
  auto opened = db::Database::Open(withConnectionPragmas(path));
  if (!opened.ok()) {
    return Error::Wrap(Format("Failed to connect to local edge SQLite database at %s: %s",
                              path.c_str(), opened.error().Message().c_str()),
                       opened.error());
  }
  db::DbPtr database = *opened;
  if (Status s = registerUTCStorage(*database); !s.ok()) {
    return Error::Wrap(
        Format("Failed to register UTC timestamp storage: %s", s.error().Message().c_str()),
        s.error());
  }
  auto lease = database->Acquire();
  if (!lease.ok()) {
    return Error::Wrap(Format("Failed to connect to local edge SQLite database at %s: %s",
                              path.c_str(), lease.error().Message().c_str()),
                       lease.error());
  }
  db::Connection& conn = **lease;
  {
    // One transaction for the whole migration: one sync instead of one per statement, and
    // a failed migration leaves the file as it was.
    auto tx = db::Transaction::Begin(conn);
    if (!tx.ok())
      return Error::Wrap(Format("Failed to auto migrate: %s", tx.error().Message().c_str()),
                         tx.error());
    if (Status s = migrateAll(conn, schema.models); !s.ok()) {
      return Error::Wrap(Format("Failed to auto migrate: %s", s.error().Message().c_str()),
                         s.error());
    }
    if (Status s = migrateAll(conn, schema.survivors); !s.ok()) {
      return Error::Wrap(
          Format("Failed to auto migrate machine identity: %s", s.error().Message().c_str()),
          s.error());
    }
    if (Status s = (*tx)->Commit(); !s.ok()) {
      return Error::Wrap(Format("Failed to auto migrate: %s", s.error().Message().c_str()),
                         s.error());
    }
  }
  for (const auto& step : schema.steps) step.run(conn);
  logger::Printf("Local Edge Database connected and migrated successfully.");
  return database;
}

db::DbPtr InitLocalDB(const std::string& path) {
  auto database = OpenLocalDB(path);
  if (!database.ok()) {
    logger::Error(database.error().Message());
    std::fprintf(stderr, "%s\n", database.error().Message().c_str());
    logger::Shutdown();
    std::exit(1);
  }
  return *database;
}

Result<db::DbPtr> ResetLocalDB(const std::string& path, db::DbPtr current,
                               const LocalDBSchema& schema) {
  if (!current) {
    ASSIGN_OR_RETURN(current, OpenLocalDB(path, schema));
  }
  {
    ASSIGN_OR_RETURN(auto lease, current->Acquire());
    db::Connection& conn = *lease;
    // All tables go in one transaction: a failure part-way (a busy table, a full disk) must
    // leave the old tenant's data whole, never half of it beside an empty configuration.
    // (foreign_keys can only be switched outside a transaction.)
    (void)conn.Exec("PRAGMA foreign_keys = OFF");
    Status dropped = [&]() -> Status {
      ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
      for (const auto* spec : schema.models) {
        RETURN_IF_ERROR(conn.Exec("DROP TABLE IF EXISTS \"" + spec->table + "\""));
      }
      return tx->Commit();
    }();
    (void)conn.Exec("PRAGMA foreign_keys = ON");
    if (!dropped.ok()) return Wrapf(dropped.error(), "failed to clear local data");
    if (Status s = conn.Exec("VACUUM"); !s.ok()) {
      logger::Warn("vacuum after reset failed", {logger::Err(s.error())});
    }
  }
  ASSIGN_OR_RETURN(db::DbPtr fresh, OpenLocalDB(path, schema));
  logger::Printf("Local Edge Database reset — previous tenant data cleared.");
  return fresh;
}

void RemoveDatabaseFiles(const std::string& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix, ec);
}

}  // namespace zentrel::store
