/*
 * Computes sales, customer, inventory-audit and refund analytics from the database and turns the
 * results into JSON. GetSalesAnalytics loads the variant catalogue, streams every sold line in
 * sale order, and hands each sale to SalesTotals, which adds it into hourly, daily and per-product
 * totals; Finish then rounds the sums and ranks the products. GetCustomerAnalytics sums each
 * customer's net spend in SQL and joins that onto the customer list. GetRefundAudit merges returns
 * and cancelled layaways into one list, newest first. Period texts are read either as RFC 3339
 * instants or as plain days.
 */
#include "services/analytics.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "core/money.h"
#include "core/text.h"
#include "db/mapper.h"
#include "db/record_json.h"
#include "db/schema_builder.h"
#include "models/sales.h"
#include "models/staff.h"
#include "services/reports.h"

namespace zentrel::services {

// Built on the first call and then reused, so every caller gets the same description; each Field
// binds a column name to the RefundAuditRow member of the same name.
const db::TableSpec& RefundAuditRow::Spec() {
  using R = RefundAuditRow;
  static const db::TableSpec spec = db::SchemaBuilder<R>("RefundAuditRow")
                                        .Field("Kind", &R::Kind)
                                        .Field("ReturnID", &R::ReturnID)
                                        .Field("SaleID", &R::SaleID)
                                        .Field("Date", &R::Date)
                                        .Field("OperatorID", &R::OperatorID)
                                        .Field("OperatorName", &R::OperatorName)
                                        .Field("ApproverID", &R::ApproverID)
                                        .Field("ApproverName", &R::ApproverName)
                                        .Field("Reason", &R::Reason)
                                        .Field("PaymentMethod", &R::PaymentMethod)
                                        .Field("IsExchange", &R::IsExchange)
                                        .Field("ReturnCredit", &R::ReturnCredit)
                                        .Field("ReplacementValue", &R::ReplacementValue)
                                        .Field("NetToCustomer", &R::NetToCustomer)
                                        .Field("ReturnedItems", &R::ReturnedItems)
                                        .Field("ReplacementItems", &R::ReplacementItems)
                                        .Field("SameProductSwap", &R::SameProductSwap)
                                        .Field("SelfApproved", &R::SelfApproved)
                                        .Field("PaidCash", &R::PaidCash)
                                        .Build();
  return spec;
}

namespace {

using db::V;
using nlohmann::json;

// Hours 8 to 21 inclusive give 14 rows in HourlyStats, zero-filled when idle. Sales at other hours
// still count in the totals, but they get no hourly row.
constexpr int kFirstShownHour = 8;
constexpr int kLastShownHour = 21;
// Only the newest 100 inventory-audit logs are read, so TotalLogs and ReasonCounts never cover
// more than these.
constexpr int kAuditLogsShown = 100;
// Marks a customer with no dated purchase. It is above kDormantAfterDays, so such a customer is
// always dormant and sorts first there.
constexpr int kNeverInactiveDays = 999;
// Dormant means strictly more than 13 days, that is 14 or more whole days without a purchase.
constexpr int kDormantAfterDays = 13;

// The status is lowercased and a NULL status reads as '', so only these three spellings are
// excluded; every other status, including none, counts as a sale.
constexpr const char* kSaleCounted =
    "lower(COALESCE(s.status, '')) NOT IN ('voided', 'cancelled', 'canceled')";
// Branch 0 keeps everything; another keeps its own records and those of no branch.
constexpr const char* kSaleInBranch =
    "(? = 0 OR s.branch_id = ? OR s.branch_id = 0 OR s.branch_id IS NULL)";

// Checks only the shape (four digits, dash, two digits, dash, two digits); a month of 13 passes
// here and is left for the later parse to reject.
bool isPlainDay(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// An RFC 3339 instant (date, time and zone).
std::optional<Time> parseInstant(const std::string& text) {
  // Ten characters or fewer cannot hold a date plus a time, so a bare day never reaches
  // Time::Parse here and goes to the day branch instead.
  if (text.size() <= 10) return std::nullopt;
  return Time::Parse(text);
}

// The analytics' period: instants as given, local days from or to their local midnights.
struct Period {
  // from is inclusive. toIncl is set when `to` is an instant, toExcl when it is a plain day, so at
  // most one of the two is ever present.
  std::optional<Time> from, toIncl, toExcl;
};

// An empty or unreadable bound, or a day that dayBounds rejects, leaves that side of the period
// open rather than failing. A plain `from` takes its day's first bound and a plain `to` its
// second, the exclusive end.
Period analyticsPeriod(const std::string& fromText, const std::string& toText) {
  Period p;
  const std::string from = Trimmed(fromText), to = Trimmed(toText);
  if (auto t = parseInstant(from)) {
    p.from = t;
  } else if (isPlainDay(from)) {
    if (auto day = dayBounds(from); day.ok()) p.from = day->first;
  }
  if (auto t = parseInstant(to)) {
    p.toIncl = t;
  } else if (isPlainDay(to)) {
    if (auto day = dayBounds(to); day.ok()) p.toExcl = day->second;
  }
  return p;
}

// Adds one AND clause for each bound that is set and pushes its value in the same order as the
// placeholders. `column` is pasted into the SQL as it is, so only fixed column names from this
// file are passed.
void bindPeriod(std::string& sql, std::vector<db::Value>& args, const Period& p,
                const char* column) {
  if (p.from) {
    sql += std::string(" AND ") + column + " >= ?";
    args.push_back(V(*p.from));
  }
  if (p.toIncl) {
    sql += std::string(" AND ") + column + " <= ?";
    args.push_back(V(*p.toIncl));
  }
  if (p.toExcl) {
    sql += std::string(" AND ") + column + " < ?";
    args.push_back(V(*p.toExcl));
  }
}

// An unreadable timestamp becomes a default Time() instead of an error, so such a sale is still
// counted under whatever calendar fields that value gives.
Time stamp(const std::string& text) {
  auto t = Time::Parse(text);
  return t ? *t : Time();
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string dayLabel(const Time::Civil& c) {
  char buf[16];
  // (month + 11) % 12 maps months 1..12 onto indices 0..11: month 1 gives 12 % 12 = 0 ("Jan"), and
  // month 12 gives 23 % 12 = 11 ("Dec").
  std::snprintf(buf, sizeof buf, "%s %02d", kMonths[(c.month + 11) % 12], c.day);
  return buf;
}

std::string longDayLabel(const Time::Civil& c) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%s %02d, %04d", kMonths[(c.month + 11) % 12], c.day, c.year);
  return buf;
}

std::string hourLabel(int hour) {
  char buf[8];
  // For example, 9 becomes "09:00".
  std::snprintf(buf, sizeof buf, "%02d:00", hour);
  return buf;
}

// "Rice (5kg)": the product's name, and the variant's unless it is the only one.
std::string variantLabel(const std::string& product, const std::string& variant) {
  // Only these exact, case-sensitive placeholder names are dropped; a variant called "default"
  // would still be shown in brackets.
  if (variant.empty() || variant == "Default" || variant == "Standard") return product;
  return product + " (" + variant + ")";
}

// Local wall-clock fields of a stored time; the zone's offset is looked up once an hour.
class LocalCalendar {
 public:
  // The offset is looked up only when t falls in a different whole Unix hour from the previous
  // call. Sales arrive in created_at order, so long runs share one lookup.
  Time::Civil Of(const Time& t) {
    const int64_t hour = t.UnixSeconds() / 3600;
    if (hour != cachedHour_) {
      cachedHour_ = hour;
      offset_ = LocalOffsetAt(t.UnixSeconds());
    }
    return t.InOffset(offset_).Fields();
  }

 private:
  // No real time maps to this hour, so the first call always looks up the offset.
  int64_t cachedHour_ = INT64_MIN;
  int32_t offset_ = 0;
};

struct CatalogueEntry {
  std::string Name;
  std::string Category;
};

// Every variant, deleted ones included (a sold line may name one), with its row's name and
// category.
Result<std::unordered_map<uint64_t, CatalogueEntry>> loadCatalogue(db::Connection& conn,
                                                                   std::vector<uint64_t>& live) {
  // The inner JOIN leaves out variants whose product row is missing. The fifth column is 1 only
  // when neither the variant nor its product is deleted.
  ASSIGN_OR_RETURN(db::Statement st,
                   conn.Prepare("SELECT v.id, COALESCE(p.name, ''), COALESCE(v.name, ''),"
                                " COALESCE(p.category, ''),"
                                " v.deleted_at IS NULL AND p.deleted_at IS NULL"
                                " FROM product_variants v JOIN products p ON p.id = v.product_id"
                                " ORDER BY v.id"));
  std::unordered_map<uint64_t, CatalogueEntry> out;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) break;
    const auto id = static_cast<uint64_t>(st.Int(0));
    std::string category = st.Text(3);
    // An empty or NULL category becomes "Uncategorised", the same text SalesTotals uses for
    // variants it cannot find, so both kinds match one filter.
    if (category.empty()) category = "Uncategorised";
    out[id] = CatalogueEntry{variantLabel(st.Text(1), st.Text(2)), std::move(category)};
    // Only live variants are collected, in id order; they seed rows so that unsold products can
    // rank among the lowest sellers.
    if (st.Int(4) != 0) live.push_back(id);
  }
  return out;
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  // Comparing sizes first skips the lowercasing for most mismatches. LowerASCII leaves non-ASCII
  // letters alone, so those must match exactly.
  return a.size() == b.size() && LowerASCII(a) == LowerASCII(b);
}

// A filter names a category (in any letter case) or one variant by its ID.
bool categoryMatches(const std::string& filter, const std::string& category, uint64_t variant) {
  // A numeric filter such as "12" selects variant 12 and also any category literally named "12".
  return sameIgnoringCase(category, filter) || std::to_string(variant) == filter;
}

struct SoldLine {
  uint64_t Variant = 0;
  // Quantity sold minus quantity returned, never below zero; Price is the unit price of the line.
  int Kept = 0;
  double Price = 0;
};

// Adds up the sales of one period as they stream past, a sale at a time.
class SalesTotals {
 public:
  SalesTotals(const SalesAnalyticsFilter& f,
              const std::unordered_map<uint64_t, CatalogueEntry>& catalogue)
      : filter_(f.Category), catalogue_(catalogue) {
    // "all", in any letter case, means no filter at all.
    if (sameIgnoringCase(filter_, "all")) filter_.clear();
    // The shown hours are pre-filled so that idle hours still appear with zero sales.
    for (int h = kFirstShownHour; h <= kLastShownHour; ++h) hours_[h] = HourlySalesStat{hourLabel(h), h, 0, 0};
  }

