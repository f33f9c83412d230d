/*
 * Decides which parts of a sale need a manager's approval, lets an approver grant them at the till
 * by PIN, and spends the grants. approvalsNeeded lists actions and details at matching indexes.
 * takeApprovals takes one session grant per action, all or none, and giveBackApprovals returns
 * them. recordTillApprovals writes one row per used grant.
 */
#include "app/till_approvals.h"

#include <algorithm>
#include <cstdio>

#include "app/refund_rules.h"
#include "core/permissions.h"
#include "core/text.h"
#include "db/mapper.h"
#include "models/sales.h"
#include "services/sellable_variant.h"
#include "services/staff_service.h"

namespace zentrel {

// missingApproval wraps the discount and price errors, so callers can test for the cause.
const Error errNeedsDiscountApproval("the discount needs a manager's approval");
const Error errNeedsPriceApproval("the price needs a manager's approval");
const Error errNeedsVoidApproval("the void needs a manager's approval");

namespace {

bool isPermissionAction(std::string_view action) {
  return action == perm::kSalesDiscount || action == perm::kSalesPriceOverride;
}

}  // namespace

// SQL's <> is not true on NULL, so the IS NULL clause keeps users with no status; id order decides
// which PIN match wins.
Result<std::vector<models::User>> activeStaff(db::Connection& conn) {
  return db::Query<models::User>(conn)
      .Where("status IS NULL OR status <> ?", {db::V("suspended")})
      .Order("id")
      .Preload("Role")
      .All();
}

bool roleMayVoid(std::string_view roleName) {
  return roleName == "Manager" || roleName == "Super Admin" || roleName == "Admin";
}

// A void is judged by role name only; the two sales actions by the role's permissions or a
// grants-everything role. Any other action, or a user with no loaded role, is refused.
bool mayApprove(const models::User& approver, std::string_view action) {
  if (!approver.Role) return false;
  if (action == kApproveVoid) return roleMayVoid(approver.Role->Name);
  if (!isPermissionAction(action)) return false;
  const auto& perms = approver.Role->Permissions;
  return services::roleGrantsEverything(*approver.Role) ||
         std::find(perms.begin(), perms.end(), action) != perms.end();
}

// skipID stops the cashier approving with their own PIN, and a user under lockout is never
// matched, even with the right PIN. On a match, both the terminal's throttle and the approver's
// throttle are cleared; on no match, each compared user gets a miss.
Result<uint64_t> matchApproverPIN(services::PINThrottle& approvers,
                                  const std::vector<models::User>& candidates, uint64_t skipID,
                                  const std::string& pin, const Error& wrong) {
  // Reserved before any compare, so attempts sent in parallel cannot all try a PIN.
  ASSIGN_OR_RETURN(services::PINThrottle::Attempt attempt, approvers.Reserve(kThisTerminal));
  std::vector<uint64_t> tried;
  for (const auto& u : candidates) {
    if (u.ID == skipID) continue;
    if (approvers.LockedFor(u.ID) > std::chrono::steady_clock::duration::zero()) continue;
    if (services::staffPINMatches(pin, u)) {
      approvers.Success(kThisTerminal);
      approvers.Success(u.ID);
      return u.ID;
    }
    tried.push_back(u.ID);
  }
  for (uint64_t id : tried) approvers.Miss(id);
  return services::PINThrottle::MissError(attempt, wrong);
}

Result<TillApprovalGrant> approveAtTill(db::Connection& conn, services::PINThrottle& approvers,
                                        uint64_t cashierID, const std::string& action,
                                        const std::string& pin,
                                        std::chrono::steady_clock::time_point now) {
  if (action != kApproveVoid && !isPermissionAction(action))
    return Errorf("nothing called \"%s\" can be approved at the till", action.c_str());
  // A blank or whitespace-only PIN is refused before any database read.
  if (Trimmed(pin).empty()) return Error("enter a manager's PIN");
  ASSIGN_OR_RETURN(auto staff, activeStaff(conn));
  std::vector<models::User> approversFor;
  for (auto& u : staff)
    if (mayApprove(u, action)) approversFor.push_back(std::move(u));
  // Returns before a throttle attempt is reserved, when nobody could approve.
  if (approversFor.empty())
    return Error("no one here can approve this — give a manager the permission first");
  ASSIGN_OR_RETURN(uint64_t approverID,
                   matchApproverPIN(approvers, approversFor, cashierID, pin,
                                    Error("that PIN does not belong to anyone who can approve this")));
  TillApprovalGrant grant;
  grant.action = action;
  grant.approverID = approverID;
  for (const auto& u : approversFor)
    if (u.ID == approverID) grant.approverName = u.Username;
  grant.expires = now + Session::kApprovalLifetime;
  return grant;
}

Status recordTillApprovals(db::Connection& conn, const std::vector<TillApprovalGrant>& used,
                           uint64_t userID, const std::string& saleID,
                           const std::vector<std::string>& details, const Time& at) {
  // The cashier's name is read once; if the read fails, the rows get an empty name. Details pair
  // with grants by index, and a missing one is stored empty. The first failed insert is returned
  // without removing earlier rows.
  std::string userName;
  if (auto u = db::FindByID<models::User>(conn, db::V(userID)); u.ok()) userName = u->Username;
  for (size_t i = 0; i < used.size(); ++i) {
    models::TillApproval row;
    row.Action = used[i].action;
    row.ApproverID = used[i].approverID;
    row.ApproverName = used[i].approverName;
    row.UserID = userID;
    row.UserName = userName;
    row.SaleID = saleID;
    row.Detail = i < details.size() ? details[i] : "";
    row.CreatedAt = at;
    RETURN_IF_ERROR(db::Create(conn, row));
  }
  return Ok();
}

namespace {

// Below this a discount, or a price under the catalogue's, is rounding noise.
constexpr double kSmallestDiscount = 0.005;

// The lines priced below their variant's catalogue price, in words ("line 2: 500.00 instead
// of 9500.00"). A variant priced 0 is priced at the till, so any price is its price.
Result<std::vector<std::string>> linesBelowCatalogue(db::Connection& conn,
                                                     const std::vector<PricedLine>& lines) {
  std::vector<uint64_t> ids;
  for (const auto& line : lines) ids.push_back(line.VariantID);
  ASSIGN_OR_RETURN(auto variants, services::LoadSellableVariants(conn, ids));
  std::vector<std::string> below;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto it = variants.find(lines[i].VariantID);
    // Example: with a catalogue price of 9500.00, a price of 9499.996 is not below, since the
    // bound is 9499.995; 500.00 is below.
    if (it == variants.end() || it->second.price <= 0) continue;
    if (lines[i].Price < it->second.price - kSmallestDiscount) {
      char text[96];
      std::snprintf(text, sizeof text, "line %zu: %.2f instead of %.2f", i + 1, lines[i].Price,
                    it->second.price);
      below.emplace_back(text);
    }
  }
  return below;
}

Error missingApproval(const std::string& action, const std::string& detail) {
  if (action == perm::kSalesDiscount) {
    return Error::Wrap(
        "giving a discount needs the 'sales:discount' permission or a manager's approval",
        errNeedsDiscountApproval);
  }
  return Error::Wrap("selling below the catalogue price (" + detail.substr(detail.find(' ') + 1) +
                         ") needs the 'sales:price_override' permission or a manager's approval",
                     errNeedsPriceApproval);
}

}  // namespace

