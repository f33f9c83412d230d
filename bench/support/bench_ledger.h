// The ledger benchmarks' database: opened as the application opens it, with the ledger's
// indexes and running totals, and a terminal configuration row (tenant 1, branch 2,
// terminal "bench-terminal") when it has none.
//
// Thread-safety: single-threaded benchmark programs only.
#pragma once

#include <string>

#include "../support/bench_sql.h"
#include "accounting/ledger.h"
#include "db/mapper.h"
#include "models/config.h"
#include "store/localdb.h"

namespace zentrel::bench {

inline db::DbPtr OpenLedgerDB(const std::string& path, const store::LocalDBSchema& schema) {
  db::DbPtr database = checked(store::OpenLocalDB(path, schema), "open");
  auto lease = checked(database->Acquire(), "acquire");
  check(accounting::EnsureLedgerIndexes(*lease), "ledger indexes");
  if (checked(db::Query<models::TenantConfig>(*lease).Count(), "configuration") == 0) {
    models::TenantConfig c;
    c.TenantID = 1;
    c.BranchID = 2;
    c.IsActive = true;
    c.TerminalID = "bench-terminal";
    check(db::Create(*lease, c), "configuration");
  }
  return database;
}

}  // namespace zentrel::bench
