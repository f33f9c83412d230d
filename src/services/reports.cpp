/*
 * Builds the till's reports: the day close for a branch and trading day, the paginated sales
 * history, a count of units sold, and one user's own sales summary, together with the JSON forms
 * of their results and the indexes they read through. Each report only reads, through the
 * db::Connection it is handed; EnsureReportIndexes is the one function that creates anything. The
 * day close first turns a day key into a window with tradingDayBounds. That window is the calendar
 * day, or the span from opening time to the auto-close cutoff for a branch that trades past
 * midnight. Within it, the day close sums the till takings, gathers discount, VAT, voids and other
 * channels in one SQL pass, lists the shifts opened in the window, and builds the staff list from
 * time cards and those shifts. tillTakings then runs again over the day before and the same
 * weekday a week earlier, for comparison.
 */
#include "services/reports.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/money.h"
#include "core/normalise.h"
#include "core/text.h"
#include "db/mapper.h"
#include "db/record_json.h"
#include "models/catalogue.h"
#include "models/config.h"
#include "services/staff_service.h"

namespace zentrel::services {

namespace {

using db::V;
using nlohmann::json;

// A sale counts as a till sale when its channel is NULL, empty or 'terminal'. Any other channel is
// reported under "other channels" in the day close.
constexpr const char* kTillChannel = "(channel IS NULL OR channel = '' OR channel = 'terminal')";
// A NULL status counts as not voided. The comparison is lower-cased, so 'Voided' and 'VOIDED' are
// excluded as well.
constexpr const char* kNotVoided =
    "lower(COALESCE(status, '')) NOT IN ('voided', 'cancelled', 'canceled')";
// The same, for the sales table named "s" in a join.
constexpr const char* kSaleNotVoided =
    "lower(COALESCE(s.status, '')) NOT IN ('voided', 'cancelled', 'canceled')";

// Trims the text and parses all of it as one int. It returns nullopt on empty text, trailing
// characters (for example "12a") or a value out of int range. A leading '-' is accepted by
// from_chars, so callers check the range themselves.
std::optional<int> digitsOnly(std::string_view s) {
  s = TrimmedView(s);
  if (s.empty()) return std::nullopt;
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The same local wall time `days` calendar days later (or earlier).
Time addDays(const Time& t, int days) {
  // Works on the local civil fields (year, month, day, time of day) and shifts only the day
  // number, rather than adding a fixed count of seconds.
  Time::Civil c = t.InLocal().Fields();
  return Time::Local(c.year, c.month, c.day + days, c.hour, c.minute, c.second, c.nanos);
}

std::string rfc3339(const Time& t) { return t.InLocal().JsonText(); }

// Reads a SQL number whether SQLite returned it as an integer or a real. NULL, text or any other
// kind gives 0.
double numberOf(const db::Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return 0;
}

// "?,?,?" for n values.
std::string marks(size_t n) {
  // For example, n = 3 gives "?,?,?", and n = 0 gives an empty string.
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// Loads the rows of T whose `column` is one of `keys`, at most 200 placeholders per query. For
// example, 450 keys make 3 queries of 200, 200 and 50. `order` holds only within each chunk, and
// no keys means no query and an empty result. Every name in `preload` is preloaded on each chunk's
// query.
template <typename T>
Result<std::vector<T>> inChunks(db::Connection& conn, const std::string& column,
                                const std::vector<std::string>& keys, const std::string& order,
                                const std::vector<std::string>& preload = {}) {
  std::vector<T> out;
  constexpr size_t kChunk = 200;
  for (size_t i = 0; i < keys.size(); i += kChunk) {
    const size_t n = std::min(kChunk, keys.size() - i);
    std::vector<db::Value> args;
    for (size_t k = 0; k < n; ++k) args.push_back(V(keys[i + k]));
    auto q = db::Query<T>(conn).Where(column + " IN (" + marks(n) + ")", args).Order(order);
    for (const auto& p : preload) q.Preload(p);
    ASSIGN_OR_RETURN(auto rows, q.All());
    for (auto& r : rows) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// ---- Bounds

Result<std::pair<Time, Time>> dayBounds(std::string_view day) {
  // NextLocalDay both validates the day key and supplies the exclusive end of the window. An
  // invalid key returns the error before any digits are read.
  std::optional<Time> end = NextLocalDay(day);
  if (!end) {
    return Errorf("%s is not a valid date (expected YYYY-MM-DD)", Quote(std::string(day)).c_str());
  }
  // Year, month and day are read at the fixed offsets of the YYYY-MM-DD form (characters 0-3, 5-6
  // and 8-9) that NextLocalDay accepted above.
  const int y = *digitsOnly(day.substr(0, 4));
  const int m = *digitsOnly(day.substr(5, 2));
  const int d = *digitsOnly(day.substr(8, 2));
  return std::make_pair(Time::Local(y, m, d), *end);
}

// Accepts "H:MM" or "HH:MM" with exactly one colon, hours 0-23 and minutes 0-59, and returns the
// minutes since midnight. For example, "21:30" gives 1290. "24:00", "12:30:00" and "-1:00" all
// give nullopt.
std::optional<int> minutesIntoDay(std::string_view text) {
  text = TrimmedView(text);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
    return std::nullopt;
  std::optional<int> h = digitsOnly(text.substr(0, colon));
  std::optional<int> m = digitsOnly(text.substr(colon + 1));
  if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return std::nullopt;
  return *h * 60 + *m;
}

std::optional<Time> clockTimeOn(std::string_view day, std::string_view text) {
  std::optional<int> minutes = minutesIntoDay(text);
  // The day goes through dayBounds so that the same date validation applies. Its start is then
  // rebuilt with the clock time.
  auto bounds = dayBounds(day);
  if (!minutes || !bounds.ok()) return std::nullopt;
  Time::Civil c = bounds->first.InLocal().Fields();
  // Splits the minutes back into hour and minute. For example, 1290 becomes 21 and 30.
  return Time::Local(c.year, c.month, c.day, *minutes / 60, *minutes % 60);
}

bool branchTradesPastMidnight(const models::Branch& branch) {
  // Both times must parse. An unparsable opening or closing time means the branch is treated as
  // trading within the calendar day.
  std::optional<int> open = minutesIntoDay(branch.OpeningTime);
  std::optional<int> close = minutesIntoDay(branch.ClosingTime);
  // A branch trades past midnight when it closes earlier in the day than it opens. For example,
  // opening "18:00" (1080) and closing "02:00" (120) gives true. Equal times give false.
  return open && close && *close < *open;
}

// An invalid day key fails even when a branch is given. Every other problem falls back to the
// plain calendar day. This covers: no branch, a branch closing the same day, an unreadable opening
// time, or no cutoff from shiftAutoCloseCutoff.
Result<std::pair<Time, Time>> tradingDayBounds(std::string_view day, const models::Branch* branch) {
  ASSIGN_OR_RETURN(auto bounds, dayBounds(day));
  if (branch == nullptr || !branchTradesPastMidnight(*branch)) return bounds;
  std::optional<Time> start = clockTimeOn(day, branch->OpeningTime);
  if (!start) return bounds;
  std::optional<Time> end = shiftAutoCloseCutoff(*start, branch);
  if (!end) return bounds;
  // For a past-midnight branch, the window runs from the opening time on `day` up to the cutoff
  // that shiftAutoCloseCutoff gives for that start.
  return std::make_pair(*start, *end);
}

// ---- Day close

void to_json(json& j, const DayCloseShift& v) {
  j = json{{"id", v.ID},
           {"cashier", v.Cashier},
           {"terminal_id", v.TerminalID},
           {"opened_at", v.OpenedAt},
           {"closed_at", v.ClosedAt},
           {"status", v.Status},
           {"opening_float", v.OpeningFloat},
           {"expected_cash", v.ExpectedCash},
           {"actual_cash", v.ActualCash},
           {"shortage_overage", v.ShortageOverage},
           {"total_sales", v.TotalSales},
           {"is_auto_closed", v.IsAutoClosed},
           {"needs_cash_count", v.NeedsCashCount}};
}

void to_json(json& j, const DayCloseStaff& v) {
  j = json{{"user_id", v.UserID},       {"name", v.Name},           {"clock_in", v.ClockIn},
           {"clock_out", v.ClockOut},   {"duration", v.Duration},   {"still_on", v.StillOn},
           {"clocked_in", v.ClockedIn}, {"ran_a_till", v.RanATill}, {"till_taking", v.TillTaking}};
}

// Shifts and Staff are serialised through the DayCloseShift and DayCloseStaff to_json overloads
// above.
void to_json(json& j, const DayClose& v) {
  j = json::object();
  j["date"] = v.Date;
  j["gross"] = v.Gross;
  j["refunds"] = v.Refunds;
  j["net"] = v.Net;
  j["discount"] = v.Discount;
  j["vat"] = v.VAT;
  j["cash"] = v.Cash;
  j["card"] = v.Card;
  j["transfer"] = v.Transfer;
  j["other"] = v.Other;
  j["sale_count"] = v.SaleCount;
  j["return_count"] = v.ReturnCount;
  j["void_count"] = v.VoidCount;
  j["voided_value"] = v.VoidedValue;
  j["other_channels_net"] = v.OtherChannelsNet;
  j["other_channels_count"] = v.OtherChannelsCount;
  j["shifts"] = v.Shifts;
  j["staff"] = v.Staff;
  j["staff_missing_clock_in"] = v.StaffMissingClockIn;
  j["open_shifts"] = v.OpenShifts;
  j["needs_count"] = v.NeedsCount;
  j["cash_variance"] = v.CashVariance;
  j["yesterday_net"] = v.YesterdayNet;
  j["last_week_net"] = v.LastWeekNet;
  j["is_today"] = v.IsToday;
}

// Branch 0 takes every branch. Sales are limited to till channels and to statuses that are not
// voided. Returns are taken by their own created_at in the window, with their replacement items
// preloaded.
Result<TillTally> tillTakings(db::Connection& conn, uint64_t branch, const Time& start,
                              const Time& end) {
  auto sales = db::Query<models::Sale>(conn)
                   .Where("created_at >= ? AND created_at < ?", {V(start), V(end)})
                   .Where(kTillChannel)
                   .Where(kNotVoided);
  auto returns = db::Query<models::SaleReturn>(conn)
                     .Where("created_at >= ? AND created_at < ?", {V(start), V(end)})
                     .Preload("ReplacementItems");
  if (branch > 0) {
    sales.Where("branch_id = ?", {V(branch)});
    // A return stored without a branch belongs to its sale's branch.
    returns.Where(
        "(branch_id = ? OR ((branch_id IS NULL OR branch_id = 0) AND sale_id IN "
        "(SELECT id FROM sales WHERE branch_id = ?)))",
        {V(branch), V(branch)});
  }
  ASSIGN_OR_RETURN(auto saleRows, sales.All());
  ASSIGN_OR_RETURN(auto returnRows, returns.All());
  // A return in the window may be against a sale from an earlier day. Its sale is therefore loaded
  // by ID here instead of being looked up among saleRows. The same sale ID appears once per
  // return.
  std::vector<std::string> ids;
  for (const auto& r : returnRows) ids.push_back(r.SaleID);
  ASSIGN_OR_RETURN(auto returnSales, loadSalesByID(conn, ids));
  return tallyShift(saleRows, returnRows, returnSales);
}

Result<std::pair<std::vector<DayCloseStaff>, int64_t>> dayCloseStaff(
    db::Connection& conn, uint64_t branch, const Time& start, const Time& end,
    const std::vector<models::Shift>& shifts) {
  // Only cards clocked in inside the window count. Ordering by clock_in ascending means that when
  // a user has several cards, the last card's times are the ones kept.
  auto q = db::Query<models::TimeCard>(conn)
               .Where("clock_in >= ? AND clock_in < ?", {V(start), V(end)})
               .Order("clock_in ASC, id ASC");
  if (branch > 0) q.Where("branch_id = ?", {V(branch)});
  ASSIGN_OR_RETURN(auto cards, q.All());

  std::vector<DayCloseStaff> staff;
  std::map<uint64_t, size_t> index;
  // Returns the one entry per user, creating it in first-seen order: users from cards come before
  // users who only ran a till. A name left empty by an earlier record is filled from a later one.
  // The reference is only good until the next call, because push_back may move the contents of
  // `staff`; each loop uses it before calling again.
  auto entryFor = [&](uint64_t user, const std::string& name) -> DayCloseStaff& {
    auto [it, added] = index.emplace(user, staff.size());
    if (added) {
      DayCloseStaff s;
      s.UserID = user;
      s.Name = name;
      staff.push_back(std::move(s));
    }
    DayCloseStaff& s = staff[it->second];
    if (s.Name.empty()) s.Name = name;
    return s;
  };
  for (const auto& card : cards) {
    DayCloseStaff& s = entryFor(card.UserID, card.UserName);
    s.ClockedIn = true;
    s.ClockIn = rfc3339(card.ClockIn);
    s.Duration = card.Duration;
    if (card.ClockOut) {
      s.ClockOut = rfc3339(*card.ClockOut);
    } else {
      s.StillOn = true;
    }
  }
  for (const auto& shift : shifts) {
    DayCloseStaff& s = entryFor(shift.UserID, shift.UserName);
    s.RanATill = true;
    // Rounds after each shift's total is added, so a user with two shifts gets the rounded sum of
    // both.
    s.TillTaking = RoundKobo(s.TillTaking + shift.TotalSales);
  }
  int64_t missing = 0;
  // Counts the staff who ran a till in the window but have no card clocked in within it.
  for (const auto& s : staff) missing += (s.RanATill && !s.ClockedIn) ? 1 : 0;
  return std::make_pair(std::move(staff), missing);
}

Result<DayClose> GetDayClose(db::Connection& conn, uint64_t branch, const std::string& day,
                             const Time& now) {
  std::optional<models::Branch> branchRow;
  // A branch ID that is not found is not an error: the window falls back to the calendar day. Any
  // other lookup failure is returned.
  if (branch >= 1) {
    auto found = db::FindByID<models::Branch>(conn, branch);
    if (found.ok()) {
      branchRow = std::move(found).value();
    } else if (!db::IsNotFound(found.error())) {
      return found.error();
    }
  }
  ASSIGN_OR_RETURN(auto bounds, tradingDayBounds(day, branchRow ? &*branchRow : nullptr));
  const auto [start, end] = bounds;

  DayClose out;
  out.Date = day;
  ASSIGN_OR_RETURN(TillTally takings, tillTakings(conn, branch, start, end));
  out.Gross = takings.Gross;
  out.Refunds = takings.Refunds;
  out.Net = takings.Net;
  out.Cash = takings.Cash;
  out.Card = takings.Card;
  out.Transfer = takings.Transfer;
  out.Other = takings.Other;
  out.SaleCount = takings.SalesCount;
  out.ReturnCount = takings.RefundCount;

  // Discount, VAT, voids and other channels in one pass over the window's sales. An
  // exchange's sale records the returned goods' credit where a discount would stand; it is
  // no discount, so it is left out.
  std::string sql = std::string(
                        "SELECT"
                        " COALESCE(SUM(CASE WHEN till AND NOT voided AND NOT exchange"
                        " THEN discount END), 0),"
                        " COALESCE(SUM(CASE WHEN till AND NOT voided THEN vat END), 0),"
                        " COALESCE(SUM(CASE WHEN voided THEN 1 ELSE 0 END), 0),"
                        " COALESCE(SUM(CASE WHEN voided THEN total_amount END), 0),"
                        " COALESCE(SUM(CASE WHEN NOT till AND NOT voided THEN 1 ELSE 0 END), 0),"
                        " COALESCE(SUM(CASE WHEN NOT till AND NOT voided THEN total_amount END), 0)"
                        " FROM (SELECT discount, vat, total_amount,"
                        " substr(id, 1, 4) = 'EXC-' AS exchange, ") +
                    kTillChannel + " AS till, NOT " + kNotVoided +
                    " AS voided FROM sales WHERE created_at >= ? AND created_at < ?" +
                    (branch > 0 ? " AND branch_id = ?" : "") + ")";
  // The argument order matches the placeholders in the SQL: start, end, then the branch only when
  // the branch clause was added.
  std::vector<db::Value> args = {V(start), V(end)};
  if (branch > 0) args.push_back(V(branch));
  {
    ASSIGN_OR_RETURN(db::Statement st, conn.Prepare(sql));
    RETURN_IF_ERROR(st.BindAll(args));
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (row) {
      out.Discount = RoundKobo(st.Real(0));
      out.VAT = RoundKobo(st.Real(1));
      out.VoidCount = st.Int(2);
      out.VoidedValue = RoundKobo(st.Real(3));
      out.OtherChannelsCount = st.Int(4);
      out.OtherChannelsNet = RoundKobo(st.Real(5));
    }
  }

  // Shifts are chosen by when they opened. A shift opened before the window and closed inside it
  // is not listed.
  auto sq = db::Query<models::Shift>(conn)
                .Where("opened_at >= ? AND opened_at < ?", {V(start), V(end)})
                .Order("opened_at ASC, id ASC");
  if (branch > 0) sq.Where("branch_id = ?", {V(branch)});
  ASSIGN_OR_RETURN(auto shifts, sq.All());
  for (const auto& s : shifts) {
    DayCloseShift d;
    d.ID = s.ID;
    d.Cashier = s.UserName;
    d.TerminalID = s.TerminalID;
    d.OpenedAt = rfc3339(s.OpenedAt);
    d.ClosedAt = s.ClosedAt ? rfc3339(*s.ClosedAt) : "";
    d.Status = s.Status;
    d.OpeningFloat = s.OpeningFloat;
    d.ExpectedCash = s.ExpectedCash;
    d.ActualCash = s.ActualCash;
    d.ShortageOverage = s.ShortageOverage;
    d.TotalSales = s.TotalSales;
    d.IsAutoClosed = s.IsAutoClosed;
    d.NeedsCashCount = s.NeedsCashReconciliation;
    out.Shifts.push_back(std::move(d));
    if (s.Status == "open") out.OpenShifts++;
    // A shift still awaiting a cash count adds to NeedsCount and not to the variance. Only closed,
    // counted shifts add their shortage or overage. The variance is rounded once, after the loop.
    if (s.NeedsCashReconciliation) {
      out.NeedsCount++;
    } else if (s.Status == "closed") {
      out.CashVariance += s.ShortageOverage;
    }
  }
  out.CashVariance = RoundKobo(out.CashVariance);

  ASSIGN_OR_RETURN(auto staff, dayCloseStaff(conn, branch, start, end, shifts));
  out.Staff = std::move(staff.first);
  out.StaffMissingClockIn = staff.second;

  // The comparisons reuse the window's start. For example, a branch whose day starts at 18:00 is
  // compared with 18:00 the day before up to 18:00 on the day, and with 18:00 seven days before up
  // to 18:00 six days before. Each comparison window is one calendar day long, whatever the
  // branch's cutoff.
  ASSIGN_OR_RETURN(TillTally yesterday, tillTakings(conn, branch, addDays(start, -1), start));
  out.YesterdayNet = yesterday.Net;
  ASSIGN_OR_RETURN(TillTally lastWeek,
                   tillTakings(conn, branch, addDays(start, -7), addDays(start, -6)));
  out.LastWeekNet = lastWeek.Net;

  // IsToday is true when the window starts at the start of the calendar day that contains `now`.
  auto today = dayBounds(DayKeyInLocal(now));
  out.IsToday = today.ok() && today->first == start;
  return out;
}

// ---- Sales history

void to_json(json& j, const SaleHistoryEntry& v) {
  j = json::object();
  j["sale"] = db::ToJson(v.Sale);
  json items = json::array();
  for (const auto& item : v.Items) items.push_back(db::ToJson(item));
  j["items"] = std::move(items);
  json returns = json::array();
  for (const auto& r : v.Returns) returns.push_back(db::ToJson(r));
  j["returns"] = std::move(returns);
}

void to_json(json& j, const PaginatedSalesHistory& v) {
  j = json{{"total_count", v.TotalCount}, {"sales", v.Sales}};
}

// Escapes '%', '_' and '\' with a backslash and wraps the text in '%', for a LIKE with ESCAPE '\'.
// For example, "A_1" becomes "%A\_1%", which matches a literal underscore.
std::string containsPattern(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

Result<PaginatedSalesHistory> GetFilteredSales(db::Connection& conn, const SalesHistoryFilter& f) {
  auto q = db::Query<models::Sale>(conn);
  if (!f.OrderID.empty()) q.Where("id LIKE ? ESCAPE '\\'", {V(containsPattern(f.OrderID))});
  if (f.CustomerID > 0) q.Where("customer_id = ?", {V(f.CustomerID)});
  if (f.SalesRepID > 0) q.Where("sales_rep_id = ?", {V(f.SalesRepID)});
  if (f.BranchID > 0) {
    // A branch filter still shows sales stored without a branch (NULL or 0).
    q.Where("(branch_id = ? OR branch_id IS NULL OR branch_id = 0)", {V(f.BranchID)});
  }
  if (!f.TerminalID.empty()) q.Where("terminal_id = ?", {V(f.TerminalID)});
  // An empty or invalid start date adds no lower bound.
  if (auto start = dayBounds(f.StartDate); start.ok()) {
    q.Where("created_at >= ?", {V(start->first)});
  }
  // The end is the start of the day after EndDate, so sales made on the end date itself are
  // included. An invalid end date adds no upper bound.
  if (std::optional<Time> end = NextLocalDay(f.EndDate)) q.Where("created_at < ?", {V(*end)});

  PaginatedSalesHistory out;
  // TotalCount counts every matching sale before Limit and Offset, so the page can show the full
  // count. A Limit below 1 becomes 20, and a negative Offset becomes 0.
  ASSIGN_OR_RETURN(out.TotalCount, q.Count());
  ASSIGN_OR_RETURN(auto sales, q.Order("created_at DESC")
                                   .Limit(f.Limit < 1 ? 20 : f.Limit)
                                   .Offset(std::max(f.Offset, 0))
                                   .All());
  if (sales.empty()) return out;

  std::vector<std::string> ids;
  for (const auto& s : sales) ids.push_back(s.ID);
  // The chunks split the sale IDs, so all the lines of one sale come from the same query and stay
  // in ID order.
  ASSIGN_OR_RETURN(auto items, inChunks<models::SaleItem>(conn, "sale_id", ids, "id ASC"));
  ASSIGN_OR_RETURN(auto returns,
                   inChunks<models::SaleReturn>(conn, "sale_id", ids, "created_at ASC, id ASC",
                                                {"Items", "ReplacementItems"}));
  // Lines stored without their names show the catalogue's, for display only.
  std::set<uint64_t> unnamed;
  for (const auto& item : items)
    if (item.ProductName.empty() && item.VariantID != 0) unnamed.insert(item.VariantID);
  if (!unnamed.empty()) {
    std::vector<db::Value> args;
    for (uint64_t v : unnamed) args.push_back(V(v));
    ASSIGN_OR_RETURN(auto variants, db::Query<models::ProductVariant>(conn)
                                        .Unscoped()
                                        .Where("id IN (" + marks(args.size()) + ")", args)
                                        .Preload("Product")
                                        .All());
    std::map<uint64_t, const models::ProductVariant*> byID;
    for (const auto& v : variants) byID[v.ID] = &v;
    for (auto& item : items) {
      if (!item.ProductName.empty()) continue;
      auto it = byID.find(item.VariantID);
      if (it == byID.end()) continue;
      const models::ProductVariant& v = *it->second;
      // The product's name is used when the product is loaded and named; otherwise the variant's
      // own name stands in. These names are changed on the loaded rows only, never stored.
      item.ProductName = v.Product && !v.Product->Name.empty() ? v.Product->Name : v.Name;
      item.VariantName = v.Name;
      item.SKU = v.SKU;
    }
  }
  // Sales keep their newest-first order. Every item and return belongs to one of the loaded sale
  // IDs, so each lookup in `at` finds its sale.
  std::map<std::string, size_t> at;
  for (auto& s : sales) {
    at[s.ID] = out.Sales.size();
    out.Sales.push_back({std::move(s), {}, {}});
  }
  for (auto& item : items) out.Sales[at[item.SaleID]].Items.push_back(std::move(item));
  for (auto& r : returns) out.Sales[at[r.SaleID]].Returns.push_back(std::move(r));
  return out;
}

// A user with "analytics:read" counts units across the tenant's configured branch, or across all
// sales when no branch is configured or the config cannot be read. Any other user counts only the
// sales they made. A failed query gives 0.
int64_t GetSalesMetrics(db::Connection& conn, uint64_t userID) {
  std::string sql =
      "SELECT COALESCE(SUM(si.quantity), 0) FROM sale_items si JOIN sales s ON s.id = si.sale_id";
  std::vector<db::Value> args;
  if (userHasPermission(conn, userID, "analytics:read")) {
    auto cfg = db::Query<models::TenantConfig>(conn).First();
    if (cfg.ok() && cfg->BranchID != 0) {
      sql += " WHERE s.branch_id = ?";
      args.push_back(V(cfg->BranchID));
    }
  } else {
    sql += " WHERE s.sales_rep_id = ?";
    args.push_back(V(userID));
  }
  auto units = conn.Scalar(sql, args);
  return units.ok() ? static_cast<int64_t>(numberOf(*units)) : 0;
}

// ---- One user's own sales

void to_json(json& j, const MySoldItem& v) {
  j = json{{"product_name", v.ProductName},
           {"variant_name", v.VariantName},
           {"quantity", v.Quantity},
           {"total", v.Total}};
}

void to_json(json& j, const MySalesSummary& v) {
  j = json{{"sale_count", v.SaleCount},
           {"items_sold", v.ItemsSold},
           {"total", v.Total},
           {"items", v.Items}};
}

// Covers all of the user's sales that are not voided, with no date window.
Result<MySalesSummary> GetMySalesSummary(db::Connection& conn, uint64_t userID) {
  MySalesSummary out;
  {
    const std::string sql =
        std::string("SELECT COUNT(*), COALESCE(SUM(total_amount), 0) FROM sales"
                    " WHERE sales_rep_id = ? AND ") +
        kNotVoided;
    ASSIGN_OR_RETURN(db::Statement st, conn.Prepare(sql));
    RETURN_IF_ERROR(st.BindAll({V(userID)}));
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (row) {
      out.SaleCount = st.Int(0);
      out.Total = RoundKobo(st.Real(1));
    }
  }
  // Lines are grouped by their stored product and variant names and ordered by units sold, highest
  // first. Ties are ordered by name.
  const std::string sql =
      std::string("SELECT si.product_name, si.variant_name, SUM(si.quantity),"
                  " SUM(si.quantity * si.price) FROM sale_items si JOIN sales s ON s.id = si.sale_id"
                  " WHERE s.sales_rep_id = ? AND ") +
      kSaleNotVoided +
      " GROUP BY si.product_name, si.variant_name ORDER BY SUM(si.quantity) DESC,"
      " si.product_name ASC, si.variant_name ASC";
  ASSIGN_OR_RETURN(db::Statement st, conn.Prepare(sql));
  RETURN_IF_ERROR(st.BindAll({V(userID)}));
  for (;;) {
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) break;
    MySoldItem item;
    item.ProductName = st.Text(0);
    item.VariantName = st.Text(1);
    item.Quantity = st.Real(2);
    item.Total = RoundKobo(st.Real(3));
    // ItemsSold adds up every group, including the groups beyond the first kMySoldItemsShown that
    // are not kept in Items.
    out.ItemsSold += item.Quantity;
    if (out.Items.size() < static_cast<size_t>(kMySoldItemsShown))
      out.Items.push_back(std::move(item));
  }
  return out;
}

// Indexes the day close, the history and the analytics need on a database of any age.
Status EnsureReportIndexes(db::Connection& conn) {
  static constexpr const char* kIndexes[] = {
      "CREATE INDEX IF NOT EXISTS idx_sales_branch_created ON sales (branch_id, created_at)",
      "CREATE INDEX IF NOT EXISTS idx_sales_created_at ON sales (created_at)",
      "CREATE INDEX IF NOT EXISTS idx_sale_returns_created_at ON sale_returns (created_at)",
      "CREATE INDEX IF NOT EXISTS idx_sale_returns_sale_id ON sale_returns (sale_id)",
      "CREATE INDEX IF NOT EXISTS idx_sale_exchange_items_return_id ON sale_exchange_items "
      "(return_id)",
      "CREATE INDEX IF NOT EXISTS idx_sale_return_items_return_id ON sale_return_items (return_id)",
      "CREATE INDEX IF NOT EXISTS idx_shifts_opened_at ON shifts (opened_at)",
      "CREATE INDEX IF NOT EXISTS idx_shifts_status ON shifts (status)",
      "CREATE INDEX IF NOT EXISTS idx_time_cards_user_open ON time_cards (user_id, clock_out)",
      "CREATE INDEX IF NOT EXISTS idx_time_cards_clock_in ON time_cards (clock_in)",
      // The analytics: a sale's lines without reading the lines' rows, the stock-count log
      // and the refund audit.
      "CREATE INDEX IF NOT EXISTS idx_sale_items_sale_lines ON sale_items (sale_id, variant_id,"
      " quantity, returned_quantity, price)",
      "CREATE INDEX IF NOT EXISTS idx_inventory_audits_created_at ON inventory_audits (created_at)",
      "CREATE INDEX IF NOT EXISTS idx_layaways_status_cancelled ON layaways (status, cancelled_at)",
  };
  // IF NOT EXISTS makes a repeated call harmless. The loop stops at the first failing statement,
  // and indexes created before it stay in place.
  for (const char* sql : kIndexes) RETURN_IF_ERROR(conn.Exec(sql));
  return Ok();
}

}  // namespace zentrel::services
