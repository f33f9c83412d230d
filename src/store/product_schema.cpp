// The product's schema: every record type, then the backfills, repairs and seeds that run
// at each open, in their order. Failures here are logged and never stop the open.
#include <algorithm>
#include <cctype>
#include <ctime>

#include "db/mapper.h"
#include "core/text.h"
#include "logger/logger.h"
#include "models/accounting.h"
#include "models/all_models.h"
#include "models/chart_of_accounts.h"
#include "models/config.h"
#include "models/ids.h"
#include "models/staff.h"
#include "store/ledger_totals.h"
#include "store/localdb.h"
#include "store/seeds.h"

namespace zentrel::store {

namespace {

using db::Connection;
using db::V;

// Runs one fixed statement and only logs a failure, so a backfill never stops the open and is
// simply run again at the next open.
void backfill(Connection& conn, const char* label, const char* sql) {
  if (auto r = conn.Run(sql); !r.ok()) {
    logger::Warn("backfill failed", {logger::Str("backfill", label), logger::Err(r.error())});
  }
}

// Appends each wanted permission that is not already present and keeps the existing order. changed
// is only ever set to true here, so a caller can chain several calls and save once.
void addMissing(std::vector<std::string>& perms, const std::vector<std::string>& wanted, bool& changed) {
  for (const auto& p : wanted) {
    if (std::find(perms.begin(), perms.end(), p) == perms.end()) {
      perms.push_back(p);
      changed = true;
    }
  }
}

bool hasColumn(Connection& conn, const std::string& table, const std::string& column) {
  auto r = conn.Scalar("SELECT count(*) FROM pragma_table_info(?) WHERE name = ?", {V(table), V(column)});
  return r.ok() && std::get<int64_t>(*r) > 0;
}

// Bills and invoices saved without a branch take the branch of their journal entry.
Status repairBillAndInvoiceBranches(Connection& conn) {
  // Only rows with no branch (NULL or 0) are touched, and only when some journal entry with the
  // same reference has a positive branch; when several do, the lowest entry id wins. The EXISTS
  // stops rows without such an entry from being set to NULL by the subquery.
  for (const char* table : {"bills", "ar_invoices"}) {
    std::string sql = std::string("UPDATE ") + table +
                      " SET branch_id = (SELECT je.branch_id FROM journal_entries je WHERE je.reference = " +
                      table + ".reference AND je.branch_id > 0 ORDER BY je.id LIMIT 1)"
                      " WHERE (branch_id IS NULL OR branch_id = 0) AND EXISTS (SELECT 1 FROM journal_entries je"
                      " WHERE je.reference = " + table + ".reference AND je.branch_id > 0)";
    auto r = conn.Run(sql);
    // The first failing table ends the repair, so runOnce does not record it and both tables are
    // tried again at the next open; rows already fixed are then skipped by the WHERE.
    if (!r.ok()) return r.error();
  }
  return Ok();
}

// Creates a system account under the given code when no account has that code, for any tenant. An
// existing code is left as it is, whatever its name or category.
Status repairAccountExists(Connection& conn, const char* code, const char* name, const char* category,
                           const char* subCategory, const char* type) {
  auto existing = db::Query<models::Account>(conn).Where("code = ?", {V(code)}).Count();
  if (!existing.ok()) return existing.error();
  if (*existing > 0) return Ok();
  models::Account a;
  a.TenantID = seedTenantID(conn);
  a.Code = code;
  a.Name = name;
  a.Category = category;
  a.SubCategory = subCategory;
  a.AccountType = type;
  a.IsSystem = true;
  return db::Create(conn, a);
}

}  // namespace

// Takes the tenant of the first tenant config. With no config, a failed read or a zero tenant it
// falls back to 1, so seeded rows always get a nonzero tenant.
uint64_t seedTenantID(Connection& conn) {
  auto cfg = db::Query<models::TenantConfig>(conn).First();
  if (!cfg.ok() || cfg->TenantID == 0) return 1;
  return cfg->TenantID;
}

Status stampMissingClientUIDs(Connection& conn) {
  for (const char* table : {"sale_returns", "layaways", "debtor_payments"}) {
    ASSIGN_OR_RETURN(db::Statement st, conn.Prepare(std::string("SELECT id FROM ") + table +
                                                    " WHERE client_uid IS NULL OR client_uid = ''"));
    // All ids are read before any update runs, so no row is written while the select is still
    // stepping through the table it changes.
    std::vector<int64_t> ids;
    for (;;) {
      auto row = st.Step();
      if (!row.ok()) return row.error();
      if (!*row) break;
      ids.push_back(st.Int(0));
    }
    for (int64_t id : ids) {
      // The WHERE repeats the empty check, so a row that got a uid after the select keeps it.
      auto r = conn.Run(std::string("UPDATE ") + table +
                            " SET client_uid = ? WHERE id = ? AND (client_uid IS NULL OR client_uid = '')",
                        {V(models::NewUUID()), V(id)});
      if (!r.ok()) return Wrapf(r.error(), "%s id %lld", table, static_cast<long long>(id));
    }
  }
  return Ok();
}

// Roles stored before the grant-everything flag existed were read by their names: "super
// admin", or any name containing "admin", granted everything. Those rows keep that reading
// through the flag; roles made afterwards grant everything only when given the flag.
Status flagRolesThatGrantedEverything(Connection& conn) {
  // Flags every role whose lowercased name contains "admin", for example "Branch Admin" or
  // "ADMINISTRATOR". Run through runOnce, so roles named later never get the flag this way.
  auto r = conn.Run(
      "UPDATE roles SET grants_everything = 1 WHERE lower(trim(name)) = 'super admin' OR "
      "instr(lower(name), 'admin') > 0");
  return r.ok() ? Ok() : Status(r.error());
}

// Runs at every open, not through runOnce, so a permission removed from a matching role is added
// back at the next launch. The flag step runs earlier in ProductSchema, so roles flagged there
// already count as granting everything here.
void backfillRolePermissions(Connection& conn) {
  auto roles = db::Query<models::Role>(conn).All();
  // A failed read of the roles skips the whole step.
  if (!roles.ok()) return;
  for (auto& role : *roles) {
    bool changed = false;
    auto& p = role.Permissions;
    if (std::find(p.begin(), p.end(), "reports:read") != p.end()) {
      addMissing(p, {"analytics:read", "branches:read_all"}, changed);
    }
    std::string name = LowerASCII(role.Name);
    const bool admin = role.GrantsEverything;
    // The manager test uses the lowercased name, so "Manager" and "MANAGER" both match; only roles
    // granting everything also get settings:write.
    if (name == "manager" || admin) addMissing(p, {"sales:refund", "sales:discount", "sales:price_override"}, changed);
    if (admin) addMissing(p, {"settings:write"}, changed);
    // Only roles that gained a permission are saved.
    if (!changed) continue;
    if (Status s = db::Save(conn, role); !s.ok()) {
      logger::Warn("granting permissions to a role failed",
                   {logger::Str("role", role.Name), logger::Err(s.error())});
    }
  }
}

// Links each user without a role_id to the role of its tenant named by the old role column, or to
// "Staff" when that column is missing or empty. The role is created when the tenant has none by
// that name.
void migrateLegacyUserRoles(Connection& conn) {
  const bool legacyColumn = hasColumn(conn, "users", "role");
  // When the old column is gone, '' is selected in its place, so the row keeps three columns and
  // every such user maps to Staff.
  auto st = conn.Prepare(std::string("SELECT id, tenant_id, ") + (legacyColumn ? "role" : "''") +
                         " FROM users WHERE role_id IS NULL OR role_id = 0");
  if (!st.ok()) return;
  struct OldUser {
    int64_t ID;
    uint64_t TenantID;
    std::string Role;
  };
  std::vector<OldUser> users;
  for (;;) {
    auto row = st->Step();
    // A step error ends the reading early; the users read so far are still migrated.
    if (!row.ok() || !*row) break;
    users.push_back({st->Int(0), static_cast<uint64_t>(st->Int(1)), st->IsNull(2) ? "" : st->Text(2)});
  }
  for (const auto& u : users) {
    std::string roleName = u.Role.empty() ? "Staff" : u.Role;
    auto role = db::Query<models::Role>(conn).Where("tenant_id = ? AND name = ?", {V(u.TenantID), V(roleName)}).First();
    models::Role r;
    // A failed lookup is treated as no such role.
    if (role.ok()) {
      r = *role;
    } else {
      r.TenantID = u.TenantID;
      r.Name = roleName;
      // Only the exact names "Super Admin" and "Admin" get the flag and the full list; any other
      // new role starts with pos:read alone.
      if (roleName == "Super Admin" || roleName == "Admin") {
        r.GrantsEverything = true;
        r.Permissions = {"pos:read",       "pos:write",      "inventory:read",    "inventory:write", "reports:read",
                         "analytics:read", "branches:read_all", "sales:refund",   "sales:discount",  "customers:read",
                         "customers:write", "teams:read",     "teams:write",       "settings:write"};
      } else {
        r.Permissions = {"pos:read"};
      }
      // A user whose role cannot be created keeps no role_id, so the same query picks that user up
      // again at the next open.
      if (!db::Create(conn, r).ok()) continue;
    }
    (void)conn.Run("UPDATE users SET role_id = ? WHERE id = ?", {V(r.ID), V(u.ID)});
  }
}

// Seeds the standard chart only into an empty accounts table, with every account in one
// transaction. A failed count also skips the seed.
void seedChartOfAccounts(Connection& conn) {
  auto count = db::Query<models::Account>(conn).Count();
  if (!count.ok() || *count > 0) return;
  uint64_t tenant = seedTenantID(conn);
  auto tx = db::Transaction::Begin(conn);
  if (!tx.ok()) return;
  for (const auto& row : models::StandardChart()) {
    models::Account a = models::ToAccount(row, tenant);
    if (Status s = db::Create(conn, a); !s.ok()) {
      logger::Warn("could not seed an account", {logger::Str("code", row.code), logger::Err(s.error())});
      return;  // the transaction rolls back; the next open tries again
    }
  }
  // A failed commit returns without logging; the table stays empty, so the next open seeds again.
  if (!(*tx)->Commit().ok()) return;
  logger::Printf("Standard Chart of Accounts seeded successfully.");
}

// Creates "FY <year>" with its twelve monthly periods unless a fiscal year of that name exists.
// Its dates are local times from 1 January 00:00:00 to 31 December 23:59:59.
void ensureFiscalYear(Connection& conn, uint64_t tenant, int year) {
  std::string name = "FY " + std::to_string(year);
  auto existing = db::Query<models::FiscalYear>(conn).Where("name = ?", {V(name)}).Count();
  if (!existing.ok() || *existing > 0) return;
  models::FiscalYear fy;
  fy.TenantID = tenant;
  fy.Name = name;
  fy.StartDate = Time::Local(year, 1, 1, 0, 0, 0);
  fy.EndDate = Time::Local(year, 12, 31, 23, 59, 59);
  fy.Status = "open";
  // The year and its periods commit together (one sync instead of thirteen).
  auto tx = db::Transaction::Begin(conn);
  // A failed begin is folded into the same logged status as a failed create, and either one ends
  // the step for this year.
  if (Status s = tx.ok() ? db::Create(conn, fy) : Status(tx.error()); !s.ok()) {
    logger::Warn("could not create a fiscal year",
                 {logger::Str("year", name), logger::Err(s.error())});
    return;
  }
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  for (int m = 1; m <= 12; ++m) {
    models::FiscalPeriod p;
    p.TenantID = tenant;
    p.FiscalYearID = fy.ID;
    p.Name = std::string(kMonths[m - 1]) + " " + std::to_string(year);
    p.StartDate = Time::Local(year, m, 1, 0, 0, 0);
    // The last day of the month: the day before the first of the next month.
    int nextYear = m == 12 ? year + 1 : year;
    int nextMonth = m == 12 ? 1 : m + 1;
    // For February 2024, DaysFromCivil(2024, 3, 1) - 1 is 29 February, so the period ends
    // 2024-02-29 23:59:59. For December the next first day is 1 January of year + 1.
    int64_t lastDay = DaysFromCivil(nextYear, nextMonth, 1) - 1;
    int ly, lm, ld;
    CivilFromDays(lastDay, ly, lm, ld);
    p.EndDate = Time::Local(ly, lm, ld, 23, 59, 59);
    p.Status = "open";
    (void)db::Create(conn, p);
  }
  if (Status s = (*tx)->Commit(); !s.ok()) {
    logger::Warn("could not create a fiscal year",
                 {logger::Str("year", name), logger::Err(s.error())});
    return;
  }
  logger::Printf("Seeded fiscal year %s with 12 monthly periods.", name.c_str());
}

// Ensures every calendar year from the earliest stored fiscal year's start up to the current year.
// With no stored year, a zero start or a start after now, it begins at the current year. For
// example, with FY 2022 stored and the year now 2025, it ensures 2022 to 2025, and each year whose
// name exists is skipped.
void seedFiscalYear(Connection& conn) {
  uint64_t tenant = seedTenantID(conn);
  int current = Time::Now().Fields().year;
  int from = current;
  auto earliest = db::Query<models::FiscalYear>(conn).Order("start_date").First();
  if (earliest.ok() && !earliest->StartDate.IsZero()) from = std::min(current, earliest->StartDate.Fields().year);
  for (int year = from; year <= current; ++year) ensureFiscalYear(conn, tenant, year);
}

// Adds one bank account, linked to ledger account 1060 of the seed tenant, only while no bank
// account exists. Without that account nothing is made, and the next open tries again.
void seedBankAccount(Connection& conn) {
  auto any = db::Query<models::BankAccount>(conn).Count();
  if (!any.ok() || *any > 0) return;
  uint64_t tenant = seedTenantID(conn);
  auto ledgerAccount = db::Query<models::Account>(conn).Where("tenant_id = ? AND code = ?", {V(tenant), V("1060")}).First();
  if (!ledgerAccount.ok()) return;
  models::BankAccount bank;
  bank.TenantID = tenant;
  bank.Name = "Main Business Bank Account";
  bank.AccountID = ledgerAccount->ID;
  bank.AccountCode = ledgerAccount->Code;
  bank.IsActive = true;
  if (db::Create(conn, bank).ok()) logger::Printf("Seeded default bank account.");
}

// Built once on the first call, as a function-local static, and shared by every open after that.
const LocalDBSchema& ProductSchema() {
  static const LocalDBSchema schema = [] {
    LocalDBSchema s;
    s.models = models::AllModelSpecs();
    // Survivors are migrated after the models and are kept by ResetLocalDB.
    s.survivors = {&models::MachineIdentitySpec()};
    // Steps run in this order after migration at every open. The flag comes before role
    // permissions. The chart comes before the two account repairs, because any existing account
    // would stop the chart from being seeded. The bank account comes after the chart, because it
    // needs code 1060.
    s.steps = {
        {"backfills",
         [](Connection& c) {
           // Each backfill touches only rows that are still NULL or empty, so running it again at
           // every open changes nothing once it is done.
           backfill(c, "variant availability", "UPDATE product_variants SET is_available = 1 WHERE is_available IS NULL");
           backfill(c, "variant stock tracking",
                    "UPDATE product_variants SET track_inventory = 1 WHERE track_inventory IS NULL");
           backfill(c, "business type",
                    "UPDATE tenant_configs SET business_type = 'retail' WHERE business_type IS NULL OR business_type = ''");
           backfill(c, "user status", "UPDATE users SET status = 'active' WHERE status IS NULL OR status = ''");
           // Users from before the cloud knew renames: the cloud knows them by their name.
           backfill(c, "user cloud names",
                    "UPDATE users SET cloud_username = username WHERE cloud_username IS NULL OR cloud_username = ''");
         }},
        {"roles granting everything",
         [](Connection& c) { runOnce(c, "2026-10-role-grants-everything", flagRolesThatGrantedEverything); }},
        {"role permissions", backfillRolePermissions},
        {"bill and invoice branches",
         [](Connection& c) { runOnce(c, "2026-09-bill-and-invoice-branches", repairBillAndInvoiceBranches); }},
        {"client uids", [](Connection& c) { runOnce(c, "2026-09-client-uid-backfill", stampMissingClientUIDs); }},
        {"csv import untracked variants",
         [](Connection& c) {
           runOnce(c, "2026-09-csv-import-untracked-variants", [](Connection& conn) -> Status {
             auto cfg = db::Query<models::TenantConfig>(conn).First();
             // A non-retail tenant or a missing config counts as success, so the repair is
             // recorded and never runs for them again.
             if (!cfg.ok() || cfg->BusinessType != "retail") return Ok();
             // Only untracked variants with stock on hand are switched to tracked and available.
             auto r = conn.Run("UPDATE product_variants SET track_inventory = 1, is_available = 1 "
                               "WHERE track_inventory = 0 AND quantity > 0");
             return r.ok() ? Ok() : Status(r.error());
           });
         }},
        {"chart of accounts", seedChartOfAccounts},
        {"damaged stock account",
         [](Connection& c) {
           runOnce(c, "2026-09-damaged-stock-account", [](Connection& conn) {
             return repairAccountExists(conn, "5635", "Damaged & Written-off Stock", "expense", "operating_expense", "G");
           });
         }},
        {"unsettled takings account",
         [](Connection& c) {
           runOnce(c, "2026-09-unsettled-takings-account", [](Connection& conn) {
             return repairAccountExists(conn, "1095", "Unsettled Takings", "asset", "current_asset", "A");
           });
         }},
        {"legacy user roles", migrateLegacyUserRoles},
        {"fiscal year", seedFiscalYear},
        {"bank account", seedBankAccount},
        {"ledger totals",
         [](Connection& c) {
           // A failure is only logged and the open goes on; EnsureLedgerTotals runs at every open
           // and creates only what is missing.
           if (Status made = EnsureLedgerTotals(c); !made.ok())
             logger::Warn("the ledger's running totals could not be prepared", {logger::Err(made.error())});
         }},
    };
    return s;
  }();
  return schema;
}

}  // namespace zentrel::store
