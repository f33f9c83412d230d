// The day close (what the tills took on one trading day of one branch), the paged sales
// history with its filters, and the units-sold metric.
//
// A trading day is the local calendar day, except for a branch that trades past midnight
// (closing time earlier in the day than its opening time): its day runs from the opening
// time to the shift cut-off of the next morning, so one night's takings stay together.
//
// Every figure is read from the local records on demand; nothing is stored. A failed query
// is returned as an error, never shown as zeros. Windows are start inclusive and end
// exclusive; times compare as the UTC text the rows hold (db/value.h), so the branch,
// created-at indexes serve every window.
//
// Thread-safety: free functions on the connection they are given.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/timeutil.h"
#include "db/sqlite.h"
#include "models/sales.h"
#include "models/staff.h"
#include "services/shift_service.h"

namespace zentrel::services {

// ---- Day and trading-day bounds

// Local midnight of a "YYYY-MM-DD" day and the next local midnight; any other text gives
// "%q is not a valid date (expected YYYY-MM-DD)".
Result<std::pair<Time, Time>> dayBounds(std::string_view day);
// Hours 0-23 and minutes 0-59 of "HH:MM" as minutes into the day; none otherwise.
std::optional<int> minutesIntoDay(std::string_view text);
// That time of day on the day's calendar date, in local time.
std::optional<Time> clockTimeOn(std::string_view day, std::string_view text);
// Both hours are valid times of day and the closing time is earlier than the opening.
bool branchTradesPastMidnight(const models::Branch& branch);
// The trading day of a branch (none: all branches, the calendar day).
Result<std::pair<Time, Time>> tradingDayBounds(std::string_view day, const models::Branch* branch);

// ---- Day close

struct DayCloseShift {
  uint64_t ID = 0;
  std::string Cashier;
  std::string TerminalID;
  std::string OpenedAt;
  std::string ClosedAt;
  std::string Status;
  double OpeningFloat = 0;
  double ExpectedCash = 0;
  double ActualCash = 0;
  double ShortageOverage = 0;
  double TotalSales = 0;
  bool IsAutoClosed = false;
  bool NeedsCashCount = false;
};

struct DayCloseStaff {
  uint64_t UserID = 0;
  std::string Name;
  std::string ClockIn;
  std::string ClockOut;
  std::string Duration;
  bool StillOn = false;
  bool ClockedIn = false;
  bool RanATill = false;
  double TillTaking = 0;
};

struct DayClose {
  std::string Date;
  double Gross = 0, Refunds = 0, Net = 0, Discount = 0, VAT = 0;
  double Cash = 0, Card = 0, Transfer = 0, Other = 0;
  int64_t SaleCount = 0, ReturnCount = 0, VoidCount = 0;
  double VoidedValue = 0;
  double OtherChannelsNet = 0;
  int64_t OtherChannelsCount = 0;
  std::vector<DayCloseShift> Shifts;
  std::vector<DayCloseStaff> Staff;
  int64_t StaffMissingClockIn = 0;
  int64_t OpenShifts = 0;
  int64_t NeedsCount = 0;
  double CashVariance = 0;
  double YesterdayNet = 0;
  double LastWeekNet = 0;
  bool IsToday = false;
};
void to_json(nlohmann::json& j, const DayCloseShift& v);
void to_json(nlohmann::json& j, const DayCloseStaff& v);
void to_json(nlohmann::json& j, const DayClose& v);

// The till takings of a window: till sales of the branch (0: all) and the returns made in
// it, through the shift tally.
Result<TillTally> tillTakings(db::Connection& conn, uint64_t branch, const Time& start,
                              const Time& end);
// Who clocked in or ran a till in the window, and how many ran a till without clocking in.
Result<std::pair<std::vector<DayCloseStaff>, int64_t>> dayCloseStaff(
    db::Connection& conn, uint64_t branch, const Time& start, const Time& end,
    const std::vector<models::Shift>& shifts);
// The day close of a branch (0: all branches) for a "YYYY-MM-DD" day; `now` decides IsToday.
Result<DayClose> GetDayClose(db::Connection& conn, uint64_t branch, const std::string& day,
                             const Time& now);

// ---- Sales history

struct SalesHistoryFilter {
  std::string OrderID;
  int64_t CustomerID = 0;
  int64_t SalesRepID = 0;
  int64_t BranchID = 0;
  std::string TerminalID;
  std::string StartDate;
  std::string EndDate;
  int Limit = 0;
  int Offset = 0;
};

// One sale with its lines and its returns (each with returned and replacement lines).
// JSON: "sale", "items", "returns".
struct SaleHistoryEntry {
  models::Sale Sale;
  std::vector<models::SaleItem> Items;
  std::vector<models::SaleReturn> Returns;
};
void to_json(nlohmann::json& j, const SaleHistoryEntry& v);

// JSON: "total_count", "sales".
struct PaginatedSalesHistory {
  int64_t TotalCount = 0;
  std::vector<SaleHistoryEntry> Sales;
};
void to_json(nlohmann::json& j, const PaginatedSalesHistory& v);

// A LIKE pattern matching `text` anywhere, with "%", "_" and "\" taken literally (ESCAPE '\').
std::string containsPattern(std::string_view text);

// One page of the sales matching the filter, newest first (20 a page when the limit is below
// 1), with the number of all matching sales.
Result<PaginatedSalesHistory> GetFilteredSales(db::Connection& conn, const SalesHistoryFilter& f);

// Units sold: every sale line (of the terminal's branch when it has one) for a user with
// "analytics:read", else the lines of that user's own sales. 0 when a query fails.
int64_t GetSalesMetrics(db::Connection& conn, uint64_t userID);

// ---- One user's own sales

// What one person sold: each item with the units sold and what they came to.
struct MySoldItem {
  std::string ProductName;
  std::string VariantName;
  double Quantity = 0;
  double Total = 0;
};

struct MySalesSummary {
  int64_t SaleCount = 0;
  double ItemsSold = 0;
  double Total = 0;
  // The items, most units first; at most kMySoldItemsShown of them.
  std::vector<MySoldItem> Items;
};

inline constexpr int kMySoldItemsShown = 50;

void to_json(nlohmann::json& j, const MySoldItem& v);
void to_json(nlohmann::json& j, const MySalesSummary& v);

// The sales rung up by `userID` on this terminal's database, voided ones left out: how many,
// the units on their lines and their total, and the items sold.
Result<MySalesSummary> GetMySalesSummary(db::Connection& conn, uint64_t userID);

// Creates the indexes the day close, the sales history and the shift look-ups use, on a
// database made before they existed.
Status EnsureReportIndexes(db::Connection& conn);

}  // namespace zentrel::services
