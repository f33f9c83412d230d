// Operations of the trading reports: the day close, the paged sales history, the
// units-sold metric, the signed-in user's own sales, the analytics and the refund audit. The branch asked for passes through the signed-in user's branch scope;
// the page's user ID is only checked against the session.
#include <nlohmann/json.hpp>

#include "app/reports_ops.h"
#include "app/binding.h"
#include "app/session.h"
#include "services/analytics.h"
#include "services/reports.h"
#include "services/shift_service.h"
#include "services/staff_service.h"

namespace zentrel {

namespace {

uint64_t requestedBranch(int64_t branch) { return branch > 0 ? static_cast<uint64_t>(branch) : 0; }

}  // namespace

void RegisterReportsOps(OperationRegistry& r, const ReportsDeps& deps) {
  Area area(r, deps.guard);

  // Branch 0: every branch (for users who may read them all).
  area.Bind("GetDayClose", access::Need(perm::kReportsRead),
            Params("userID", "branchID", "day"), [d = deps](std::optional<uint64_t> userID, int64_t branchID,
                   std::string day) -> Result<services::DayClose> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              ASSIGN_OR_RETURN(auto lease, d.db->Current()->Acquire());
              const uint64_t branch =
                  services::branchScopeFor(*lease, me, requestedBranch(branchID));
              return services::GetDayClose(*lease, branch, day, d.shifts->Now());
            });

  // The second argument is accepted and has no effect.
  area.Bind("GetSalesHistory", access::Need(perm::kPosRead),
            Params("userID", "_unused", "orderID", "customerID", "salesRepID", "startDate", "endDate", "branchID", "terminalID", "limit", "offset"), [d = deps](std::optional<uint64_t> userID, std::string, std::string orderID,
                   int64_t customerID, int64_t salesRepID, std::string startDate,
                   std::string endDate, int64_t branchID, std::string terminalID, int limit,
                   int offset) -> Result<services::PaginatedSalesHistory> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              ASSIGN_OR_RETURN(auto lease, d.db->Current()->Acquire());
              services::SalesHistoryFilter f;
              f.OrderID = orderID;
              f.CustomerID = customerID;
              f.SalesRepID = salesRepID;
              f.BranchID = static_cast<int64_t>(
                  services::branchScopeFor(*lease, me, requestedBranch(branchID)));
              f.TerminalID = terminalID;
              f.StartDate = startDate;
              f.EndDate = endDate;
              f.Limit = limit;
              f.Offset = offset;
              return services::GetFilteredSales(*lease, f);
            });

  // Always the signed-in user's own sales: nobody reads another's through it.
  area.Bind("GetMySalesSummary", access::Need(perm::kPosRead),
            [d = deps]() -> Result<services::MySalesSummary> {
              const uint64_t me = CurrentUserID();
              if (me == 0) return errSignInRequired;
              ASSIGN_OR_RETURN(auto lease, d.db->Current()->Acquire());
              return services::GetMySalesSummary(*lease, me);
            });

  area.Bind("GetSalesMetrics", access::SignedIn(),
            Params("userID", "_unused"), [d = deps](std::optional<uint64_t> userID, std::string) -> Result<int64_t> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              auto lease = d.db->Current()->Acquire();
              if (!lease.ok()) return int64_t{0};
              return services::GetSalesMetrics(**lease, me);
            });

  // The analytics read every branch's figures only for users who may read them all.
  area.Bind("GetSalesAnalytics", access::Need(perm::kAnalyticsRead),
            Params("userID", "from", "to", "category", "branchID", "terminalID", "limit"),
            [d = deps](std::optional<uint64_t> userID, std::string from, std::string to,
                       std::string category, int64_t branchID, std::string terminalID,
                       int limit) -> Result<services::SalesAnalytics> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              ASSIGN_OR_RETURN(auto lease, d.db->Current()->Acquire());
              services::SalesAnalyticsFilter f;
              f.From = from;
              f.To = to;
              f.Category = category;
              f.BranchID = services::branchScopeFor(*lease, me, requestedBranch(branchID));
              f.TerminalID = terminalID;
              f.Limit = limit;
              return services::GetSalesAnalytics(*lease, f);
            });

  // All time: the period is accepted and does not restrict the figures.
  area.Bind("GetCustomerAnalytics", access::Need(perm::kAnalyticsRead),
            Params("userID", "_from", "_to", "branchID", "limit"),
            [d = deps](std::optional<uint64_t> userID, std::string, std::string, int64_t branchID,
                       int limit) -> Result<services::CustomerAnalytics> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              ASSIGN_OR_RETURN(auto lease, d.db->Current()->Acquire());
              return services::GetCustomerAnalytics(
                  *lease, services::branchScopeFor(*lease, me, requestedBranch(branchID)), limit,
                  d.shifts->Now());
            });

  area.Bind("GetAuditLogAnalytics", access::Need(perm::kAnalyticsRead),
            Params("userID", "from", "to", "branchID"),
            [d = deps](std::optional<uint64_t> userID, std::string from, std::string to,
                       int64_t branchID) -> Result<services::AuditLogAnalytics> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              ASSIGN_OR_RETURN(auto lease, d.db->Current()->Acquire());
              return services::GetAuditLogAnalytics(
                  *lease, from, to, services::branchScopeFor(*lease, me, requestedBranch(branchID)));
            });

  // The branch asked for passes through the signed-in user's scope like every report's.
  area.Bind("GetRefundAudit", access::Need(perm::kAnalyticsRead), Params("from", "to", "branchID"),
            [d = deps](std::string from, std::string to,
                       int64_t branchID) -> Result<std::vector<services::RefundAuditRow>> {
              const uint64_t me = CurrentUserID();
              if (me == 0) return errSignInRequired;
              ASSIGN_OR_RETURN(auto lease, d.db->Current()->Acquire());
              return services::GetRefundAudit(
                  *lease, from, to, services::branchScopeFor(*lease, me, requestedBranch(branchID)));
            });
}

}  // namespace zentrel
