// Shifts, the till tally, branch operating hours with the automatic close, and time cards.
//
// A shift opens with a float and closes against counted cash; the drawer's expected cash is
// the float plus the cash the tally finds for the shift's window. Shifts left open past the
// branch's cut-off (closing time plus grace) are closed by the auto-close daemon with
// NeedsCashReconciliation set, and a manager counts the cash afterwards.
//
// Closing is decided inside one write transaction (BEGIN IMMEDIATE): the shift is read, its
// state checked, its totals worked out and saved before the lock is let go. A cashier's close
// and the daemon's close of the same shift are therefore serialised, and the second finds
// the shift closed: the daemon skips it, a cashier is told it is already closed. A till
// difference is handed to the TillPoster only by the call that closed (or reconciled) the
// shift, after its commit; a failed posting is logged and never fails the close.
//
// Time: every rule takes "now" from the service's clock, so tests move time by hand.
//
// Thread-safety: every method may be called from any thread; the hooks are set before use
// and guarded by mu_; the clock is fixed at construction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "core/timeutil.h"
#include "db/database.h"
#include "models/sales.h"
#include "models/staff.h"
#include "services/tender.h"

namespace zentrel::services {

// ---- The till tally

// Takings by tender of a set of sales and returns. JSON keys: "gross", "refunds", "net",
// "cash", "card", "transfer", "other", "sales_count", "refund_count".
struct TillTally {
  double Gross = 0;
  double Refunds = 0;
  double Net = 0;
  double Cash = 0;
  double Card = 0;
  double Transfer = 0;
  double Other = 0;
  int64_t SalesCount = 0;
  int64_t RefundCount = 0;
};
void to_json(nlohmann::json& j, const TillTally& t);

// The bucket of a tender word, as the tender module reads it (tender.h): cash; card and pos;
// transfer, bank and online; anything else, credit words included, other.
TenderBucket bucketFor(std::string_view tender);

// An amount split over the four buckets.
struct TenderSplit {
  double Cash = 0;
  double Card = 0;
  double Transfer = 0;
  double Other = 0;
};
// An amount settled as a stored payment of that amount (PaymentOf): a split over its
// tenders, with what they do not cover (or all of it, when the breakdown is unreadable) in
// other; a credit sale's part payment in its tender and the rest in other.
TenderSplit splitTender(const std::string& method, const std::string& breakdown, double amount);
// The tender of a credit sale's part payment: the breakdown's "tender", or "cash".
std::string partPaymentTender(const std::string& breakdown);
// Whether a sale took money from the customer (MoneyTakenBy is not 0).
bool saleLeftMoneyInTheDrawer(const models::Sale& sale);
// A return made by an exchange: it has replacement lines (or the exchange's reason suffix).
bool isExchangeReturn(const models::SaleReturn& ret);
// The money a return handed back: its CashRefunded when above 0; 0 for an exchange (its
// money moves through the "EXC-" sale); otherwise, for rows stored without it, its
// TotalRefund when its sale is unknown (null), else as much of it as the sale took in money.
// Callers load ReplacementItems.
double cashActuallyRefunded(const models::SaleReturn& ret, const models::Sale* sale);

// The tally of sales and returns; `returnSales` holds the sales the returns were made on
// (by ID), as far as they are known.
TillTally tallyShift(const std::vector<models::Sale>& sales,
                     const std::vector<models::SaleReturn>& returns,
                     const std::map<std::string, models::Sale>& returnSales);

// The sales with these IDs (missing ones are left out), in chunks of bound parameters.
Result<std::map<std::string, models::Sale>> loadSalesByID(db::Connection& conn,
                                                          const std::vector<std::string>& ids);

// ---- Cut-off and window

// When a shift opened at `openedAt` is closed automatically: the branch's closing time (or
// "22:00") on the opening's local day, or the next day when that is not after the opening,
// plus the grace minutes (30 when not above 0). None without a branch, when the branch has
// neither auto-close nor a closing time, or when the closing time is not "H:M" in whole
// numbers.
std::optional<Time> shiftAutoCloseCutoff(const Time& openedAt, const models::Branch* branch);
// Where the tally window of a shift ends when looked at `at`: the earlier of `at` and the
// cut-off (or the next local midnight after the opening when there is none); never before
// the opening.
Time shiftWindowEnd(const Time& at, const models::Shift& shift, const models::Branch* branch);
// The tally of a shift seen at `at`: till sales of every user in the window (this terminal's
// or the shift's), and the returns the shift's user took in it. `thisTerminal` stands in
// when the shift has no terminal.
Result<TillTally> tallyShiftAt(db::Connection& conn, const Time& at, const models::Shift& shift,
                               const std::string& thisTerminal);

// "<h>h <m>m" for the time between two instants; at least "0h 1m".
std::string formatWorkedDuration(const Time& start, const Time& end);

// ---- Errors

extern const Error errShiftNotFound;       // "shift not found"
extern const Error errShiftAlreadyClosed;  // "this shift is already closed"
extern const Error errNoCashCountNeeded;   // "this shift is not waiting for a cash count"
extern const Error errNoActiveClockIn;     // "no active clock-in found"

// ---- The service

class ShiftService {
 public:
  // Books a till difference in the ledger at most once per shift; its error is logged.
  using TillPoster = std::function<Status(const Time& when, uint64_t shiftID,
                                          const std::string& userName, double difference)>;

