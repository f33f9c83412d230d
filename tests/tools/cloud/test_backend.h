// The database the cloud server tests run on: a SQLite file in the test's folder, or, when
// ZENTREL_TEST_POSTGRES names a throwaway PostgreSQL server ("postgresql://user@host:port/",
// the password in PGPASSWORD), a database of its own there for each such file. The same
// file path always names the same database, so a test that restarts a server or runs two
// servers side by side gets one database as it would get one file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "sql.h"
#include "storage.h"

namespace zentrel::cloudserver::testing {

inline std::string PostgresServer() {
  const char* url = std::getenv("ZENTREL_TEST_POSTGRES");
  return url != nullptr ? url : "";
}

inline bool OnPostgres() { return !PostgresServer().empty(); }

// Where the store for `sqlitePath` lives: the path itself, or a PostgreSQL URL whose
// database is made (empty) the first time it is asked for in this process.
inline std::string StoreFor(const std::string& sqlitePath) {
  const std::string server = PostgresServer();
  if (server.empty()) return sqlitePath;
  const std::string name = "zt_" + std::to_string(std::hash<std::string>{}(sqlitePath));
  auto admin = OpenPostgresConn(server + "postgres");
  EXPECT_TRUE(admin.ok()) << admin.error().Message();
  if (!admin.ok()) return server + name;
  auto found = (*admin)->Query("SELECT 1 FROM pg_database WHERE datname = ?", {name});
  EXPECT_TRUE(found.ok()) << found.error().Message();
  // The name is made of digits here, never outside input.
  if (found.ok() && found->empty()) {
    Status made = (*admin)->Script("CREATE DATABASE " + name);
    EXPECT_TRUE(made.ok()) << made.error().Message();
  }
  return server + name;
}

// Forgets the store for `sqlitePath`, as removing the file would: on PostgreSQL its database
// is dropped, to be made empty again when next asked for.
inline void DropStore(const std::string& sqlitePath) {
  const std::string server = PostgresServer();
  if (server.empty()) return;
  auto admin = OpenPostgresConn(server + "postgres");
  ASSERT_TRUE(admin.ok()) << admin.error().Message();
  const std::string name = "zt_" + std::to_string(std::hash<std::string>{}(sqlitePath));
  Status dropped = (*admin)->Script("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  ASSERT_TRUE(dropped.ok()) << dropped.error().Message();
}

inline Result<std::unique_ptr<Storage>> OpenTestStorage(const std::string& sqlitePath) {
  return OpenStorage(StoreFor(sqlitePath));
}

// The first column of the first row of `sql`, run on the store for `sqlitePath`.
inline int64_t TestScalar(const std::string& sqlitePath, const std::string& sql) {
  const std::string where = StoreFor(sqlitePath);
  auto conn = IsPostgresURL(where) ? OpenPostgresConn(where)
                                   : OpenSqliteConn(where, std::chrono::seconds(5));
  EXPECT_TRUE(conn.ok()) << conn.error().Message();
  if (!conn.ok()) return -1;
  auto rows = (*conn)->Query(sql);
  EXPECT_TRUE(rows.ok()) << rows.error().Message();
  if (!rows.ok() || rows->empty()) return -1;
  return IntAt(rows->front(), 0);
}

}  // namespace zentrel::cloudserver::testing