  // Creates the row on first use. Its name is fixed then: the catalogue's label, else a name
  // recorded by KeepSoldName before that moment, else "Variant #N".
  ProductSalesStat& productRow(uint64_t variant) {
    auto it = products_.find(variant);
    if (it != products_.end()) return it->second;
    ProductSalesStat row;
    row.ProductID = variant;
    if (auto c = catalogue_.find(variant); c != catalogue_.end()) {
      row.ProductName = c->second.Name;
      row.Category = c->second.Category;
    } else {
      auto sold = soldNames_.find(variant);
      row.ProductName = sold == soldNames_.end() || sold->second.empty()
                            ? "Variant #" + std::to_string(variant)
                            : sold->second;
      row.Category = kUncategorised;
    }
    return products_.emplace(variant, std::move(row)).first->second;
  }

  void Seed(const std::vector<uint64_t>& live) {
    // Each live variant gets a zero-quantity row even if it never sells in the period.
    for (uint64_t v : live) productRow(v);
  }

  // Whether a sold variant needs the name its line was sold under (it left the catalogue).
  bool NeedsSoldName(uint64_t variant) const {
    // True only for a variant missing from both the catalogue and the recorded sold names.
    return !catalogue_.count(variant) && !soldNames_.count(variant);
  }
  void KeepSoldName(uint64_t variant, std::string name) { soldNames_[variant] = std::move(name); }