  explicit ShiftService(std::shared_ptr<db::DbCell> cell, ClockPtr clock = SystemClock());

  void SetTillPoster(TillPoster poster);
  // Makes sure the database is reachable (the application's reopen); may be empty.
  void SetEnsureDB(std::function<void()> ensure);
  // The service's clock (reports use it for "today").
  Time Now() const;

  // The newest open shift of this terminal, or none (also on failure).
  std::optional<models::Shift> GetActiveShift();
  // Returns this terminal's open shift when there is one; otherwise clocks the user in
  // (failures ignored) and opens a shift with the float. "user not found".
  Result<models::Shift> OpenShift(uint64_t userID, double openingFloat);
  // Closes the named shift, or this terminal's open shift when `shiftID` is 0, against the
  // counted cash. "shift not found"; "this shift is already closed".
  Result<models::Shift> CloseShift(uint64_t shiftID, double countedCash, const std::string& notes);
  // Closes a shift without a count (expected cash taken as counted) and marks it for a
  // manager's count; a shift already closed is left alone. Never posts to the ledger.
  Status AutoCloseShift(uint64_t shiftID, const std::string& reason);
  // Records a manager's count for a shift waiting for one and posts any difference.
  // "this shift is not waiting for a cash count".
  Status ReconcileAutoClosedShift(uint64_t shiftID, double countedCash, const std::string& note);
  // One pass of the auto-close daemon: closes this terminal's open shifts past their
  // cut-off (the start-up recovery, then the periodic check).
  void RecoverStaleShiftsOnStartup();
  void checkAndAutoCloseShifts();

  // The local part of a change of operating hours; the branch is created when missing.
  Result<models::Branch> UpdateBranchOperatingHours(uint64_t branchID, const std::string& opening,
                                                    const std::string& closing, bool autoClose,
                                                    int graceMinutes);

  // Time cards.
  std::optional<models::TimeCard> GetActiveTimeCard(uint64_t userID);
  Result<models::TimeCard> ClockIn(uint64_t userID);
  Result<models::TimeCard> ClockOut(uint64_t userID);
  Result<std::vector<models::TimeCard>> GetAttendanceLogs();

 private:
  db::DbPtr database() const;
  void ensureDB() const;
  void autoClosePass(bool startup);
  void postDifference(const Time& when, const models::Shift& shift, double difference) const;

  std::shared_ptr<db::DbCell> cell_;
  mutable std::mutex mu_;
  const ClockPtr clock_;
  TillPoster tillPoster_;           // GUARDED_BY(mu_)
  std::function<void()> ensureDB_;  // GUARDED_BY(mu_)
};

// Copies of one shift (one user, one opening time) or one time card (one user, one clock-in)
// that reached this terminal twice, as when its own row comes back from the cloud: all but
// one are deleted, keeping the closed shift (the card with a clock-out), then the newest.
Status HealShiftDuplicates(db::Connection& conn);
Status HealTimeCardDuplicates(db::Connection& conn);

}  // namespace zentrel::services
