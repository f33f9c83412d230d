/*
 * Maps a failed operation's error to a stable code and lists every code the answers may carry.
 * ErrorCodeOf walks the sentinel table in order and returns the code of the first sentinel matched
 * by Error::Is, falling back to kFailed. ErrorCodes builds its list once: the registry's own
 * refusal codes, then each sentinel code not already listed. Both read the same function-local
 * table, so the table's order decides which code wins when an error's chain holds several
 * sentinels.
 */
#include "app/error_codes.h"

#include "accounting/ledger.h"
#include "cloud/errors.h"
#include "app/session.h"
#include "app/till_approvals.h"
#include "cloud/executor.h"
#include "cloud/http.h"
#include "db/sqlite.h"
#include "services/shift_service.h"

namespace zentrel {

namespace {

// One row of the table: the sentinel handed to Error::Is, the code it yields, and the description
// ErrorCodes publishes for that code.
struct Sentinel {
  const Error* error;
  std::string_view code;
  std::string_view about;
};

// Most specific first: the first sentinel found in an error's chain names it.
const std::vector<Sentinel>& sentinels() {
  // Built once, on first use; C++ makes the initialisation of a function-local static thread-safe.
  static const std::vector<Sentinel> table = {
      {&errSignInRequired, errcode::kSignInRequired, "nobody is signed in, or the user was suspended"},
      {&errNotAllowed, errcode::kNotAllowed, "the signed-in user's role does not allow this"},
      {&errNotYou, "not_you", "the call named someone other than the signed-in user"},
      {&errNeedsDiscountApproval, "needs_discount_approval", "a manager's approval at the till would allow this discount"},
      {&errNeedsPriceApproval, "needs_price_approval", "a manager's approval at the till would allow this price"},
      {&errNeedsVoidApproval, "needs_void_approval", "a manager's approval at the till would allow this void"},
      {&services::errShiftNotFound, "shift_not_found", "no such shift"},
      {&services::errShiftAlreadyClosed, "shift_already_closed", "the shift is already closed"},
      {&services::errNoCashCountNeeded, "no_cash_count_needed", "the shift is not waiting for a cash count"},
      {&services::errNoActiveClockIn, "no_active_clock_in", "the user is not clocked in"},
      {&errTerminalSuspended, "terminal_suspended", "the cloud suspended this terminal"},
      {&errTerminalDeregistered, "terminal_deregistered", "the cloud no longer knows this terminal"},
      {&errClientUpdateRequired, "client_update_required", "the cloud wants a newer program"},
      {&errCloudOffline, "cloud_offline", "the cloud cannot be reached"},
      {&cloud::errCloudBusy, "cloud_busy", "too many calls are waiting on the cloud"},
      {&cloud::errNetwork, "network", "the request to the cloud failed on the way"},
      {&db::errDatabaseNotOpen, "database_not_open", "the local database is not open"},
      {&db::errNotFound, errcode::kNotFound, "no such record (a fresh terminal has no configuration)"},
  };
  return table;
}

}  // namespace

const std::vector<ErrorCodeInfo>& ErrorCodes() {
  static const std::vector<ErrorCodeInfo> all = [] {
    std::vector<ErrorCodeInfo> out = {
        {errcode::kUnknownOperation, "the program has no such operation"},
        {errcode::kBadArguments, "the arguments do not fit the operation"},
        {errcode::kUnauthorized, "the caller is not this terminal's page"},
        {errcode::kBusy, "the program is busy; the call may be tried again"},
        {errcode::kInternal, "a fault in the program"},
        {errcode::kFailed, "the operation failed; its message says why"},
    };
    // The check runs against the growing list, so a code shared by two sentinels, or by a sentinel
    // and a fixed entry, appears once, with the first description seen.
    for (const auto& s : sentinels()) {
      bool seen = false;
      for (const auto& o : out) seen = seen || o.code == s.code;
      if (!seen) out.push_back({s.code, s.about});
    }
    return out;
  }();
  return all;
}

// Linear scan in table order: an error whose chain holds both errCloudOffline and db::errNotFound
// yields "cloud_offline", because that row comes first.
std::string_view ErrorCodeOf(const Error& error) {
  for (const auto& s : sentinels())
    if (error.Is(*s.error)) return s.code;
  return errcode::kFailed;
}

}  // namespace zentrel