  // Sales whose net after returns is zero or less add nothing, not even to the count. Example:
  // total 1000, lines worth 800 of which 200 kept gives a net of 250. The count and the hourly
  // figures are taken before the category filter, while revenue, payment split and the daily trend
  // only take sales with at least one matching line.
  void Add(const Time& at, double total, bool cash, double gross, double kept,
           const std::vector<SoldLine>& lines) {
    const double net = saleNetOfReturns(total, gross, kept);
    if (net <= 0) return;
    const Time::Civil local = calendar_.Of(at);
    out_.TotalSalesCount++;
    HourlySalesStat& hour = hours_[local.hour];
    // Hours outside 8..21 were not pre-filled, so they get their label on first use; Finish never
    // outputs them.
    if (hour.HourLabel.empty()) hour = HourlySalesStat{hourLabel(local.hour), local.hour, 0, 0};
    hour.Sales++;
    hour.Revenue += net;

    bool matched = false;
    for (const SoldLine& line : lines) {
      // A line's category comes from the catalogue, and a variant missing from it is treated as
      // "Uncategorised".
      if (!filter_.empty()) {
        auto c = catalogue_.find(line.Variant);
        const std::string& category = c != catalogue_.end() ? c->second.Category : kUncategorised;
        if (!categoryMatches(filter_, category, line.Variant)) continue;
      }
      matched = true;
      out_.TotalItemsSold += line.Kept;
      ProductSalesStat& row = productRow(line.Variant);
      row.TotalQty += line.Kept;
      // Product revenue is kept units times unit price, so returned units earn nothing here, and
      // it is not scaled to the sale's total the way net is.
      row.TotalRev += line.Kept * line.Price;
    }
    // With a filter, a sale without any matching line stops here, after it has already been
    // counted in TotalSalesCount and its hour.
    if (!filter_.empty() && !matched) return;

    out_.TotalRevenue += net;
    if (cash) {
      out_.CashRevenue += net;
      out_.CashCount++;
    } else {
      out_.CardPosRevenue += net;
      out_.CardPosCount++;
    }
    // The key is year × 10000 + month × 100 + day, so month 3 and day 5 add 305 to the year part
    // and each local day gets a distinct integer.
    const int dayKey = local.year * 10000 + local.month * 100 + local.day;
    // Trend rows appear in the order their days are first met. Because the query sorts by
    // created_at, this is chronological.
    auto [it, fresh] = dayIndex_.try_emplace(dayKey, out_.SalesTrends.size());
    if (fresh) out_.SalesTrends.push_back(DailySalesTrend{dayLabel(local), 0, 0});
    DailySalesTrend& day = out_.SalesTrends[it->second];
    day.Sales++;
    day.Revenue += net;
  }