Result<NeededApprovals> approvalsNeeded(const std::function<bool(std::string_view)>& holds,
                                        const db::DbPtr& database,
                                        const std::vector<PricedLine>& lines, double discount) {
  NeededApprovals out;
  if (discount >= kSmallestDiscount && !holds(perm::kSalesDiscount)) {
    out.actions.emplace_back(perm::kSalesDiscount);
    char text[48];
    std::snprintf(text, sizeof text, "discount %.2f", discount);
    out.details.emplace_back(text);
  }
  // The database is opened only when the caller lacks price override.
  if (!holds(perm::kSalesPriceOverride)) {
    if (!database) return db::errDatabaseNotOpen;
    ASSIGN_OR_RETURN(auto lease, database->Acquire());
    ASSIGN_OR_RETURN(auto below, linesBelowCatalogue(*lease, lines));
    if (!below.empty()) {
      out.actions.emplace_back(perm::kSalesPriceOverride);
      std::string detail = "price";
      for (size_t i = 0; i < below.size(); ++i) detail += (i == 0 ? " " : "; ") + below[i];
      out.details.push_back(std::move(detail));
    }
  }
  return out;
}

Result<std::vector<TillApprovalGrant>> takeApprovals(const SessionPtr& session,
                                                     const NeededApprovals& needed,
                                                     std::chrono::steady_clock::time_point now) {
  std::vector<TillApprovalGrant> taken;
  // Example: the discount grant is held but the price grant is not. The discount grant goes back,
  // and the price error is returned. Without a session, every needed action fails.
  for (size_t i = 0; i < needed.actions.size(); ++i) {
    std::optional<TillApprovalGrant> grant;
    if (session) grant = session->TakeApproval(needed.actions[i], now);
    if (!grant) {
      giveBackApprovals(session, taken);
      return missingApproval(needed.actions[i], needed.details[i]);
    }
    taken.push_back(std::move(*grant));
  }
  return taken;
}

// Clearing stops the caller reusing grants it gave back.
void giveBackApprovals(const SessionPtr& session, std::vector<TillApprovalGrant>& taken) {
  if (session)
    for (auto& g : taken) session->Grant(std::move(g));
  taken.clear();
}

}  // namespace zentrel
