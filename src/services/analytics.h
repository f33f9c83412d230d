// Managers' analytics over the local trading records: sales (revenue, tenders, best and
// worst sellers, the trend by day and the profile by hour), customers (spend, best customers,
// customers who stopped coming), the stock-count log, and the refund audit (every return,
// exchange and layaway cancellation with who did it, who approved it and what went out).
//
// Everything is computed from the records on each call; nothing is stored. Returns are netted
// out of sales: a sale counts at what it kept after its returns, and a fully returned sale not
// at all. Sold rows are keyed by variant, so two products whose variants share a name never
// fold into one row. A branch of 1 or more keeps records of that branch and those without one;
// callers pass the branch through the signed-in user's scope first.
//
// Periods: the analytics read a "from"/"to" text as an RFC 3339 instant, else as a local day
// ("to" then ends at the next local midnight); anything else leaves that side open. The refund
// audit reads plain days as UTC days, ending at the next UTC midnight.
//
// Thread-safety: free functions on the caller's connection.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/timeutil.h"
#include "db/sqlite.h"
#include "models/catalogue.h"

namespace zentrel::services {

// One product row of the sales analytics. ProductID holds the variant's ID.
struct ProductSalesStat {
  uint64_t ProductID = 0;
  std::string ProductName;
  std::string Category;
  int TotalQty = 0;
  double TotalRev = 0;
};

struct DailySalesTrend {
  std::string Date;  // local day, "Jan 02"
  int Sales = 0;
  double Revenue = 0;
};

struct HourlySalesStat {
  std::string HourLabel;  // "08:00"
  int Hour = 0;
  int Sales = 0;
  double Revenue = 0;
};

struct SalesAnalytics {
  int TotalSalesCount = 0;
  double TotalRevenue = 0;
  double AvgOrderValue = 0;
  int TotalItemsSold = 0;
  double CashRevenue = 0;
  int CashCount = 0;
  double CardPosRevenue = 0;
  int CardPosCount = 0;
  std::vector<ProductSalesStat> TopProducts;
  std::vector<ProductSalesStat> LowestProducts;
  std::vector<DailySalesTrend> SalesTrends;  // oldest day first
  std::vector<HourlySalesStat> HourlyStats;  // 08:00 to 21:00
};

struct SalesAnalyticsFilter {
  std::string From, To;
  std::string Category;  // empty or "all": every item; else a category name or a variant ID
  uint64_t BranchID = 0;
  std::string TerminalID;
  int Limit = 5;
};

struct CustomerAnalyticsStat {
  uint64_t ID = 0;
  std::string Name;
  std::string Phone;
  std::string Email;
  int OrderCount = 0;
  double TotalSpent = 0;
  std::string LastPurchaseAt;  // "Jan 02, 2006", or "Never"
  int DaysInactive = 0;        // 999 when never
};

struct CustomerAnalytics {
  int TotalCustomers = 0;
  double TotalSpentAll = 0;
  int TotalOrdersAll = 0;
  double AvgCustomerSpend = 0;
  std::vector<CustomerAnalyticsStat> TopCustomers;
  std::vector<CustomerAnalyticsStat> DormantCustomers;  // most inactive first
};

struct AuditLogAnalytics {
  int TotalLogs = 0;
  std::map<std::string, int> ReasonCounts;
  std::vector<models::InventoryAudit> Logs;  // newest first, with variant and product
};

struct RefundAuditRow {
  std::string Kind;  // "return" or "layaway_cancel"
  uint64_t ReturnID = 0;
  std::string SaleID;  // the layaway's reference for a cancellation
  Time Date;
  uint64_t OperatorID = 0;
  std::string OperatorName;
  uint64_t ApproverID = 0;
  std::string ApproverName;
  std::string Reason;
  std::string PaymentMethod;
  bool IsExchange = false;
  double ReturnCredit = 0;
  double ReplacementValue = 0;
  double NetToCustomer = 0;
  std::string ReturnedItems;
  std::string ReplacementItems;
  bool SameProductSwap = false;
  bool SelfApproved = false;
  bool PaidCash = false;

  static const db::TableSpec& Spec();
};

// A limit below 1 becomes 5, above 500 becomes 500.
int analyticsLimit(int limit);
// What a sale kept after its returns: its total scaled by the kept share of its lines' value.
double saleNetOfReturns(double totalAmount, double gross, double kept);
// The refund audit's reading of a period's end: an RFC 3339 instant, or a "YYYY-MM-DD" UTC day
// (its midnight; with `endOfDay`, the next midnight, exclusive).
std::optional<Time> parseReportDate(const std::string& text, bool endOfDay);

Result<SalesAnalytics> GetSalesAnalytics(db::Connection& conn, const SalesAnalyticsFilter& filter);
// All time: the period does not restrict the figures. `now` measures inactivity.
Result<CustomerAnalytics> GetCustomerAnalytics(db::Connection& conn, uint64_t branchID, int limit,
                                               const Time& now);
Result<AuditLogAnalytics> GetAuditLogAnalytics(db::Connection& conn, const std::string& from,
                                               const std::string& to, uint64_t branchID);
// Newest first.
Result<std::vector<RefundAuditRow>> GetRefundAudit(db::Connection& conn, const std::string& from,
                                                   const std::string& to, uint64_t branchID);

void to_json(nlohmann::json& j, const SalesAnalytics& v);
void to_json(nlohmann::json& j, const CustomerAnalytics& v);
void to_json(nlohmann::json& j, const AuditLogAnalytics& v);

}  // namespace zentrel::services