  // Call once: out_ is moved out at the end. The filter is applied again because Seed added rows
  // of every category. Top and lowest are both drawn from the same rows, so with fewer than twice
  // `limit` products one product can appear in both lists.
  SalesAnalytics Finish(int limit) {
    std::vector<ProductSalesStat> rows;
    rows.reserve(products_.size());
    for (auto& [id, row] : products_) {
      if (!filter_.empty() && !categoryMatches(filter_, row.Category, id)) continue;
      row.TotalRev = RoundKobo(row.TotalRev);
      rows.push_back(row);
    }
    const auto byName = [](const ProductSalesStat& a, const ProductSalesStat& b) {
      // Ties in quantity are broken by name and then by id, so the rankings do not depend on
      // hash-map order.
      if (a.ProductName != b.ProductName) return a.ProductName < b.ProductName;
      return a.ProductID < b.ProductID;
    };
    // limit arrives already clamped to 1..500 by analyticsLimit, so n is at most the number of
    // rows.
    const size_t n = std::min(rows.size(), static_cast<size_t>(limit));
    // Copied rather than moved, because `rows` is still needed for the lowest-seller ranking
    // below.
    out_.TopProducts = rows;
    std::partial_sort(out_.TopProducts.begin(), out_.TopProducts.begin() + static_cast<long>(n),
                      out_.TopProducts.end(), [&](const auto& a, const auto& b) {
                        return a.TotalQty != b.TotalQty ? a.TotalQty > b.TotalQty : byName(a, b);
                      });
    out_.TopProducts.resize(n);
    out_.LowestProducts = std::move(rows);
    std::partial_sort(out_.LowestProducts.begin(),
                      out_.LowestProducts.begin() + static_cast<long>(n),
                      out_.LowestProducts.end(), [&](const auto& a, const auto& b) {
                        return a.TotalQty != b.TotalQty ? a.TotalQty < b.TotalQty : byName(a, b);
                      });
    out_.LowestProducts.resize(n);

    for (int h = kFirstShownHour; h <= kLastShownHour; ++h) {
      HourlySalesStat row = hours_[h];
      row.Revenue = RoundKobo(row.Revenue);
      out_.HourlyStats.push_back(row);
    }
    for (auto& day : out_.SalesTrends) day.Revenue = RoundKobo(day.Revenue);
    out_.TotalRevenue = RoundKobo(out_.TotalRevenue);
    out_.CashRevenue = RoundKobo(out_.CashRevenue);
    out_.CardPosRevenue = RoundKobo(out_.CardPosRevenue);
    // The average uses the already rounded total and a count that, under a filter, also includes
    // sales with no matching line.
    out_.AvgOrderValue =
        out_.TotalSalesCount > 0 ? RoundKobo(out_.TotalRevenue / out_.TotalSalesCount) : 0;
    return std::move(out_);
  }

 private:
  inline static const std::string kUncategorised = "Uncategorised";
  std::string filter_;
  const std::unordered_map<uint64_t, CatalogueEntry>& catalogue_;
  std::unordered_map<uint64_t, ProductSalesStat> products_;
  // Indexed by local hour 0..23; only hours 8..21 are output.
  HourlySalesStat hours_[24];
  std::unordered_map<int, size_t> dayIndex_;  // local yyyymmdd to its trend row
  // Names that departed variants were sold under, filled by KeepSoldName.
  std::unordered_map<uint64_t, std::string> soldNames_;
  LocalCalendar calendar_;
  SalesAnalytics out_;
};

std::string itemsText(const std::vector<std::pair<int, std::string>>& items) {
  std::string out;
  for (const auto& [qty, label] : items) {
    if (!out.empty()) out += ", ";
    // Each entry reads as quantity, multiplication sign, label, for example "2× Rice (5kg), 1×
    // Salt".
    out += std::to_string(qty) + "\u00d7 " + label;
  }
  return out;
}

Result<std::unordered_map<uint64_t, std::string>> usernames(db::Connection& conn) {
  // Covers every user; a NULL username becomes an empty string.
  ASSIGN_OR_RETURN(db::Statement st, conn.Prepare("SELECT id, COALESCE(username, '') FROM users"));
  std::unordered_map<uint64_t, std::string> out;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) break;
    out[static_cast<uint64_t>(st.Int(0))] = st.Text(1);
  }
  return out;
}

std::string nameOf(const std::unordered_map<uint64_t, std::string>& names, uint64_t id) {
  auto it = names.find(id);
  // An unknown id, including 0 for "nobody", gives an empty name rather than an error.
  return it == names.end() ? "" : it->second;
}

}  // namespace

// For example, 0 or a negative value gives 5, 20 stays 20, and 1000 is capped at 500.
int analyticsLimit(int limit) { return limit < 1 ? 5 : std::min(limit, 500); }

double saleNetOfReturns(double totalAmount, double gross, double kept) {
  // With no line value, or nothing returned, the stored total is used as it is; otherwise the
  // total is scaled by the share of line value kept: total 1000, gross 800 and kept 200 give 250.
  if (gross <= 0 || kept >= gross) return totalAmount;
  return RoundKobo(kept * totalAmount / gross);
}

// An instant is returned unchanged whichever end it is. A plain day is read by Time::Parse and,
// for an end, moved 24 hours later; this differs from analyticsPeriod, which uses dayBounds.
std::optional<Time> parseReportDate(const std::string& text, bool endOfDay) {
  const std::string t = Trimmed(text);
  if (auto instant = parseInstant(t)) return instant;
  if (!isPlainDay(t)) return std::nullopt;
  auto day = Time::Parse(t);
  if (!day) return std::nullopt;
  // The whole of the last second belongs to the day: the end is the next midnight, exclusive.
  return endOfDay ? day->Add(std::chrono::hours(24)) : *day;
}

