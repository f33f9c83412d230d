// Backfills, one-time repairs and seeds of the local database, run by every open in the
// order ProductSchema() lists them. Each is safe to run twice and logs its own failures.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "db/sqlite.h"

namespace zentrel::store {

// The tenant that seeds and repairs use: the first configuration row's, or 1.
uint64_t seedTenantID(db::Connection& conn);

Status stampMissingClientUIDs(db::Connection& conn);
void backfillRolePermissions(db::Connection& conn);
void migrateLegacyUserRoles(db::Connection& conn);
void seedChartOfAccounts(db::Connection& conn);
void ensureFiscalYear(db::Connection& conn, uint64_t tenant, int year);
void seedFiscalYear(db::Connection& conn);
void seedBankAccount(db::Connection& conn);

}  // namespace zentrel::store
