// POSService: the till's trading operations. This file covers sale completion, the mark
// that sends a changed sale to the cloud again, the held carts (held_carts.h), and refunds,
// exchanges and voids (refunds.h).
//
// Completing a sale prices the cart, adds VAT on top of the discount, checks a credit
// sale's customer, and in one BEGIN IMMEDIATE transaction inserts the Sale with its
// SaleItem lines and takes the stock off. Stock is taken with one conditional update per
// line that changes nothing unless enough is on hand; when it changes no row, the whole
// sale rolls back with "insufficient stock ...". Two tills selling the last units of a
// variant at the same time therefore cannot drive stock below zero: the second waits for
// the first's write lock and then finds too little.
//
// Work that follows a committed sale (the ledger posting, uploads) is not done here: the
// application runs the SaleFollowUps it installed, on background tasks, after the sale has
// been committed. Unset follow-ups do nothing.
//
// Thread-safety: all methods may be called from any thread. CompleteSale and MarkSaleDirty
// use only the database they are given; mu_ guards the follow-ups; the held carts have
// their own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "core/timeutil.h"
#include "db/database.h"
#include "models/sales.h"
#include "services/cart_line.h"
#include "services/held_carts.h"
#include "services/refunds.h"

namespace zentrel::services {

// What runs after a sale has been committed; each may be empty.
struct SaleFollowUps {
  // Books the sale in the ledger; a failure is logged by the caller and repaired later by
  // the ledger's reconciliation.
  std::function<Status(const std::string& saleID)> postSale;
  // Uploads ledger entries not yet accepted by the cloud (after postSale).
  std::function<void()> uploadJournal;
  // Uploads sales not yet accepted by the cloud.
  std::function<void()> uploadSales;
};

// The label of a sold item in messages: the product name, followed by the variant name in
// parentheses unless that is empty, "Standard" or "Default".
std::string ItemLabel(const std::string& productName, const std::string& variantName);

// The credit-sale checks, for a sale or an exchange's difference taken on account: a
// registered customer is attached, found, and has a phone number or an email address.
// Fails with the messages listed under CompleteSale.
Status checkCreditCustomer(std::optional<uint64_t> customerID,
                           const std::optional<models::Customer>& customer);
// The customer of a credit sale (none when no ID, 0 or not found).
Result<std::optional<models::Customer>> loadCreditCustomer(db::Connection& conn,
                                                           std::optional<uint64_t> id);

class POSService {
 public:
  explicit POSService(ClockPtr clock = SystemClock());

  // Gives the service its database and reloads the held carts from it.
  void SetDB(std::shared_ptr<db::DbCell> cell);

  void SetFollowUps(SaleFollowUps followUps);
  SaleFollowUps FollowUps() const;

  // Completes a sale on `database` and returns its ID. Fails, leaving the database
  // unchanged, with:
  //   "cannot complete a sale with no items"
  //   "cart line %d: ..."  (a quantity below 1 or a negative price; see ValidateCartLines)
  //   "cannot process 'on account' credit sale without a registered customer attached"
  //   "customer record not found for credit sale"
  //   "cannot process credit sale: customer must have a valid phone number or email address on
  //   file"
  //   "cannot sell %s: item is currently marked sold out / unavailable"
  //   "insufficient stock for %s (requested %d, available %d)"
  //   the payment refusals of ParsePayment (tender.h), and a layaway deposit refused
  // or the storage error.
  Result<std::string> CompleteSale(const db::DbPtr& database, uint64_t salesRepID,
                                   std::optional<uint64_t> customerID,
                                   const std::vector<SaleItemInput>& items, double discount,
                                   const std::string& paymentMethod);

  // Clears the sale's synced_at and raises its sync_version in one update, so the next
  // upload sends it again. A sale that does not exist is not an error.
  static Status MarkSaleDirty(const db::DbPtr& database, const std::string& saleID);
  // The same on the caller's connection: a caller inside a write transaction passes its own
  // connection (a second connection would wait on the caller's lock until it times out).
  static Status MarkSaleDirty(db::Connection& conn, const std::string& saleID);

  // Refunds, exchanges and voids (refunds.h, pos_refunds.cpp). Each runs in one write
  // transaction on `database` and leaves nothing behind when it fails.
  //
  // A partial refund returns the credited value. Fails with "sale transaction not found",
  // "this sale was voided — ...", "this sale has already been fully refunded",
  // "sale item ID %d not found in sale", "cannot return %d of %s (only %d remaining)",
  // "no items selected for return", or the storage error.
  Result<double> ProcessPartialRefund(const db::DbPtr& database,
                                      const ProcessPartialRefundInput& input);
  // Returns every unit not yet returned (restocked), refunded in the sale's own tender and
  // credited to `processedByID`, the user who took the return; "sale has already been fully
  // refunded" when nothing is left.
  Status RefundSale(const db::DbPtr& database, const std::string& saleID, const std::string& reason,
                    const std::string& clientUID, uint64_t processedByID, uint64_t approvedByID);
  // Returns goods against replacements and records the replacements as a new sale
  // "EXC-<return uid>" whose total is the difference (refunds.h). Answers the money that
  // changes hands now: positive, the customer pays; negative, the customer receives. The
  // return, the replacements' stock and the new sale commit together.
  Result<double> ProcessItemExchange(const db::DbPtr& database,
                                     const ProcessItemExchangeInput& input);
  // Cancels a sale that was not refunded or exchanged: its units not returned go back to
  // stock and the sale is marked "Voided" by `voidedBy`, queued for upload.
  Status VoidSale(const db::DbPtr& database, const std::string& saleID, const std::string& voidedBy,
                  const std::string& reason);

  // Held carts (held_carts.h).
  Result<std::string> HoldCart(const std::string& label, const std::vector<SaleItemInput>& lines,
                               std::optional<uint64_t> customerID,
                               const std::string& paymentMethod) {
    return carts_.Hold(label, lines, customerID, paymentMethod);
  }
  Result<std::vector<SaleItemInput>> RecallCart(const std::string& id) { return carts_.Recall(id); }
  Status DeleteHeldCart(const std::string& id) { return carts_.Delete(id); }
  std::vector<HeldCartSummary> ListHeldCarts(const db::DbPtr& database) {
    return carts_.List(database);
  }
  void ClearAllHeldCarts() { carts_.ClearAll(); }

 private:
  ClockPtr clock_;
  HeldCarts carts_;
  mutable std::mutex mu_;
  SaleFollowUps followUps_;  // GUARDED_BY(mu_)
};

}  // namespace zentrel::services