// Loads the catalogue first because SalesTotals keeps a reference to it and looks up every line's
// category and name there; the map must outlive `totals`.
Result<SalesAnalytics> GetSalesAnalytics(db::Connection& conn, const SalesAnalyticsFilter& f) {
  std::vector<uint64_t> live;
  ASSIGN_OR_RETURN(auto catalogue, loadCatalogue(conn, live));
  SalesTotals totals(f, catalogue);
  totals.Seed(live);

  // One row a sold line, the lines of a sale together (the sale's row number keeps them apart).
  std::string sql =
      "SELECT s.rowid, s.created_at, COALESCE(s.total_amount, 0), COALESCE(s.payment_method, ''),"
      " COALESCE(i.variant_id, 0), COALESCE(i.quantity, 0), COALESCE(i.returned_quantity, 0),"
      " COALESCE(i.price, 0)"
      " FROM sales s JOIN sale_items i ON i.sale_id = s.id WHERE ";
  sql += kSaleCounted;
  sql += std::string(" AND ") + kSaleInBranch;
  // Both placeholders of kSaleInBranch take the branch id, and they come first because that clause
  // precedes every optional one.
  std::vector<db::Value> args = {V(f.BranchID), V(f.BranchID)};
  if (!f.TerminalID.empty()) {
    sql += " AND s.terminal_id = ?";
    args.push_back(V(f.TerminalID));
  }
  // The period clause is added last, so its values follow the terminal id in args.
  bindPeriod(sql, args, analyticsPeriod(f.From, f.To), "s.created_at");
  // Sorting by time and then by sale row keeps each sale's lines next to each other, which the
  // grouping loop below depends on.
  sql += " ORDER BY s.created_at, s.rowid";
  ASSIGN_OR_RETURN(db::Statement st, conn.Prepare(sql));
  RETURN_IF_ERROR(st.BindAll(args));

  std::set<uint64_t> unnamed;  // sold variants no longer in the catalogue
  // -1 means "no sale yet", so the first flush does nothing; SQLite row ids are positive.
  int64_t current = -1;
  Time at;
  double total = 0, gross = 0, kept = 0;
  bool cash = false;
  std::vector<SoldLine> lines;
  // Only the per-line sums are reset here; the time, total and cash flag are overwritten when the
  // next sale starts.
  const auto flush = [&] {
    if (current >= 0) totals.Add(at, total, cash, gross, kept, lines);
    lines.clear();
    gross = kept = 0;
  };
  for (;;) {
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) break;
    const int64_t sale = st.Int(0);
    if (sale != current) {
      flush();
      current = sale;
      at = stamp(st.Text(1));
      total = st.Real(2);
      // Any method containing "cash" in any case counts as cash; everything else, including an
      // empty method, counts as card/POS.
      cash = LowerASCII(st.Text(3)).find("cash") != std::string::npos;
    }
    const auto variant = static_cast<uint64_t>(st.Int(4));
    const int qty = static_cast<int>(st.Int(5));
    // Returns larger than the sold quantity are floored to zero kept units.
    const int keptQty = std::max(qty - static_cast<int>(st.Int(6)), 0);
    const double price = st.Real(7);
    // gross uses the full sold quantity and kept only the units not returned; their ratio scales
    // the sale's net.
    gross += qty * price;
    kept += keptQty * price;
    if (totals.NeedsSoldName(variant)) unnamed.insert(variant);
    lines.push_back(SoldLine{variant, keptQty, price});
  }
  // Adds the last sale, which no later row would otherwise flush.
  flush();
  // Lines keep the names they were sold under: the first such line names a departed variant.
  if (!unnamed.empty()) {
    // One prepared statement serves every variant, reset and rebound each time. The set keeps the
    // variants unique and in id order.
    ASSIGN_OR_RETURN(db::Statement names,
                     conn.Prepare("SELECT COALESCE(product_name, ''), COALESCE(variant_name, '')"
                                  " FROM sale_items WHERE variant_id = ? LIMIT 1"));
    for (uint64_t v : unnamed) {
      names.Reset();
      RETURN_IF_ERROR(names.Bind(1, V(v)));
      ASSIGN_OR_RETURN(bool row, names.Step());
      // When no line is found, no name is recorded and the variant keeps its generic label.
      if (row) totals.KeepSoldName(v, variantLabel(names.Text(0), names.Text(1)));
    }
  }
  return totals.Finish(analyticsLimit(f.Limit));
}

