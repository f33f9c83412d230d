/*
 * Works out what signing this terminal out would strand, and carries the sign-out through.
 * GetTerminalSignOutStatus reads the configuration row and counts unsynced sales, queued sync
 * tasks and this terminal's open shift, then takes the wider unsynced count from Retirement.
 * describeStrandedWork turns that status into one sentence. SignOutTerminal runs a sync cycle
 * through RecordSync and rebuilds the status; unless forced it refuses when the status is unsafe.
 * It then asks the cloud to delete the terminal and leaves the reset, with its archive of unsynced
 * work, to Retirement.
 */
#include "cloud/sign_out.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cloud/http.h"
#include "core/text.h"
#include "db/mapper.h"
#include "logger/logger.h"
#include "models/sales.h"

namespace zentrel::cloud {

namespace {
// Both public methods return this when the request layer has no database to give.
const Error errNoDatabase("local database unavailable");

// A failed query or a non-integer result counts as zero, so that count then adds nothing stranded.
int64_t countOf(db::Connection& conn, const std::string& sql, const std::vector<db::Value>& args = {}) {
  auto n = conn.Scalar(sql, args);
  return n.ok() && std::holds_alternative<int64_t>(*n) ? std::get<int64_t>(*n) : 0;
}
}  // namespace

std::string describeStrandedWork(const models::TerminalSignOutStatus& s) {
  std::vector<std::string> parts;
  if (s.UnsyncedSales == 1) parts.push_back("1 sale has not reached the cloud");
  if (s.UnsyncedSales > 1)
    parts.push_back(Format("%lld sales have not reached the cloud", static_cast<long long>(s.UnsyncedSales)));
  // UnsyncedRecords includes the unsynced sales, so the remainder is the other trading records; a
  // remainder below one adds no phrase.
  const int64_t others = s.UnsyncedRecords - s.UnsyncedSales;
  if (others == 1)
    parts.push_back("1 other record (a refund, deposit or repayment) has not reached the cloud");
  if (others > 1)
    parts.push_back(Format("%lld other records (refunds, deposits, repayments) have not reached the cloud",
                           static_cast<long long>(others)));
  if (s.QueuedTasks == 1) parts.push_back("1 change is still queued to upload");
  if (s.QueuedTasks > 1)
    parts.push_back(Format("%lld changes are still queued to upload", static_cast<long long>(s.QueuedTasks)));
  if (s.OpenShift) {
    const std::string user = Trimmed(s.OpenShiftUser);
    parts.push_back(user.empty() ? "a shift is still open" : user + " still has a shift open");
  }
  // Reached only when the status is unsafe for a reason that none of the phrases covers.
  if (parts.empty()) return "this terminal still has unsaved work";
  if (parts.size() == 1) return parts[0] + ". Signing out now would erase it.";
  std::string text;
  // Joins all but the last phrase with commas: phrases A, B and C give "A, B and C. Signing out
  // now would erase all of it."
  for (size_t i = 0; i + 1 < parts.size(); ++i) text += (i == 0 ? "" : ", ") + parts[i];
  return text + " and " + parts.back() + ". Signing out now would erase all of it.";
}

Result<models::TerminalSignOutStatus> SignOut::GetTerminalSignOutStatus() {
  models::TerminalSignOutStatus status;
  db::DbPtr d = r_.database();
  if (!d) return errNoDatabase;
  int64_t openShifts = 0;
  {
  // The lease lives only in this block, so its connection is released before unsyncedTradeCount
  // acquires its own below.
  ASSIGN_OR_RETURN(auto lease, d->Acquire());
  db::Connection& conn = *lease;
  std::string terminal;
  // Without a configuration row the terminal is an empty string, so the shift filters below match
  // only shifts that carry no terminal.
  if (auto cfg = db::Query<models::TenantConfig>(conn).First(); cfg.ok()) {
    status.CompanyName = cfg->CompanyName;
    status.BranchName = cfg->BranchName;
    status.TerminalName = cfg->TerminalName;
    terminal = cfg->TerminalID;
  }
  status.UnsyncedSales = countOf(conn, "SELECT count(*) FROM sales WHERE synced_at IS NULL");
  status.QueuedTasks = countOf(conn, "SELECT count(*) FROM sync_tasks");
  // Only this terminal's shifts: one left open on another till is not lost by signing out
  // here.
  auto open = db::Query<models::Shift>(conn)
                  .Where("status = 'open' AND (terminal_id = ? OR terminal_id IS NULL OR terminal_id = '')",
                         {db::V(terminal)})
                  .Order("id DESC")
                  .First();
  // The newest open shift (highest id) gives the user named in the stranded-work sentence.
  status.OpenShift = open.ok();
  if (open.ok()) status.OpenShiftUser = open->UserName;
  // An open shift is told apart ("... still has a shift open"), not counted again as a record.
  openShifts = countOf(conn,
                       "SELECT count(*) FROM shifts WHERE status = 'open' AND synced_at IS NULL AND "
                       "(terminal_id = ? OR terminal_id IS NULL OR terminal_id = '')",
                       {db::V(terminal)});
  }
  // unsyncedTradeCount already counts this terminal's unsynced shifts, so the open ones are taken
  // off: 5 records, 1 of them an open shift, give 4. The clamp keeps the result at 0 or above.
  status.UnsyncedRecords = std::max<int64_t>(0, retirement_.unsyncedTradeCount() - openShifts);
  // An open shift blocks on its own, even when it has already synced.
  status.Safe = status.UnsyncedRecords == 0 && status.QueuedTasks == 0 && !status.OpenShift;
  return status;
}

Result<models::TerminalSignOutStatus> SignOut::SignOutTerminal(bool force) {
  if (!r_.database()) return errNoDatabase;
  (void)records_.SyncAllModules();
  ASSIGN_OR_RETURN(models::TerminalSignOutStatus status, GetTerminalSignOutStatus());
  if (!status.Safe) {
    if (!force) return Error(describeStrandedWork(status));
    logger::Printf("[SignOutTerminal] forced with %lld stranded record(s) (%lld sale(s)), %lld queued task(s), open shift=%s",
                   static_cast<long long>(status.UnsyncedRecords), static_cast<long long>(status.UnsyncedSales),
                   static_cast<long long>(status.QueuedTasks), status.OpenShift ? "true" : "false");
  }
  // Without a configuration row the sign-out stops here, before anything is cleared.
  ASSIGN_OR_RETURN(models::TenantConfig cfg, r_.firstConfig());
  if (!cfg.TerminalID.empty()) {
    CloudReply reply = r_.cloudRequestWithConfig(
        "DELETE", "/api/v1/tenant/terminals/" + escapePathSegment(cfg.TerminalID), nullptr, cfg);
    // A failed DELETE is only logged, so a terminal that is offline can still sign out locally.
    if (!reply.ok())
      logger::Warn("could not tell the cloud this terminal signed out", {logger::Err(reply.error)});
  }
  if (Status s = retirement_.resetTerminalDataSafely("terminal sign-out", cfg.TenantID); !s.ok())
    return Wrapf(s.error(), "could not clear this terminal");
  logger::Printf("[SignOutTerminal] terminal unbound and local data cleared");
  return status;
}

}  // namespace zentrel::cloud
