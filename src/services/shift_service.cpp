/*
 * Runs cash-till shifts and staff clock-ins on this terminal's local database: opening, closing,
 * auto-closing past a branch's cut-off, later cash counts, and the till tally that sets a shift's
 * totals and expected cash. Each change runs in one transaction on the cell's current database.
 * Inside it, tallyShiftAt reads the window's till sales and returns, and tallyShift nets them into
 * tender buckets. The till poster and the ensure-DB hook are shared state guarded by mu_; each is
 * copied under the lock and called after it is released. Shift and card look-ups keep to this
 * terminal's rows through the config row's TerminalID.
 */
#include "services/shift_service.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/money.h"
#include "core/normalise.h"
#include "core/text.h"
#include "db/mapper.h"
#include "logger/logger.h"
#include "models/config.h"
#include "models/ids.h"
#include "services/tender.h"

namespace zentrel::services {

// These errors are visible to callers so they can compare against them; errUserNotFound below
// stays inside this file's anonymous namespace.
const Error errShiftNotFound("shift not found");
const Error errShiftAlreadyClosed("this shift is already closed");
const Error errNoCashCountNeeded("this shift is not waiting for a cash count");
const Error errNoActiveClockIn("no active clock-in found");

namespace {

using db::V;

const Error errUserNotFound("user not found");

// Rows of this terminal: no terminal recorded, or this one. An empty `terminal` keeps only
// rows without one.
constexpr const char* kThisTerminal =
    "(terminal_id IS NULL OR terminal_id = '' OR terminal_id = ?)";

// A whole number with an optional sign, after trimming.
std::optional<int> wholeNumber(std::string_view s) {
  // Trimming comes first so " 7 " parses. The '+' is stripped because from_chars rejects it; a
  // lone "+" is then empty and gives none. For example "+08" gives 8.
  s = TrimmedView(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing text such as "7a", or a value outside int range, fails the whole parse instead of
  // keeping a prefix.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The sign is +1 for money a sale took in and -1 for money a return handed back.
void addTo(TillTally& t, const TenderSplit& s, double sign) {
  t.Cash += sign * s.Cash;
  t.Card += sign * s.Card;
  t.Transfer += sign * s.Transfer;
  t.Other += sign * s.Other;
}

// The switch has no default, so a bucket value outside the four cases adds nothing.
void addToBucket(TenderSplit& s, TenderBucket b, double amount) {
  switch (b) {
    case TenderBucket::kCash:
      s.Cash += amount;
      break;
    case TenderBucket::kCard:
      s.Card += amount;
      break;
    case TenderBucket::kTransfer:
      s.Transfer += amount;
      break;
    case TenderBucket::kOther:
      s.Other += amount;
      break;
  }
}

// Any failure to read the config row, a missing row included, gives none; callers then use empty
// tenant, branch and terminal IDs.
std::optional<models::TenantConfig> configRow(db::Connection& conn) {
  auto cfg = db::Query<models::TenantConfig>(conn).First();
  if (!cfg.ok()) return std::nullopt;
  return *cfg;
}

// With an empty ID, openShiftOf and openCardOf skip the terminal filter altogether. A query that
// applies kThisTerminal with it keeps only rows that have no terminal.
std::string thisTerminal(db::Connection& conn) {
  auto cfg = configRow(conn);
  return cfg ? cfg->TerminalID : std::string();
}

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Mon 22:30" in local time.
std::string weekdayClock(const Time& t) {
  // Example: day 0 (1970-01-01) gives (0 + 11) % 7 = 4, "Thu". Adding 11 keeps the index at zero
  // or above for days before 1970, where C++ % can yield down to -6.
  Time::Civil c = t.InLocal().Fields();
  int64_t days = DaysFromCivil(c.year, c.month, c.day);
  int64_t weekday = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday
  return Format("%s %02d:%02d", kWeekdays[weekday], c.hour, c.minute);
}

// "2026-12-14 09:05" in local time.
std::string localDateClock(const Time& t) {
  Time::Civil c = t.InLocal().Fields();
  return Format("%04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
}

// "22:30 Dec 14" in local time.
std::string clockMonthDay(const Time& t) {
  Time::Civil c = t.InLocal().Fields();
  // c.month runs 1 to 12, hence the -1 to index kMonths.
  return Format("%02d:%02d %s %02d", c.hour, c.minute, kMonths[c.month - 1], c.day);
}

// A missing branch (none) is kept apart from a failed read (an error). A shift whose branch row is
// gone can still be tallied, using the default window.
Result<std::optional<models::Branch>> loadBranch(db::Connection& conn, uint64_t id) {
  auto branch = db::FindByID<models::Branch>(conn, id);
  if (branch.ok()) return std::optional<models::Branch>(std::move(branch).value());
  if (db::IsNotFound(branch.error())) return std::optional<models::Branch>();
  return branch.error();
}

Result<models::Shift> openShiftOf(db::Connection& conn, const std::string& terminal) {
  // Newest first, so the latest open shift is used when more than one is open.
  auto q = db::Query<models::Shift>(conn).Where("status = 'open'").Order("id DESC");
  if (!terminal.empty()) q.Where(kThisTerminal, {V(terminal)});
  return q.First();
}

Result<models::TimeCard> openCardOf(db::Connection& conn, uint64_t userID,
                                    const std::string& terminal) {
  // The latest clock-in wins, and the higher id breaks a tie between cards with the same clock-in.
  auto q = db::Query<models::TimeCard>(conn)
               .Where("user_id = ? AND clock_out IS NULL", {V(userID)})
               .Order("clock_in DESC, id DESC");
  if (!terminal.empty()) q.Where(kThisTerminal, {V(terminal)});
  return q.First();
}

// The totals a close writes from a tally.
void setTotals(models::Shift& shift, const TillTally& tally) {
  // The tally's net, not its gross, becomes the shift's total sales; every figure is rounded to
  // kobo.
  shift.TotalSales = RoundKobo(tally.Net);
  shift.TotalCashSales = RoundKobo(tally.Cash);
  shift.TotalCardSales = RoundKobo(tally.Card);
  shift.TotalTransferSales = RoundKobo(tally.Transfer);
  shift.TotalRefunds = RoundKobo(tally.Refunds);
}

// CloseShift and AutoCloseShift both save exactly these columns.
const std::vector<std::string> kCloseColumns = {"total_sales",
                                                "total_cash_sales",
                                                "total_card_sales",
                                                "total_transfer_sales",
                                                "total_refunds",
                                                "expected_cash",
                                                "actual_cash",
                                                "shortage_overage",
                                                "status",
                                                "is_auto_closed",
                                                "auto_close_reason",
                                                "needs_cash_reconciliation",
                                                "notes",
                                                "closed_at",
                                                "synced_at",
                                                "sync_version"};

}  // namespace

// ---- Tally

void to_json(nlohmann::json& j, const TillTally& t) {
  j = nlohmann::json{{"gross", t.Gross},
                     {"refunds", t.Refunds},
                     {"net", t.Net},
                     {"cash", t.Cash},
                     {"card", t.Card},
                     {"transfer", t.Transfer},
                     {"other", t.Other},
                     {"sales_count", t.SalesCount},
                     {"refund_count", t.RefundCount}};
}

TenderBucket bucketFor(std::string_view tender) { return BucketOf(ClassifyTender(tender)); }

// One amount can land in several buckets when the method and breakdown describe a mixed payment.
TenderSplit splitTender(const std::string& method, const std::string& breakdown, double amount) {
  TenderSplit out;
  for (const auto& part : PaymentOf(method, breakdown, 0, amount).Settlement(amount))
    addToBucket(out, BucketOf(part.tender), part.amount);
  return out;
}

std::string partPaymentTender(const std::string& breakdown) {
  return TenderWord(PaymentOf("account", breakdown, 0, 0).paidTender);
}

// Any non-zero amount counts as money left in the drawer, a negative one included.
bool saleLeftMoneyInTheDrawer(const models::Sale& sale) { return MoneyTakenBy(sale) != 0; }

bool isExchangeReturn(const models::SaleReturn& ret) {
  // The suffix test also catches an exchange whose replacement lines were not loaded, e.g. the
  // reason "Wrong size (Item Exchange Swap)".
  constexpr std::string_view kSwap = " (Item Exchange Swap)";
  return !ret.ReplacementItems.empty() ||
         (ret.Reason.size() >= kSwap.size() &&
          ret.Reason.compare(ret.Reason.size() - kSwap.size(), kSwap.size(), kSwap) == 0);
}

double cashActuallyRefunded(const models::SaleReturn& ret, const models::Sale* sale) {
  // A recorded cash refund wins over every other rule, even on an exchange.
  if (ret.CashRefunded > 0) return ret.CashRefunded;
  // An exchange hands money back only through its "EXC-" sale.
  if (isExchangeReturn(ret)) return 0;
  // Returns stored without the money they handed back (older rows): the credit, as far as
  // the sale took money at all.
  if (sale == nullptr) return ret.TotalRefund;
  // Example: a sale that took 3,000 with a 5,000 credit hands back 3,000. A sale that took nothing
  // hands back 0, and a negative credit also gives 0.
  return std::clamp(MoneyTakenBy(*sale), 0.0, std::max(ret.TotalRefund, 0.0));
}

TillTally tallyShift(const std::vector<models::Sale>& sales,
                     const std::vector<models::SaleReturn>& returns,
                     const std::map<std::string, models::Sale>& returnSales) {
  TillTally t;
  for (const auto& sale : sales) {
    t.Gross += sale.TotalAmount;
    // Every sale passed in is counted; callers filter out voided and non-till sales before
    // calling.
    t.SalesCount++;
    // Money by its tender; what is owed, a completed layaway's prepaid total and money of an
    // unknown kind in other.
    for (const auto& part : PaymentOfSale(sale).Settlement(sale.TotalAmount)) {
      TenderSplit s;
      addToBucket(s, BucketOf(part.tender), part.amount);
      addTo(t, s, 1);
    }
  }
  for (const auto& ret : returns) {
    // RefundCount counts every return, including the exchanges skipped just below.
    t.RefundCount++;
    // An exchange's credit is already netted into its "EXC-" sale, which the sales above
    // count; taking it off again here would count the returned goods twice.
    if (ret.CashRefunded <= 0 && isExchangeReturn(ret)) continue;
    t.Refunds += ret.TotalRefund;
    auto it = returnSales.find(ret.SaleID);
    const models::Sale* sale = it == returnSales.end() ? nullptr : &it->second;
    const double handedBack = cashActuallyRefunded(ret, sale);
    // Money leaves through the tender it is handed back in; the rest of the credit only
    // reduces what the customer owes.
    const Payment paidBy = sale ? PaymentOfSale(*sale) : Payment{};
    for (const auto& part : RefundMoneyOut(ret.PaymentMethod, paidBy, handedBack)) {
      TenderSplit s;
      addToBucket(s, BucketOf(part.tender), part.amount);
      addTo(t, s, -1);
    }
    // Example: a 5,000 credit with 3,000 handed back in cash takes 2,000 off Other. The four
    // buckets together therefore still drop by the whole credit.
    t.Other -= ret.TotalRefund - handedBack;
  }
  // Net subtracts the whole credit, including the part that only reduced what the customer owed.
  t.Net = t.Gross - t.Refunds;
  // Rounding happens once, after all sums, so per-sale rounding errors do not pile up.
  for (double* f : {&t.Gross, &t.Refunds, &t.Net, &t.Cash, &t.Card, &t.Transfer, &t.Other})
    *f = RoundKobo(*f);
  return t;
}

Result<std::map<std::string, models::Sale>> loadSalesByID(db::Connection& conn,
                                                          const std::vector<std::string>& ids) {
  std::map<std::string, models::Sale> out;
  // IDs are looked up 200 at a time, so no single statement binds more than 200 parameters however
  // many returns there are.
  constexpr size_t kChunk = 200;
  for (size_t i = 0; i < ids.size(); i += kChunk) {
    const size_t n = std::min(kChunk, ids.size() - i);
    std::string marks;
    std::vector<db::Value> args;
    for (size_t k = 0; k < n; ++k) {
      marks += k == 0 ? "?" : ",?";
      args.push_back(V(ids[i + k]));
    }
    ASSIGN_OR_RETURN(auto rows,
                     db::Query<models::Sale>(conn).Where("id IN (" + marks + ")", args).All());
    // IDs with no matching sale are simply absent, so tallyShift sees a null sale for them. A
    // duplicate ID gives one entry, because emplace keeps the first.
    for (auto& s : rows) out.emplace(s.ID, std::move(s));
  }
  return out;
}

// ---- Cut-off and window

std::optional<Time> shiftAutoCloseCutoff(const Time& openedAt, const models::Branch* branch) {
  // With no branch there is no cut-off, and shiftWindowEnd falls back to the next local midnight.
  if (branch == nullptr) return std::nullopt;
  std::string_view closing = TrimmedView(branch->ClosingTime);
  // With auto-close off and no closing time there is no cut-off. A closing time set on its own
  // still gives one, even with auto-close off.
  if (!branch->AutoCloseEnabled && closing.empty()) return std::nullopt;
  // Auto-close on with no closing time assumes 22:00.
  if (closing.empty()) closing = "22:00";
  const size_t colon = closing.find(':');
  // Exactly one colon is required, so "22:00:00" and "2200" give no cut-off.
  if (colon == std::string_view::npos || closing.find(':', colon + 1) != std::string_view::npos)
    return std::nullopt;
  std::optional<int> hour = wholeNumber(closing.substr(0, colon));
  std::optional<int> minute = wholeNumber(closing.substr(colon + 1));
  if (!hour || !minute) return std::nullopt;
  // Out-of-range clock times roll over (25:00 is one in the morning of the next day).
  Time::Civil d = openedAt.InLocal().Fields();
  Time cutoff = Time::Local(d.year, d.month, d.day, *hour, *minute);
  // Examples: opened 23:10 with closing at 22:00, today's 22:00 is not after the opening, so the
  // next day's 22:00 is used, plus 30 minutes of grace gives 22:30. Opened 18:00 with closing at
  // 02:00 gives 02:00 the next morning.
  if (!(cutoff > openedAt)) cutoff = Time::Local(d.year, d.month, d.day + 1, *hour, *minute);
  // A grace of zero or less falls back to 30 minutes.
  const int grace = branch->AutoCloseGraceMinutes > 0 ? branch->AutoCloseGraceMinutes : 30;
  return cutoff.Add(std::chrono::minutes(grace));
}

Time shiftWindowEnd(const Time& at, const models::Shift& shift, const models::Branch* branch) {
  // A time before the opening gives the empty window [opened, opened), so nothing is tallied.
  if (at < shift.OpenedAt) return shift.OpenedAt;
  std::optional<Time> end = shiftAutoCloseCutoff(shift.OpenedAt, branch);
  if (!end) {
    Time::Civil d = shift.OpenedAt.InLocal().Fields();
    end = Time::Local(d.year, d.month, d.day + 1);
  }
  // Capped at `at`: closing before the cut-off tallies up to the moment of closing, and a late
  // close stops at the cut-off.
  return std::min(*end, at);
}

Result<TillTally> tallyShiftAt(db::Connection& conn, const Time& at, const models::Shift& shift,
                               const std::string& thisTerminalID) {
  ASSIGN_OR_RETURN(std::optional<models::Branch> branch, loadBranch(conn, shift.BranchID));
  const Time start = shift.OpenedAt;
  const Time end = shiftWindowEnd(at, shift, branch ? &*branch : nullptr);
  // A shift with no terminal ID recorded is tallied as this terminal's.
  const std::string terminal =
      TrimmedView(shift.TerminalID).empty() ? thisTerminalID : shift.TerminalID;

  // Voided and cancelled sales are left out whatever their letter case, and only till-channel
  // sales (no channel, or "terminal") count.
  auto sales = db::Query<models::Sale>(conn)
                   .Where("created_at >= ? AND created_at < ?", {V(start), V(end)})
                   .Where("lower(COALESCE(status, '')) NOT IN ('voided', 'cancelled', 'canceled')")
                   .Where("(channel IS NULL OR channel = '' OR channel = 'terminal')");
  // Every return taken at this terminal in the window counts, whoever took it: money a
  // manager hands back from the drawer during the cashier's shift left that drawer too.
  auto returns = db::Query<models::SaleReturn>(conn)
                     .Where("created_at >= ? AND created_at < ?", {V(start), V(end)})
                     .Preload("ReplacementItems");
  // With no terminal ID at all, the window's sales and returns of every terminal are counted.
  if (!terminal.empty()) {
    sales.Where(kThisTerminal, {V(terminal)});
    returns.Where(kThisTerminal, {V(terminal)});
  }
  ASSIGN_OR_RETURN(auto saleRows, sales.All());
  ASSIGN_OR_RETURN(auto returnRows, returns.All());
  std::vector<std::string> ids;
  // A return's sale may predate the window, so those sales are loaded by ID rather than taken from
  // saleRows.
  for (const auto& r : returnRows) ids.push_back(r.SaleID);
  ASSIGN_OR_RETURN(auto returnSales, loadSalesByID(conn, ids));
  return tallyShift(saleRows, returnRows, returnSales);
}

std::string formatWorkedDuration(const Time& start, const Time& end) {
  // Only whole seconds are counted. Example: 1.9 s to 3.1 s gives 3 − 1 = 2, and because .1 < .9
  // it becomes 1.
  int64_t seconds = end.UnixSeconds() - start.UnixSeconds();
  if (end.Nanos() < start.Nanos()) seconds -= 1;
  if (seconds < 0) seconds = 0;
  const int64_t hours = seconds / 3600;
  int64_t minutes = (seconds / 60) % 60;
  // Any span under a minute, zero or negative included, shows as "0h 1m". A span of 3725 seconds
  // shows as "1h 2m".
  if (hours == 0 && minutes == 0) minutes = 1;
  return Format("%lldh %lldm", static_cast<long long>(hours), static_cast<long long>(minutes));
}

// ---- Service

ShiftService::ShiftService(std::shared_ptr<db::DbCell> cell, ClockPtr clock)
    : cell_(std::move(cell)), clock_(std::move(clock)) {}

void ShiftService::SetTillPoster(TillPoster poster) {
  std::lock_guard lock(mu_);
  tillPoster_ = std::move(poster);
}

void ShiftService::SetEnsureDB(std::function<void()> ensure) {
  std::lock_guard lock(mu_);
  ensureDB_ = std::move(ensure);
}

Time ShiftService::Now() const { return clock_->Now(); }

db::DbPtr ShiftService::database() const { return cell_->Current(); }

// The hook is copied under mu_ and run after the lock is released, so a slow hook does not hold
// the mutex.
void ShiftService::ensureDB() const {
  std::function<void()> ensure;
  {
    std::lock_guard lock(mu_);
    ensure = ensureDB_;
  }
  if (ensure) ensure();
}

void ShiftService::postDifference(const Time& when, const models::Shift& shift,
                                  double difference) const {
  // Differences within kMoneyTolerance are not posted. A missing poster means nothing is posted
  // either.
  if (std::fabs(difference) <= kMoneyTolerance) return;
  TillPoster poster;
  {
    std::lock_guard lock(mu_);
    poster = tillPoster_;
  }
  if (!poster) return;
  // A posting failure is only logged; the shift change has already committed and stays.
  if (Status s = poster(when, shift.ID, shift.UserName, difference); !s.ok()) {
    logger::Error("accounting posting failed",
                  {logger::Str("what", "a till discrepancy"), logger::Err(s.error())});
  }
}

// Every failure (no database, no lease, no open shift, a read error) gives none.
std::optional<models::Shift> ShiftService::GetActiveShift() {
  db::DbPtr d = database();
  if (!d) return std::nullopt;
  auto lease = d->Acquire();
  if (!lease.ok()) return std::nullopt;
  auto shift = openShiftOf(**lease, thisTerminal(**lease));
  if (!shift.ok()) return std::nullopt;
  return *shift;
}

Result<models::Shift> ShiftService::OpenShift(uint64_t userID, double openingFloat) {
  db::DbPtr d = database();
  if (!d) return db::errDatabaseNotOpen;
  {
    // A shift already open here is returned as it is, without clocking anyone in, and the float
    // passed in is ignored.
    ASSIGN_OR_RETURN(auto lease, d->Acquire());
    auto open = openShiftOf(*lease, thisTerminal(*lease));
    if (open.ok()) return *open;
    if (!db::IsNotFound(open.error())) return open.error();
    auto user = db::FindByID<models::User>(*lease, userID);
    if (!user.ok()) return db::IsNotFound(user.error()) ? errUserNotFound : user.error();
  }
  (void)ClockIn(userID);

  models::Shift shift;
  Status s = d->InTx([&](db::Connection& conn) -> Status {
    // Another call may have opened one meanwhile: that one stands.
    const std::string terminal = thisTerminal(conn);
    auto open = openShiftOf(conn, terminal);
    if (open.ok()) {
      shift = *open;
      return Ok();
    }
    if (!db::IsNotFound(open.error())) return open.error();
    auto user = db::FindByID<models::User>(conn, userID);
    if (!user.ok()) return db::IsNotFound(user.error()) ? errUserNotFound : user.error();
    // Without a config row the new shift has no tenant, branch or terminal.
    if (auto cfg = configRow(conn)) {
      shift.TenantID = cfg->TenantID;
      shift.BranchID = cfg->BranchID;
      shift.TerminalID = cfg->TerminalID;
    }
    shift.UserID = userID;
    shift.UserName = user->Username;
    shift.OpeningFloat = RoundKobo(openingFloat);
    shift.OpenedAt = Now();
    shift.Status = "open";
    shift.CloudUID = models::NewUUID();
    return db::Create(conn, shift);
  });
  if (!s.ok()) return s.error();
  logger::Info("shift opened", {logger::Uint("shift_id", shift.ID), logger::Str("cashier", shift.UserName),
                                logger::Num("float", shift.OpeningFloat)});
  return shift;
}

Result<models::Shift> ShiftService::CloseShift(uint64_t shiftID, double countedCash,
                                               const std::string& notes) {
  db::DbPtr d = database();
  if (!d) return db::errDatabaseNotOpen;
  models::Shift shift;
  Status s = d->InTx([&](db::Connection& conn) -> Status {
    const std::string terminal = thisTerminal(conn);
    // A given ID must name an open shift. ID 0 means this terminal's newest open shift.
    if (shiftID != 0) {
      auto found = db::FindByID<models::Shift>(conn, shiftID);
      if (!found.ok()) return db::IsNotFound(found.error()) ? errShiftNotFound : found.error();
      shift = std::move(found).value();
      if (shift.Status != "open") return errShiftAlreadyClosed;
    } else {
      auto found = openShiftOf(conn, terminal);
      if (!found.ok()) return db::IsNotFound(found.error()) ? errShiftNotFound : found.error();
      shift = std::move(found).value();
    }
    const Time closedAt = Now();
    ASSIGN_OR_RETURN(TillTally tally, tallyShiftAt(conn, closedAt, shift, terminal));
    setTotals(shift, tally);
    // Example: a float of 10,000 plus tally cash of 40,000 (45,000 taken, 5,000 refunded) expects
    // 50,000. A count of 49,500 stores −500.
    shift.ExpectedCash = RoundKobo(shift.OpeningFloat + tally.Cash);
    shift.ActualCash = RoundKobo(countedCash);
    shift.ShortageOverage = RoundKobo(shift.ActualCash - shift.ExpectedCash);
    shift.Status = "closed";
    shift.Notes = notes;
    shift.ClosedAt = closedAt;
    // Clearing SyncedAt and bumping SyncVersion mark the row as changed since its last sync.
    shift.SyncedAt.reset();
    shift.SyncVersion++;
    return db::SaveColumns(conn, shift, kCloseColumns);
  });
  if (!s.ok()) return s.error();
  // Only the call that closed the shift gets here, so the difference is posted once.
  postDifference(*shift.ClosedAt, shift, shift.ShortageOverage);
  logger::Info("shift closed", {logger::Uint("shift_id", shift.ID), logger::Str("cashier", shift.UserName),
                                logger::Num("expected_cash", shift.ExpectedCash),
                                logger::Num("counted_cash", shift.ActualCash),
                                logger::Num("difference", shift.ShortageOverage)});
  return shift;
}

Status ShiftService::AutoCloseShift(uint64_t shiftID, const std::string& reason) {
  ensureDB();
  db::DbPtr d = database();
  if (!d) return db::errDatabaseNotOpen;
  models::Shift shift;
  bool closedNow = false;
  Status s = d->InTx([&](db::Connection& conn) -> Status {
    // A missing shift returns the look-up error as it is, not errShiftNotFound.
    ASSIGN_OR_RETURN(shift, db::FindByID<models::Shift>(conn, shiftID));
    // An already closed shift is left untouched and reports success. closedNow stays false, so
    // nothing is logged.
    if (shift.Status == "closed") return Ok();
    const Time closedAt = Now();
    ASSIGN_OR_RETURN(TillTally tally, tallyShiftAt(conn, closedAt, shift, thisTerminal(conn)));
    setTotals(shift, tally);
    shift.ExpectedCash = RoundKobo(shift.OpeningFloat + tally.Cash);
    // Actual cash is set equal to expected, so no difference is posted now. The real count comes
    // later through ReconcileAutoClosedShift.
    shift.ActualCash = shift.ExpectedCash;
    shift.ShortageOverage = 0;
    shift.Status = "closed";
    shift.IsAutoClosed = true;
    shift.AutoCloseReason = reason;
    shift.NeedsCashReconciliation = true;
    shift.Notes = Format("System Auto-Closed at %s (Reason: %s). Pending manager cash count.",
                         clockMonthDay(closedAt).c_str(), reason.c_str());
    shift.ClosedAt = closedAt;
    shift.SyncedAt.reset();
    shift.SyncVersion++;
    closedNow = true;
    return db::SaveColumns(conn, shift, kCloseColumns);
  });
  if (!s.ok()) return s.error();
  if (closedNow) {
    logger::Printf("[AutoClose Engine] Shift #%llu auto-closed successfully for %s.",
                   static_cast<unsigned long long>(shift.ID),
                   DayKeyInLocal(shift.OpenedAt).c_str());
  }
  return Ok();
}

Status ShiftService::ReconcileAutoClosedShift(uint64_t shiftID, double countedCash,
                                              const std::string& note) {
  ensureDB();
  db::DbPtr d = database();
  if (!d) return db::errDatabaseNotOpen;
  models::Shift shift;
  Status s = d->InTx([&](db::Connection& conn) -> Status {
    auto found = db::FindByID<models::Shift>(conn, shiftID);
    if (!found.ok()) return db::IsNotFound(found.error()) ? errShiftNotFound : found.error();
    shift = std::move(found).value();
    // Only a shift waiting for its count may be counted, and only once: a second count would
    // post the difference again.
    if (!shift.NeedsCashReconciliation) return errNoCashCountNeeded;
    shift.ActualCash = RoundKobo(countedCash);
    shift.ShortageOverage = RoundKobo(shift.ActualCash - shift.ExpectedCash);
    shift.NeedsCashReconciliation = false;
    if (!note.empty()) {
      // The manager's note is appended to the existing notes, not written over them.
      shift.Notes =
          Format("%s | Manager Reconciliation Note: %s", shift.Notes.c_str(), note.c_str());
    }
    shift.SyncedAt.reset();
    shift.SyncVersion++;
    return db::SaveColumns(conn, shift,
                           {"actual_cash", "shortage_overage", "needs_cash_reconciliation", "notes",
                            "synced_at", "sync_version"});
  });
  if (!s.ok()) return s.error();
  // The difference is posted after the commit, dated now rather than at the shift's close.
  postDifference(Now(), shift, shift.ShortageOverage);
  return Ok();
}

void ShiftService::autoClosePass(bool startup) {
  ensureDB();
  // The cell's Use is held for the whole pass, across the listing and every AutoCloseShift call.
  db::DbCell::Use use = cell_->Enter();
  db::DbPtr d = database();
  if (!d) return;
  struct Due {
    models::Shift shift;
    Time cutoff;
  };
  std::vector<Due> due;
  // One `at` serves every shift in this pass.
  const Time at = Now();
  {
    // The lease lives only in this block, so the list is read before any AutoCloseShift
    // transaction begins.
    auto lease = d->Acquire();
    if (!lease.ok()) return;
    // Only this terminal's shifts: those pulled from other terminals are theirs to close.
    auto open = db::Query<models::Shift>(**lease)
                    .Where("status = 'open'")
                    .Where(kThisTerminal, {V(thisTerminal(**lease))})
                    .Order("id ASC")
                    .All();
    if (!open.ok()) {
      logger::Warn("auto-close could not list the open shifts", {logger::Err(open.error())});
      return;
    }
    for (auto& shift : *open) {
      auto branch = db::FindByID<models::Branch>(**lease, shift.BranchID);
      // A shift whose branch cannot be read is skipped and stays open.
      if (!branch.ok()) continue;
      std::optional<Time> cutoff = shiftAutoCloseCutoff(shift.OpenedAt, &*branch);
      // A shift closes only when the cut-off is strictly past; at the exact cut-off it stays open.
      if (!cutoff || !(at > *cutoff)) continue;
      due.push_back({std::move(shift), *cutoff});
    }
  }
  for (const auto& [shift, cutoff] : due) {
    const auto id = static_cast<unsigned long long>(shift.ID);
    if (startup) {
      logger::Printf(
          "[AutoClose Daemon] Startup recovery auto-closing shift #%llu opened %s (past cutoff %s)",
          id, localDateClock(shift.OpenedAt).c_str(), weekdayClock(cutoff).c_str());
    } else {
      logger::Printf("[AutoClose Daemon] Closing shift #%llu for user %s at cutoff %s", id,
                     shift.UserName.c_str(), weekdayClock(cutoff).c_str());
    }
    // The reason records whether the close came from the startup pass or a periodic check.
    Status s = AutoCloseShift(shift.ID, startup ? "startup_stale_recovery" : "closing_hour_passed");
    // A failure is logged and the pass moves on to the next due shift.
    if (!s.ok()) {
      logger::Warn("could not auto-close a shift", {logger::Uint("shift_id", shift.ID),
                                                     logger::Err(s.error())});
    }
  }
}

void ShiftService::RecoverStaleShiftsOnStartup() { autoClosePass(true); }

void ShiftService::checkAndAutoCloseShifts() { autoClosePass(false); }

Result<models::Branch> ShiftService::UpdateBranchOperatingHours(uint64_t branchID,
                                                                const std::string& opening,
                                                                const std::string& closing,
                                                                bool autoClose, int graceMinutes) {
  ensureDB();
  db::DbPtr d = database();
  if (!d) return db::errDatabaseNotOpen;
  models::Branch branch;
  // This is an upsert: a missing branch is created with the given ID and the tenant from the
  // config row.
  Status s = d->InTx([&](db::Connection& conn) -> Status {
    auto found = db::FindByID<models::Branch>(conn, branchID);
    const bool exists = found.ok();
    if (!exists && !db::IsNotFound(found.error())) return found.error();
    if (exists) {
      branch = std::move(found).value();
    } else {
      branch.ID = branchID;
      if (auto cfg = configRow(conn)) branch.TenantID = cfg->TenantID;
    }
    branch.OpeningTime = opening;
    branch.ClosingTime = closing;
    branch.AutoCloseEnabled = autoClose;
    // The grace is stored as given; shiftAutoCloseCutoff treats zero or less as 30 minutes.
    branch.AutoCloseGraceMinutes = graceMinutes;
    return exists ? db::Save(conn, branch) : db::Create(conn, branch);
  });
  if (!s.ok()) return s.error();
  logger::Printf(
      "[Operating Hours] Updated Branch #%llu: Opening=%s, Closing=%s, AutoClose=%s (Grace=%dm)",
      static_cast<unsigned long long>(branchID), opening.c_str(), closing.c_str(),
      autoClose ? "true" : "false", graceMinutes);
  return branch;
}

// ---- Time cards

std::optional<models::TimeCard> ShiftService::GetActiveTimeCard(uint64_t userID) {
  db::DbPtr d = database();
  if (!d) return std::nullopt;
  auto lease = d->Acquire();
  if (!lease.ok()) return std::nullopt;
  auto card = openCardOf(**lease, userID, thisTerminal(**lease));
  if (!card.ok()) return std::nullopt;
  return *card;
}

Result<models::TimeCard> ShiftService::ClockIn(uint64_t userID) {
  db::DbPtr d = database();
  if (!d) return db::errDatabaseNotOpen;
  models::TimeCard card;
  // One transaction, so two clock-ins of one user at once give one card.
  Status s = d->InTx([&](db::Connection& conn) -> Status {
    const Time at = Now();
    const std::string terminal = thisTerminal(conn);
    if (auto open = openCardOf(conn, userID, terminal); open.ok()) {
      // A card open for at most 24 hours (exactly 24 included) is returned as it is, with no new
      // card.
      if (at.UnixSeconds() - open->ClockIn.UnixSeconds() <= 24 * 3600) {
        card = *open;
        return Ok();
      }
      // Left open for more than a day: closed before a new one starts (failures ignored).
      (void)db::UpdateColumns(conn, models::TimeCard::Spec(), V(open->ID),
                              {{"clock_out", V(at)},
                               {"duration", V(formatWorkedDuration(open->ClockIn, at))},
                               {"synced_at", db::Null{}},
                               {"sync_version", V(open->SyncVersion + 1)}});
    }
    auto user = db::FindByID<models::User>(conn, userID);
    if (!user.ok()) return db::IsNotFound(user.error()) ? errUserNotFound : user.error();
    if (auto cfg = configRow(conn)) {
      card.TenantID = cfg->TenantID;
      card.BranchID = cfg->BranchID;
      card.TerminalID = cfg->TerminalID;
    }
    card.UserID = userID;
    card.UserName = user->Username;
    card.ClockIn = card.CreatedAt = at;
    card.SyncVersion = 0;
    // The cloud identity is written with the row: the column is unique, so two cards must
    // never both wait without one.
    card.CloudUID = models::NewUUID();
    return db::Create(conn, card);
  });
  if (!s.ok()) return s.error();
  return card;
}

Result<models::TimeCard> ShiftService::ClockOut(uint64_t userID) {
  db::DbPtr d = database();
  if (!d) return db::errDatabaseNotOpen;
  models::TimeCard card;
  Status s = d->InTx([&](db::Connection& conn) -> Status {
    const std::string terminal = thisTerminal(conn);
    auto open = openCardOf(conn, userID, terminal);
    if (!open.ok()) return db::IsNotFound(open.error()) ? errNoActiveClockIn : open.error();
    card = std::move(open).value();
    const Time at = Now();
    card.ClockOut = at;
    card.Duration = formatWorkedDuration(card.ClockIn, at);
    // A card written without a cloud identity gets one when it is clocked out.
    if (card.CloudUID.empty()) card.CloudUID = models::NewUUID();
    card.SyncedAt.reset();
    card.SyncVersion++;
    RETURN_IF_ERROR(db::SaveColumns(
        conn, card, {"clock_out", "duration", "cloud_uid", "synced_at", "sync_version"}));
    // Any other card of the user still open here ends now too (failures ignored).
    std::string sql =
        "UPDATE time_cards SET clock_out = ?, synced_at = NULL, sync_version = sync_version + 1,"
        " duration = CASE WHEN duration IS NULL OR duration = '' THEN ? ELSE duration END"
        " WHERE user_id = ? AND clock_out IS NULL AND id <> ?";
    std::vector<db::Value> args = {V(at), V(card.Duration), V(userID), V(card.ID)};
    if (!terminal.empty()) {
      sql += std::string(" AND ") + kThisTerminal;
      args.push_back(V(terminal));
    }
    (void)conn.Run(sql, args);
    return Ok();
  });
  if (!s.ok()) return s.error();
  return card;
}

Result<std::vector<models::TimeCard>> ShiftService::GetAttendanceLogs() {
  db::DbPtr d = database();
  if (!d) return db::errDatabaseNotOpen;
  // Duplicates are removed before listing, and a failed removal stops the call.
  RETURN_IF_ERROR(d->InTx([](db::Connection& conn) { return HealTimeCardDuplicates(conn); }));
  ASSIGN_OR_RETURN(auto lease, d->Acquire());
  return db::Query<models::TimeCard>(*lease).Order("clock_in DESC, id DESC").All();
}

// Example: two rows for one user with the same opened_at, one open and one closed, lose the open
// one. Between two closed rows, the higher id stays.
Status HealShiftDuplicates(db::Connection& conn) {
  // One shift per user and opening time: the closed one, then the newest.
  auto r = conn.Run(
      "DELETE FROM shifts WHERE id IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER ("
      "PARTITION BY user_id, opened_at ORDER BY (status = 'closed') DESC, id DESC) AS rn"
      " FROM shifts) WHERE rn > 1)");
  if (!r.ok()) return r.error();
  return Ok();
}

// Example: two cards with the same user and clock-in, one clocked out, lose the still-open one.
// Among equals the higher id stays.
Status HealTimeCardDuplicates(db::Connection& conn) {
  // One card per user and clock-in: the one with a clock-out, then the newest.
  auto r = conn.Run(
      "DELETE FROM time_cards WHERE id IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER ("
      "PARTITION BY user_id, clock_in ORDER BY (clock_out IS NOT NULL) DESC, id DESC) AS rn"
      " FROM time_cards) WHERE rn > 1)");
  if (!r.ok()) return r.error();
  return Ok();
}

}  // namespace zentrel::services