// A sale's net is its total less the summed refunds of its returns, floored at zero; total 500
// with refunds of 600 gives 0. Only in-branch sales with positive net are counted as orders and
// summed as spend, while the last purchase is the latest positive-net sale in any branch.
Result<CustomerAnalytics> GetCustomerAnalytics(db::Connection& conn, uint64_t branchID, int limit,
                                               const Time& now) {
  struct Figures {
    int orders = 0;
    double spent = 0;
    std::string last;
  };
  std::unordered_map<uint64_t, Figures> figures;
  {
    // A sale's net is its total less what its returns credited; the last purchase is looked
    // for in every branch.
    std::string sql =
        "SELECT customer_id,"
        " SUM(CASE WHEN in_branch AND net > 0 THEN 1 ELSE 0 END),"
        " SUM(CASE WHEN in_branch THEN net ELSE 0 END),"
        " MAX(CASE WHEN net > 0 THEN created_at END)"
        " FROM (SELECT s.customer_id, s.created_at, ";
    sql += kSaleInBranch;
    sql +=
        " AS in_branch, MAX(COALESCE(s.total_amount, 0) - COALESCE((SELECT SUM(r.total_refund)"
        " FROM sale_returns r WHERE r.sale_id = s.id), 0), 0) AS net"
        " FROM sales s WHERE s.customer_id > 0 AND ";
    sql += kSaleCounted;
    sql += ") GROUP BY customer_id";
    ASSIGN_OR_RETURN(db::Statement st, conn.Prepare(sql));
    // Both placeholders of kSaleInBranch take the branch id.
    RETURN_IF_ERROR(st.BindAll({V(branchID), V(branchID)}));
    for (;;) {
      ASSIGN_OR_RETURN(bool row, st.Step());
      if (!row) break;
      Figures& fig = figures[static_cast<uint64_t>(st.Int(0))];
      fig.orders = static_cast<int>(st.Int(1));
      fig.spent = RoundKobo(st.Real(2));
      // NULL means the customer has no sale with a positive net.
      fig.last = st.IsNull(3) ? "" : st.Text(3);
    }
  }

  CustomerAnalytics out;
  std::vector<CustomerAnalyticsStat> all;
  // Sorting by name and then by id sets the order that both stable sorts below keep among ties.
  ASSIGN_OR_RETURN(db::Statement st,
                   conn.Prepare("SELECT id, COALESCE(name, ''), COALESCE(phone, ''),"
                                " COALESCE(email, '') FROM customers"
                                " ORDER BY name, id"));
  LocalCalendar calendar;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) break;
    CustomerAnalyticsStat c;
    c.ID = static_cast<uint64_t>(st.Int(0));
    c.Name = st.Text(1);
    c.Phone = st.Text(2);
    c.Email = st.Text(3);
    // Defaults for a customer without any dated order; overwritten below when one exists.
    c.LastPurchaseAt = "Never";
    c.DaysInactive = kNeverInactiveDays;
    if (auto it = figures.find(c.ID); it != figures.end()) {
      c.OrderCount = it->second.orders;
      c.TotalSpent = it->second.spent;
      // A date is shown only when there is an in-branch order, so a customer who bought only in
      // other branches keeps "Never" and 999 days.
      if (c.OrderCount > 0 && !it->second.last.empty()) {
        const Time last = stamp(it->second.last);
        c.LastPurchaseAt = longDayLabel(calendar.Of(last));
        // Whole days, rounded down: 3.9 days gives 3. A purchase later than `now` gives 0.
        c.DaysInactive = static_cast<int>(
            std::max<int64_t>(0, (now.UnixSeconds() - last.UnixSeconds()) / 86400));
      }
    }
    // Totals cover every customer; only TopCustomers is cut to the limit.
    out.TotalSpentAll += c.TotalSpent;
    out.TotalOrdersAll += c.OrderCount;
    all.push_back(std::move(c));
  }
  out.TotalCustomers = static_cast<int>(all.size());
  out.TotalSpentAll = RoundKobo(out.TotalSpentAll);
  // Divides by every customer, including those who never ordered.
  out.AvgCustomerSpend = all.empty() ? 0 : RoundKobo(out.TotalSpentAll / static_cast<double>(all.size()));

  for (const auto& c : all)
    if (c.DaysInactive > kDormantAfterDays || c.OrderCount == 0) out.DormantCustomers.push_back(c);
  // Longest inactive first, so never-buying customers (999 days) lead; ties keep name order.
  std::stable_sort(out.DormantCustomers.begin(), out.DormantCustomers.end(),
                   [](const auto& a, const auto& b) { return a.DaysInactive > b.DaysInactive; });
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.TotalSpent > b.TotalSpent; });
  // The limit is clamped by analyticsLimit, 5 when not given.
  all.resize(std::min(all.size(), static_cast<size_t>(analyticsLimit(limit))));
  out.TopCustomers = std::move(all);
  return out;
}

// Uses the same period rules as the sales figures. Logs without a branch are included for every
// branch, and ReasonCounts counts only the logs returned.
Result<AuditLogAnalytics> GetAuditLogAnalytics(db::Connection& conn, const std::string& from,
                                               const std::string& to, uint64_t branchID) {
  auto q = db::Query<models::InventoryAudit>(conn);
  if (branchID > 0) q.Where("(branch_id = ? OR branch_id = 0 OR branch_id IS NULL)", {V(branchID)});
  const Period p = analyticsPeriod(from, to);
  if (p.from) q.Where("created_at >= ?", {V(*p.from)});
  if (p.toIncl) q.Where("created_at <= ?", {V(*p.toIncl)});
  if (p.toExcl) q.Where("created_at < ?", {V(*p.toExcl)});
  ASSIGN_OR_RETURN(auto logs,
                   q.Order("created_at DESC, id DESC").Limit(kAuditLogsShown).Preload("Variant").All());
  AuditLogAnalytics out;
  out.TotalLogs = static_cast<int>(logs.size());
  for (const auto& log : logs) out.ReasonCounts[log.Reason]++;
  out.Logs = std::move(logs);
  return out;
}

