// A fresh local database for a test: the file opened the way the program opens it
// (store::OpenLocalDB) with the given schema, or a bare SQLite file with the program's
// connection settings and no schema at all.
//
// Thread-safety: plain functions; the databases they return are shared like any other.
#pragma once

#include <string>

#include "db/database.h"
#include "store/localdb.h"

namespace zentrel::testing {

// Opens (creating) `path` with `schema`; fails the test and returns null when it cannot.
db::DbPtr OpenTestDB(const std::string& path,
                     const store::LocalDBSchema& schema = store::ProductSchema());

// Opens (creating) `path` with WAL and a busy timeout and nothing in it.
db::DbPtr OpenBareDB(const std::string& path);

}  // namespace zentrel::testing
