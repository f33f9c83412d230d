// Who may hand money back, and the rules the refund, exchange and void operations
// (refunds_ops.cpp) decide with.
//
// Authorisers are the staff who may let money go back: not suspended, with a role that
// grants everything or holds "sales:refund". When the user taking the return is the only
// authoriser, that user authorises; otherwise another authoriser's PIN is needed (with two
// or more, never the user's own). Approver PINs are guesses like sign-in PINs, so they have
// a throttle of their own that no sign-in clears: each attempt is reserved against this
// terminal before any PIN is compared, and a wrong PIN counts against this terminal and
// against every authoriser it was tried on. An authoriser locked out is not tried at all
// until the wait is over; a right PIN clears the terminal's count and that authoriser's.
//
// Thread-safety: free functions on the connection they are given; the throttle is shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/timeutil.h"
#include "db/database.h"
#include "models/staff.h"

namespace zentrel::models {
struct Sale;
}  // namespace zentrel::models

namespace zentrel::services {
class PINThrottle;
struct ProcessItemExchangeInput;
}  // namespace zentrel::services

namespace zentrel {

// Users who may authorise money going back, in ID order, with their roles.
Result<std::vector<models::User>> refundAuthorisers(db::Connection& conn);

// The ID of the user who authorises `salesRepID` handing money back with `approverPIN`.
// Fails with:
//   "no one here can authorise a refund — give a manager the 'refund sales' permission first"
//   "handing money back needs a second authoriser — ask another manager to enter their PIN"
//   "a manager PIN is required to authorise handing money back"
//   "that PIN does not belong to anyone who can authorise a refund"
//   "too many wrong PINs — try again in %lld seconds" (the throttle)
// `approvers` is the approvers' throttle: key kThisTerminal for the terminal, user IDs for
// the authorisers.
inline constexpr uint64_t kThisTerminal = 0;
Result<uint64_t> resolveRefundAuthoriser(db::Connection& conn, services::PINThrottle& approvers,
                                         uint64_t salesRepID, const std::string& approverPIN);

// Whether the exchange would send money to the customer: the sale took money, the
// difference is not put on the customer's balance, and the replacements (with VAT) are
// worth less, by more than a kobo, than what the customer paid for the returned lines.
// Lines or variants that cannot be found count 0.
Result<bool> exchangeWouldPayOut(db::Connection& conn,
                                 const services::ProcessItemExchangeInput& input);

// The date a void's reversal is booked on: the sale's time, or now when it has none or the
// fiscal period covering it is locked.
Time voidReversalDate(const db::DbPtr& database, const models::Sale& sale);

}  // namespace zentrel