Result<std::vector<RefundAuditRow>> GetRefundAudit(db::Connection& conn, const std::string& from,
                                                   const std::string& to, uint64_t branchID) {
  // Unlike the sales figures, this report reads plain days with parseReportDate.
  const std::optional<Time> start = parseReportDate(from, false);
  const std::optional<Time> end = parseReportDate(to, true);
  // A plain day's end is exclusive; an instant is included.
  const bool endExclusive = end && isPlainDay(Trimmed(to));
  // All usernames are loaded once, so each row's names are looked up in memory.
  ASSIGN_OR_RETURN(auto names, usernames(conn));

  auto returns = db::Query<models::SaleReturn>(conn);
  if (start) returns.Where("created_at >= ?", {V(*start)});
  if (end) returns.Where(endExclusive ? "created_at < ?" : "created_at <= ?", {V(*end)});
  if (branchID > 0) {
    // A return stored without a branch belongs to its sale's branch.
    returns.Where(
        "(branch_id = ? OR ((branch_id IS NULL OR branch_id = 0) AND EXISTS (SELECT 1 FROM sales"
        " WHERE sales.id = sale_returns.sale_id AND sales.branch_id = ?)))",
        {V(branchID), V(branchID)});
  }
  // Items and replacement items are preloaded because every row lists both and compares their
  // products.
  ASSIGN_OR_RETURN(auto found, returns.Order("created_at DESC, id DESC")
                                   .Preload("Items")
                                   .Preload("ReplacementItems")
                                   .All());

  // Products of the variants involved, to tell a swap within one product.
  std::unordered_map<uint64_t, uint64_t> productOf;
  {
    // Every variant, deleted ones included, so that old returns can still be matched to a product.
    ASSIGN_OR_RETURN(db::Statement st, conn.Prepare("SELECT id, product_id FROM product_variants"));
    for (;;) {
      ASSIGN_OR_RETURN(bool row, st.Step());
      if (!row) break;
      productOf[static_cast<uint64_t>(st.Int(0))] = static_cast<uint64_t>(st.Int(1));
    }
  }
  // An unknown variant maps to 0, which the callers skip, so it never counts as a same-product
  // swap.
  const auto product = [&](uint64_t variant) {
    auto it = productOf.find(variant);
    return it == productOf.end() ? 0 : it->second;
  };

  std::vector<RefundAuditRow> rows;
  for (const auto& r : found) {
    RefundAuditRow row;
    row.Kind = "return";
    row.ReturnID = r.ID;
    row.SaleID = r.SaleID;
    row.Date = r.CreatedAt;
    row.OperatorID = r.SalesRepID;
    row.OperatorName = nameOf(names, r.SalesRepID);
    row.ApproverID = r.ApprovedByID;
    row.ApproverName = nameOf(names, r.ApprovedByID);
    row.Reason = r.Reason;
    row.PaymentMethod = r.PaymentMethod;
    // Any replacement item at all makes the return an exchange.
    row.IsExchange = !r.ReplacementItems.empty();
    row.ReturnCredit = RoundKobo(r.TotalRefund);
    std::vector<std::pair<int, std::string>> returned, replaced;
    std::set<uint64_t> returnedProducts;
    for (const auto& i : r.Items) {
      returned.emplace_back(i.Quantity, variantLabel(i.ProductName, i.VariantName));
      if (uint64_t p = product(i.VariantID)) returnedProducts.insert(p);
    }
    double replacement = 0;
    for (const auto& i : r.ReplacementItems) {
      // Replacement value is quantity times unit price as stored on the replacement lines.
      replacement += i.Quantity * i.UnitPrice;
      replaced.emplace_back(i.Quantity, variantLabel(i.ProductName, i.VariantName));
      // Set when a replacement belongs to a product that one of the returned items also belongs
      // to.
      if (uint64_t p = product(i.VariantID); p != 0 && returnedProducts.count(p)) row.SameProductSwap = true;
    }
    row.ReplacementValue = RoundKobo(replacement);
    // Negative when the credit exceeds the replacement: replacement 3000 against a refund of 5000
    // gives -2000.
    row.NetToCustomer = RoundKobo(replacement - r.TotalRefund);
    row.ReturnedItems = itemsText(returned);
    row.ReplacementItems = itemsText(replaced);
    // No approver, or the operator approving their own return, both count as self-approved.
    row.SelfApproved = r.ApprovedByID == 0 || r.ApprovedByID == r.SalesRepID;
    const std::string method = LowerASCII(Trimmed(r.PaymentMethod));
    // Money went back to the customer (net below -0.01, which absorbs rounding) and the method,
    // trimmed and lowercased, is empty or "cash"; -2000 with "Cash" gives true.
    row.PaidCash = replacement - r.TotalRefund < -0.01 && (method.empty() || method == "cash");
    rows.push_back(std::move(row));
  }

  // A layaway that was never stamped with a cancel time is dated by its creation time, here and in
  // the row below.
  auto layaways = db::Query<models::Layaway>(conn).Where("lower(status) = 'cancelled'");
  if (start) layaways.Where("COALESCE(cancelled_at, created_at) >= ?", {V(*start)});
  if (end)
    layaways.Where(endExclusive ? "COALESCE(cancelled_at, created_at) < ?"
                                : "COALESCE(cancelled_at, created_at) <= ?",
                   {V(*end)});
  // Unlike returns, a layaway must carry the branch id itself; those without a branch are left
  // out.
  if (branchID > 0) layaways.Where("branch_id = ?", {V(branchID)});
  ASSIGN_OR_RETURN(auto cancelled, layaways.Preload("Items").All());
  for (const auto& l : cancelled) {
    RefundAuditRow row;
    row.Kind = "layaway_cancel";
    // The layaway's reference is reported in the sale column.
    row.SaleID = l.Reference;
    row.Date = l.CancelledAt ? *l.CancelledAt : l.CreatedAt;
    row.OperatorID = l.SalesRepID;
    row.OperatorName = nameOf(names, l.SalesRepID);
    row.ApproverID = l.CancelledByID;
    row.ApproverName = nameOf(names, l.CancelledByID);
    row.Reason = l.CancelReason;
    // The credit is everything paid in, while NetToCustomer is the negative of what was actually
    // refunded.
    row.ReturnCredit = RoundKobo(l.AmountPaid);
    row.NetToCustomer = -RoundKobo(l.CancelRefunded);
    std::vector<std::pair<int, std::string>> items;
    for (const auto& i : l.Items) items.emplace_back(i.Quantity, variantLabel(i.ProductName, i.VariantName));
    row.ReturnedItems = itemsText(items);
    row.SelfApproved = l.CancelledByID == 0 || l.CancelledByID == l.SalesRepID;
    // Any refund above 0.01 counts as cash, whatever the payment method.
    row.PaidCash = l.CancelRefunded > 0.01;
    rows.push_back(std::move(row));
  }
  // Stable, so among equal dates returns stay before layaway cancellations and keep their own
  // order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.Date > b.Date; });
  return rows;
}

