/*
 * Opens a database for a test, either through OpenLocalDB with a schema or as a plain Database
 * with WAL and a busy timeout. On failure each adds a non-fatal gtest failure and returns null, so
 * callers check the result before use.
 */
#include "support/test_db.h"

#include <gtest/gtest.h>

namespace zentrel::testing {

db::DbPtr OpenTestDB(const std::string& path, const store::LocalDBSchema& schema) {
  auto opened = store::OpenLocalDB(path, schema);
  if (!opened.ok()) {
    ADD_FAILURE() << "could not open " << path << ": " << opened.error().Message();
    return nullptr;
  }
  return *opened;
}

db::DbPtr OpenBareDB(const std::string& path) {
  auto opened =
      db::Database::Open(path + "?_pragma=journal_mode(WAL)&_pragma=busy_timeout(10000)");
  if (!opened.ok()) {
    ADD_FAILURE() << "could not open " << path << ": " << opened.error().Message();
    return nullptr;
  }
  return *opened;
}

}  // namespace zentrel::testing
