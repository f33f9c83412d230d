// The terminal's local database: where the file lives, how it is opened, migrated, repaired
// and seeded, the UTC storage rule, and the wipe used when a terminal is reset.
//
// OpenLocalDB does the whole open and reports failures as errors carrying the exact
// messages the program ends with; InitLocalDB is the start-up form that logs the message
// and ends the process. What is migrated, repaired and seeded is described by a
// LocalDBSchema so that tests can open a database with a small schema of their own; the
// program uses ProductSchema().
//
// Thread-safety: the functions may run while other threads use an older Database; a reopen
// never closes a Database that others still hold.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/database.h"

namespace zentrel::store {

// One step that runs after migration at every open (backfills, repairs, seeds). Steps log
// their own failures; they never stop the open.
struct OpenStep {
  std::string label;
  std::function<void(db::Connection&)> run;
};

struct LocalDBSchema {
  std::vector<const db::TableSpec*> models;    // dropped and recreated by a reset
  std::vector<const db::TableSpec*> survivors;  // migrated after them; kept by a reset
  std::vector<OpenStep> steps;
};

// The product's schema: the 48 record types, then the machine identity, and every backfill,
// repair and seed in their order.
const LocalDBSchema& ProductSchema();

std::string GetDataDirectory();
std::string GetDBPath();
// "path?_pragma=journal_mode(WAL)&_pragma=busy_timeout(10000)&_pragma=synchronous(FULL)",
// with "&" instead of "?" when the path already has parameters.
std::string withConnectionPragmas(const std::string& path);

Result<db::DbPtr> OpenLocalDB(const std::string& path, const LocalDBSchema& schema = ProductSchema());
// Opens like OpenLocalDB and ends the process with status 1 on failure.
db::DbPtr InitLocalDB(const std::string& path);

// Drops the tables of the schema's models (survivors stay), vacuums and opens afresh.
// `current` is the database in use, or null to open one first.
Result<db::DbPtr> ResetLocalDB(const std::string& path, db::DbPtr current,
                               const LocalDBSchema& schema = ProductSchema());

// Runs `repair` once per database: skipped when applied_repairs has the name, recorded
// when it succeeds, retried at the next open when it fails.
void runOnce(db::Connection& conn, const std::string& name,
             const std::function<Status(db::Connection&)>& repair);

// Registers the before-write hooks that store every time in UTC except "_date" columns.
Status registerUTCStorage(db::Database& database);

// Removes a database file with its -wal and -shm companions.
void RemoveDatabaseFiles(const std::string& path);

}  // namespace zentrel::store