namespace {

// Field names match the keys the sales JSON uses for its product lists.
json productRows(const std::vector<ProductSalesStat>& rows) {
  json out = json::array();
  for (const auto& r : rows)
    out.push_back({{"product_id", r.ProductID},
                   {"product_name", r.ProductName},
                   {"category", r.Category},
                   {"total_qty", r.TotalQty},
                   {"total_rev", r.TotalRev}});
  return out;
}

// Used for both the top and the dormant customer lists, so both share one shape.
json customerRows(const std::vector<CustomerAnalyticsStat>& rows) {
  json out = json::array();
  for (const auto& r : rows)
    out.push_back({{"id", r.ID},
                   {"name", r.Name},
                   {"phone", r.Phone},
                   {"email", r.Email},
                   {"order_count", r.OrderCount},
                   {"total_spent", r.TotalSpent},
                   {"last_purchase_at", r.LastPurchaseAt},
                   {"days_inactive", r.DaysInactive}});
  return out;
}

}  // namespace

// The daily trends and hours keep the order Finish gave them, in chronological and hour order.
void to_json(json& j, const SalesAnalytics& v) {
  json trends = json::array(), hours = json::array();
  for (const auto& d : v.SalesTrends)
    trends.push_back({{"date", d.Date}, {"sales", d.Sales}, {"revenue", d.Revenue}});
  for (const auto& h : v.HourlyStats)
    hours.push_back(
        {{"hour_label", h.HourLabel}, {"hour", h.Hour}, {"sales", h.Sales}, {"revenue", h.Revenue}});
  j = json{{"total_sales_count", v.TotalSalesCount},
           {"total_revenue", v.TotalRevenue},
           {"avg_order_value", v.AvgOrderValue},
           {"total_items_sold", v.TotalItemsSold},
           {"cash_revenue", v.CashRevenue},
           {"cash_count", v.CashCount},
           {"card_pos_revenue", v.CardPosRevenue},
           {"card_pos_count", v.CardPosCount},
           {"top_products", productRows(v.TopProducts)},
           {"lowest_products", productRows(v.LowestProducts)},
           {"sales_trends", trends},
           {"hourly_stats", hours}};
}

void to_json(json& j, const CustomerAnalytics& v) {
  j = json{{"total_customers", v.TotalCustomers},
           {"total_spent_all", v.TotalSpentAll},
           {"total_orders_all", v.TotalOrdersAll},
           {"avg_customer_spend", v.AvgCustomerSpend},
           {"top_customers", customerRows(v.TopCustomers)},
           {"dormant_customers", customerRows(v.DormantCustomers)}};
}

// The logs are written by db::ToJson, so each log object carries whatever fields the record
// mapping gives InventoryAudit, its preloaded variant included.
void to_json(json& j, const AuditLogAnalytics& v) {
  j = json{{"total_logs", v.TotalLogs},
           {"reason_counts", v.ReasonCounts},
           {"logs", db::ToJson(v.Logs)}};
}

}  // namespace zentrel::services
