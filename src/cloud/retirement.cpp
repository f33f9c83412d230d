// Leaving the tenant: the count of unsynced work, the archive copy and the safe reset, and
// the retirement of a tenant the cloud has deleted.
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cloud/retirement.h"
#include "db/mapper.h"
#include "db/sqlite.h"
#include "logger/logger.h"
#include "models/config.h"

namespace zentrel::cloud {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Front-end event that tells the page its tenant is gone ("tenant_deleted") or that the
// wipe was refused to save unsynced work ("tenant_deleted_wipe_blocked").
constexpr events::Event kTenantEvent = events::Event::kTenantRetirement;

// Trading tables in the order they are counted. Shifts and time cards are counted only
// when they are this terminal's own (or carry no terminal): records pulled from the
// tenant's other tills are never "unsent" here.
struct Counted {
  const char* table;
  bool ownTerminalOnly;
};
constexpr Counted kTradeTables[] = {
    {"sales", false},    {"sale_returns", false},    {"debtor_payments", false},
    {"layaways", false}, {"journal_entries", false}, {"customers", false},
    {"shifts", true},    {"time_cards", true},
};

std::string stamp(const Time& t) {
  Time::Civil c = t.InUTC().Fields();
  return Format("%04d%02d%02dT%02d%02d%02dZ", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

bool missingColumn(const Error& e) {
  return e.Message().find("no such column") != std::string::npos;
}

}  // namespace

int64_t Retirement::unsyncedTradeCount() {
  db::DbPtr d = r_.database();
  if (!d) return 0;
  auto lease = d->Acquire();
  if (!lease.ok()) return 1;
  std::string terminal;
  if (auto cfg = db::Query<models::TenantConfig>(**lease).First(); cfg.ok())
    terminal = cfg->TerminalID;
  int64_t total = 0;
  for (const auto& t : kTradeTables) {
    std::string sql =
        std::string("SELECT count(*) FROM \"") + t.table + "\" WHERE synced_at IS NULL";
    std::vector<db::Value> args;
    if (t.ownTerminalOnly) {
      sql += " AND (terminal_id IS NULL OR terminal_id = '' OR terminal_id = ?)";
      args.push_back(db::V(terminal));
    }
    auto n = (*lease)->Scalar(sql, args);
    if (!n.ok()) {
      if (missingColumn(n.error())) continue;
      return 1;  // unknown state: treat the terminal as holding unsynced work
    }
    if (std::holds_alternative<int64_t>(*n)) total += std::get<int64_t>(*n);
  }
  return total;
}

Result<std::string> Retirement::archiveLocalDatabase(uint64_t tenantID) {
  db::DbPtr d = r_.database();
  if (!d) return Error("no database open");
  const fs::path dbFile(d->Path());
  const fs::path folder = dbFile.parent_path() / "archive";
  std::error_code ec;
  // A folder made here is the owner's alone; one that exists keeps the mode it was given.
  if (fs::create_directories(folder, ec)) ::chmod(folder.c_str(), 0700);
  if (ec) {
    return Errorf("could not make the archive folder %s: %s", folder.c_str(), ec.message().c_str());
  }

  // Two archives within one second get distinct names rather than failing on the first.
  const std::string base = Format("branch-tenant-%llu-deleted-%s",
                                  static_cast<unsigned long long>(tenantID), stamp(r_.now()).c_str());
  fs::path target = folder / (base + ".db");
  for (int n = 2; fs::exists(target, ec) && n < 1000; ++n)
    target = folder / Format("%s-%d.db", base.c_str(), n);

  {
    ASSIGN_OR_RETURN(auto lease, d->Acquire());
    RETURN_IF_ERROR(lease->Run("VACUUM INTO ?", {db::V(target.string())}));
  }
  ::chmod(target.c_str(), 0600);

  // The copy must not carry the terminal's bearer token. secure_delete overwrites the old
  // value in the file rather than leaving it on a free page.
  Status blanked = [&]() -> Status {
    ASSIGN_OR_RETURN(auto conn, db::Connection::Open(target.string()));
    RETURN_IF_ERROR(conn->Exec("PRAGMA secure_delete = ON"));
    RETURN_IF_ERROR(
        conn->Run("UPDATE tenant_configs SET access_token = '', access_token_expires_at = ''"));
    return conn->Exec("VACUUM");
  }();
  if (!blanked.ok()) {
    fs::remove(target, ec);
    return Wrapf(blanked.error(), "could not clear the access token from the archive");
  }
  return target.string();
}

Status Retirement::resetTerminalDataSafely(const std::string& reason, uint64_t tenantID) {
  const int64_t unsynced = unsyncedTradeCount();
  if (unsynced > 0) {
    auto archived = archiveLocalDatabase(tenantID);
    if (!archived.ok()) {
      logger::Error("not clearing this terminal: records have not reached the cloud and the "
                    "archive failed",
                    {logger::Str("reason", reason), logger::Int("unsynced", unsynced),
                     logger::Err(archived.error())});
      return Wrapf(archived.error(),
                   "%lld record(s) have not reached the cloud and could not be archived",
                   static_cast<long long>(unsynced));
    }
    logger::Printf("[Reset] %s: %lld record(s) had not reached the cloud, archived to %s",
                   reason.c_str(), static_cast<long long>(unsynced), archived->c_str());
  }
  Status wiped = r_.deps().resetTerminalData ? r_.deps().resetTerminalData()
                                         : Error("the terminal cannot be reset here");
  if (!wiped.ok()) {
    logger::Error("clearing this terminal failed",
                  {logger::Str("reason", reason), logger::Err(wiped.error())});
    return wiped;
  }
  return Ok();
}

bool Retirement::retireDeletedTenant(uint64_t tenantID) {
  auto archived = archiveLocalDatabase(tenantID);
  if (!archived.ok()) {
    const int64_t unsynced = unsyncedTradeCount();
    if (unsynced > 0) {
      logger::Error("not wiping the deleted tenant: the archive failed and unsynced records "
                    "would be lost",
                    {logger::Uint("tenant_id", tenantID), logger::Int("unsynced", unsynced),
                     logger::Err(archived.error())});
      r_.emit(kTenantEvent, "tenant_deleted_wipe_blocked");
      return false;
    }
    logger::Warn("deleted tenant's archive failed, but nothing is unsynced: wiping",
                 {logger::Uint("tenant_id", tenantID), logger::Err(archived.error())});
  } else {
    logger::Printf("[TenantDeletion] tenant %llu confirmed deleted; database archived to %s",
                   static_cast<unsigned long long>(tenantID), archived->c_str());
  }
  Status wiped = r_.deps().resetTerminalData ? r_.deps().resetTerminalData()
                                         : Error("the terminal cannot be reset here");
  if (!wiped.ok()) {
    logger::Error("wiping the deleted tenant failed",
                  {logger::Uint("tenant_id", tenantID), logger::Err(wiped.error())});
    return false;
  }
  r_.resetTenantDeletionWatch();
  r_.emit(kTenantEvent, "tenant_deleted");
  return true;
}

}  // namespace zentrel::cloud
