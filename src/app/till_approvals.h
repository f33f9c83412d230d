// Till approvals: a manager's PIN typed at the till lets the signed-in cashier do one thing
// their role does not allow, once, without signing the cashier out: give a discount, sell a
// line below its catalogue price, or void a sale.
//
//   ApproveAtTill("sales:discount", "4321")   -> the session holds one discount approval
//   CompleteSale(..., discount 500, ...)      -> takes it, and records who approved what
//
// A permission action ("sales:discount", "sales:price_override") is approved by anyone
// whose role grants it (or grants everything); "void" by anyone whose stored role may void
// (Manager, Super Admin or Admin). The PIN is matched against those people only, through the
// approvers' throttle that refund approvals use too, so guesses at either count together
// and no sign-in clears them. Approvals are kept in the caller's Session (app/session.h).
//
// Thread-safety: free functions on the connection and throttle they are given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session.h"
#include "core/result.h"
#include "db/database.h"
#include "models/staff.h"

namespace zentrel::services {
class PINThrottle;
}  // namespace zentrel::services

namespace zentrel {

inline constexpr std::string_view kApproveVoid = "void";

// Sentinels wrapped by the refusals that a manager's approval would lift, so that the till
// knows to ask for one (their codes are in error_codes.cpp).
extern const Error errNeedsDiscountApproval;
extern const Error errNeedsPriceApproval;
extern const Error errNeedsVoidApproval;

// Staff who are not suspended, in ID order, with their roles: those who might approve.
Result<std::vector<models::User>> activeStaff(db::Connection& conn);

// Whether a stored role name may void a sale.
bool roleMayVoid(std::string_view roleName);

// Whether `approver` (with its role loaded) may approve `action`. Unknown actions: false.
bool mayApprove(const models::User& approver, std::string_view action);

// The one of `candidates` whose PIN is `pin`, skipping `skipID` and anyone locked out. The
// attempt is reserved against the terminal before any compare; a miss counts against the
// terminal and every candidate tried, and answers `wrong` (or the wait it started).
Result<uint64_t> matchApproverPIN(services::PINThrottle& approvers,
                                  const std::vector<models::User>& candidates, uint64_t skipID,
                                  const std::string& pin, const Error& wrong);

// Checks `pin` for `action` on behalf of `cashierID` and returns the grant to keep in the
// session. Fails with:
//   "nothing called \"%s\" can be approved at the till"
//   "enter a manager's PIN"
//   "no one here can approve this — give a manager the permission first"
//   "that PIN does not belong to anyone who can approve this"
//   "too many wrong PINs — try again in %lld seconds" (the throttle)
Result<TillApprovalGrant> approveAtTill(db::Connection& conn, services::PINThrottle& approvers,
                                        uint64_t cashierID, const std::string& action,
                                        const std::string& pin,
                                        std::chrono::steady_clock::time_point now);

// A line of a sale or a layaway as the approvals see it.
struct PricedLine {
  uint64_t VariantID = 0;
  double Price = 0;
};

// What a seller needs a manager's approval for before selling `lines` with `discount`: the
// actions ("sales:discount", "sales:price_override") and a line of words for each ("discount
// 500.00", "price line 1: 500.00 instead of 9500.00"). `holds` answers whether the seller
// holds a permission; the catalogue is read only when the seller may not override prices.
struct NeededApprovals {
  std::vector<std::string> actions;
  std::vector<std::string> details;
};
Result<NeededApprovals> approvalsNeeded(const std::function<bool(std::string_view)>& holds,
                                        const db::DbPtr& database,
                                        const std::vector<PricedLine>& lines, double discount);

// Takes one approval from the session for each needed action, all or none: when one is
// missing, those taken go back and the refusal says what was missing ("giving a discount needs
// the 'sales:discount' permission or a manager's approval", "selling below the catalogue price
// (line 1: ...) needs the 'sales:price_override' permission or a manager's approval").
Result<std::vector<TillApprovalGrant>> takeApprovals(const SessionPtr& session,
                                                     const NeededApprovals& needed,
                                                     std::chrono::steady_clock::time_point now);
// Puts approvals taken for something that then failed back into the session.
void giveBackApprovals(const SessionPtr& session, std::vector<TillApprovalGrant>& taken);

// Writes one TillApproval row per used grant, for `saleID`, with `detail` for each action.
Status recordTillApprovals(db::Connection& conn, const std::vector<TillApprovalGrant>& used,
                           uint64_t userID, const std::string& saleID,
                           const std::vector<std::string>& details, const Time& at);

}  // namespace zentrel
