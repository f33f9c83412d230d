// Operations of the refunds area: whole and partial refunds, item exchanges and voids,
// with who may authorise them (refund_rules.h), their ledger bookings and their uploads.
//
// The acting user is always the signed-in one. Refunds and exchanges are open to the till's
// staff ("pos:write"); whether money may go back is decided by the authoriser rule, which a
// role holding "sales:refund" satisfies. A void needs a stored role of "Manager", "Super
// Admin" or "Admin".
//
// After the trading change commits, a refund or exchange is booked in the ledger on a
// background task (the reconciliation pass books it should that task be lost); a void's
// reversal is booked at once, under the posting lock, because no later pass looks for it.
// Either way the event's reference is checked under that lock, so it is booked once.
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <variant>

#include "accounting/ledger.h"
#include "accounting/postings.h"
#include "app/refunds_ops.h"

#include "app/binding.h"
#include "app/tasks.h"
#include "app/refund_rules.h"
#include "app/till_approvals.h"
#include "app/session.h"
#include "core/money.h"
#include "core/text.h"
#include "db/mapper.h"
#include "logger/logger.h"
#include "models/ids.h"
#include "models/sales.h"
#include "models/staff.h"
#include "services/pos_service.h"
#include "services/refunds.h"
#include "services/staff_service.h"
#include "services/tender.h"

namespace zentrel {

namespace {

Result<double> priceOf(db::Connection& conn, std::string_view sql,
                       const std::vector<db::Value>& args) {
  auto v = conn.Scalar(sql, args);
  if (!v.ok()) return db::IsNotFound(v.error()) ? Result<double>(0.0) : Result<double>(v.error());
  if (const auto* d = std::get_if<double>(&*v)) return *d;
  if (const auto* i = std::get_if<int64_t>(&*v)) return static_cast<double>(*i);
  return 0.0;
}

}  // namespace

// ---- Rules --------------------------------------------------------------------------------

Result<std::vector<models::User>> refundAuthorisers(db::Connection& conn) {
  ASSIGN_OR_RETURN(auto users, activeStaff(conn));
  std::vector<models::User> out;
  for (auto& u : users) {
    if (!u.Role) continue;
    const auto& perms = u.Role->Permissions;
    if (services::roleGrantsEverything(*u.Role) ||
        std::find(perms.begin(), perms.end(), "sales:refund") != perms.end()) {
      out.push_back(std::move(u));
    }
  }
  return out;
}

Result<uint64_t> resolveRefundAuthoriser(db::Connection& conn, services::PINThrottle& approvers,
                                         uint64_t salesRepID, const std::string& approverPIN) {
  ASSIGN_OR_RETURN(auto authorisers, refundAuthorisers(conn));
  if (authorisers.empty()) {
    return Error(
        "no one here can authorise a refund — give a manager the 'refund sales' permission first");
  }
  const bool several = authorisers.size() >= 2;
  const bool repAuthorises = std::any_of(authorisers.begin(), authorisers.end(),
                                         [&](const models::User& u) { return u.ID == salesRepID; });
  if (repAuthorises && !several) return salesRepID;
  if (Trimmed(approverPIN).empty()) {
    if (several) {
      return Error(
          "handing money back needs a second authoriser — ask another manager to enter their PIN");
    }
    return Error("a manager PIN is required to authorise handing money back");
  }
  return matchApproverPIN(approvers, authorisers, several ? salesRepID : 0, approverPIN,
                          Error("that PIN does not belong to anyone who can authorise a refund"));
}

Result<bool> exchangeWouldPayOut(db::Connection& conn,
                                 const services::ProcessItemExchangeInput& input) {
  auto sale = db::FindByID<models::Sale>(conn, db::V(input.SaleID));
  if (!sale.ok()) return db::IsNotFound(sale.error()) ? Result<bool>(false) : Result<bool>(sale.error());
  // A sale that took no money, or a difference put on the customer's balance, hands none back.
  if (services::MoneyTakenBy(*sale) <= 0) return false;
  if (services::ClassifyTender(input.PaymentMethod) == services::Tender::kAccount) return false;
  double returned = 0;
  for (const auto& in : input.ReturnedItems) {
    if (in.Quantity <= 0) continue;
    ASSIGN_OR_RETURN(double price,
                     priceOf(conn, "SELECT price FROM sale_items WHERE id = ? AND sale_id = ?",
                             {db::V(in.SaleItemID), db::V(input.SaleID)}));
    returned += in.Quantity * price;
  }
  // Credited at what the customer paid for the lines.
  if (sale->Subtotal > 0) returned = returned * std::max(sale->TotalAmount, 0.0) / sale->Subtotal;
  double replacement = 0;
  for (const auto& r : services::ExchangeReplacements(input)) {
    ASSIGN_OR_RETURN(
        double price,
        priceOf(conn, "SELECT price FROM product_variants WHERE id = ? AND deleted_at IS NULL",
                {db::V(r.VariantID)}));
    replacement += r.Quantity * price;
  }
  ASSIGN_OR_RETURN(double rate,
                   priceOf(conn, "SELECT vat_rate FROM tenant_configs LIMIT 1", {}));
  if (rate > 0) replacement += RoundKobo(rate / 100 * RoundKobo(replacement));
  return replacement < returned - 0.01;
}

Time voidReversalDate(const db::DbPtr& database, const models::Sale& sale) {
  return accounting::voidReversalDate(accounting::Ledger(database), sale);
}

// ---- Operations ---------------------------------------------------------------------------

namespace {

const Error errSaleNotFound("sale transaction not found");

// Whether the sale a return names is there.
Status saleExists(db::Connection& conn, const std::string& saleID) {
  auto sale = db::FindByID<models::Sale>(conn, db::V(saleID));
  if (sale.ok()) return Ok();
  return db::IsNotFound(sale.error()) ? errSaleNotFound : Status(sale.error());
}

// Books a committed return or exchange in the background; a failure is logged and left to
// the reconciliation pass.
void bookReturnLater(TaskGroup& tasks, std::function<Status(const std::string&)> post,
                     std::function<void()> uploadJournal, const std::string& clientUID,
                     std::string what) {
  (void)tasks.Post("post " + what, [post, uploadJournal, clientUID, what](std::stop_token) {
    if (Status s = post(clientUID); !s.ok()) {
      accounting::logPostingFailure(what, s.error());
      return;
    }
    if (uploadJournal) uploadJournal();
  });
}

Status processSaleRefund(const RefundsDeps& d, uint64_t actingUserID, const std::string& saleID,
                              const std::string& reason, const std::string& approverPIN) {
  db::DbPtr database = d.db->Current();
  if (!database) return db::errDatabaseNotOpen;
  uint64_t approver = 0;
  {
    ASSIGN_OR_RETURN(auto lease, database->Acquire());
    RETURN_IF_ERROR(saleExists(*lease, saleID));
    ASSIGN_OR_RETURN(approver,
                     resolveRefundAuthoriser(*lease, *d.approvers, actingUserID, approverPIN));
  }
  const std::string clientUID = models::NewUUID();
  RETURN_IF_ERROR(
      d.pos->RefundSale(database, saleID, reason, clientUID, actingUserID, approver));
  bookReturnLater(
      *d.tasks, d.postReturn,
      d.pos->FollowUps().uploadJournal, clientUID, "a refund");
  d.markSaleDirty(saleID);
  logger::Info("sale refunded", {logger::Str("sale_id", saleID), logger::Uint("user_id", actingUserID),
                                 logger::Uint("approved_by", approver), logger::Str("reason", reason)});
  return Ok();
}

Status processPartialSaleRefund(const RefundsDeps& d, uint64_t actingUserID,
                                     services::ProcessPartialRefundInput input) {
  db::DbPtr database = d.db->Current();
  if (!database) return db::errDatabaseNotOpen;
  {
    ASSIGN_OR_RETURN(auto lease, database->Acquire());
    // The sale first: a PIN is only tried for a refund that can go ahead.
    RETURN_IF_ERROR(saleExists(*lease, input.SaleID));
    ASSIGN_OR_RETURN(input.ApprovedByID, resolveRefundAuthoriser(*lease, *d.approvers,
                                                                 actingUserID, input.ApproverPIN));
  }
  input.SalesRepID = actingUserID;
  input.ClientUID = models::NewUUID();
  input.CreditAtLinePrice = false;
  RETURN_IF_ERROR(d.pos->ProcessPartialRefund(database, input));
  bookReturnLater(
      *d.tasks, d.postReturn,
      d.pos->FollowUps().uploadJournal, input.ClientUID, "a partial refund");
  d.markSaleDirty(input.SaleID);
  logger::Info("items returned", {logger::Str("sale_id", input.SaleID),
                                  logger::Uint("user_id", actingUserID),
                                  logger::Uint("approved_by", input.ApprovedByID),
                                  logger::Uint("lines", input.Items.size())});
  return Ok();
}

Result<double> processItemExchange(const RefundsDeps& d, uint64_t actingUserID,
                                        services::ProcessItemExchangeInput input) {
  db::DbPtr database = d.db->Current();
  if (!database) return db::errDatabaseNotOpen;
  input.SalesRepID = actingUserID;
  input.ApprovedByID = 0;
  {
    ASSIGN_OR_RETURN(auto lease, database->Acquire());
    RETURN_IF_ERROR(saleExists(*lease, input.SaleID));
    ASSIGN_OR_RETURN(bool paysOut, exchangeWouldPayOut(*lease, input));
    if (paysOut) {
      ASSIGN_OR_RETURN(
          input.ApprovedByID,
          resolveRefundAuthoriser(*lease, *d.approvers, actingUserID, input.ApproverPIN));
    }
  }
  input.ClientUID = models::NewUUID();
  ASSIGN_OR_RETURN(double due, d.pos->ProcessItemExchange(database, input));
  bookReturnLater(
      *d.tasks, d.postReturn,
      d.pos->FollowUps().uploadJournal, input.ClientUID, "an exchange");
  d.markSaleDirty(input.SaleID);
  // Positive: the customer paid this; negative: the customer was handed it.
  logger::Info("items exchanged", {logger::Str("sale_id", input.SaleID),
                                   logger::Uint("user_id", actingUserID), logger::Num("due", due)});
  return due;
}

// Only a user whose stored role is "Manager", "Super Admin" or "Admin" may void, or a user
// holding a manager's void approval from the till (which this void uses up).
Status voidSale(const RefundsDeps& d, uint64_t actingUserID, const std::string& saleID,
                const std::string& reason) {
  db::DbPtr database = d.db->Current();
  if (!database) return db::errDatabaseNotOpen;
  std::string voidedBy;
  std::optional<TillApprovalGrant> approval;
  {
    ASSIGN_OR_RETURN(auto lease, database->Acquire());
    auto user = db::Query<models::User>(*lease)
                    .Where("id = ?", {db::V(actingUserID)})
                    .Preload("Role")
                    .First();
    if (!user.ok() && !db::IsNotFound(user.error())) return user.error();
    const std::string role = user.ok() && user->Role ? user->Role->Name : "";
    RETURN_IF_ERROR(db::FindByID<models::Sale>(*lease, db::V(saleID)));
    if (!roleMayVoid(role)) {
      SessionPtr session = CurrentSession();
      if (session) approval = session->TakeApproval(std::string(kApproveVoid), d.clock->Monotonic());
      if (!approval) {
        return Error::Wrap("unauthorized: only managers and admins can void a sale",
                           errNeedsVoidApproval);
      }
    }
    voidedBy = user->Username.empty() ? role : user->Username;
  }
  if (Status s = d.pos->VoidSale(database, saleID, voidedBy, reason); !s.ok()) {
    // Not used: the cashier may try again without asking the manager twice.
    if (approval) CurrentSession()->Grant(*approval);
    return s;
  }
  if (approval) {
    auto lease = database->Acquire();
    Status recorded = lease.ok() ? recordTillApprovals(**lease, {*approval}, actingUserID, saleID,
                                                       {"void: " + Trimmed(reason)}, d.clock->Now())
                                 : Status(lease.error());
    if (!recorded.ok())
      logger::Warn("a void's approval could not be recorded", {logger::Err(recorded.error())});
    logger::Info("void approved at the till", {logger::Str("sale_id", saleID),
                                               logger::Str("approver", approval->approverName)});
  }
  // A booking of the sale that races this void either finished first (and is reversed here)
  // or finds the sale voided and books nothing; both run under the posting lock.
  if (Status s = accounting::postSaleVoidToLedger(database, saleID, reason); !s.ok())
    accounting::logPostingFailure("a void", s.error());
  d.markSaleDirty(saleID);
  logger::Info("sale voided", {logger::Str("sale_id", saleID), logger::Str("by", voidedBy),
                               logger::Str("reason", reason)});
  return Ok();
}

}  // namespace

void RegisterRefundsOps(OperationRegistry& r, const RefundsDeps& deps) {
  Area area(r, deps.guard);
  area.Bind("ProcessSaleRefund", access::Need(perm::kPosWrite),
            Params("saleID", "reason", "approverPIN"), [d = deps](std::string saleID, std::string reason, std::string approverPIN) -> Status {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(std::nullopt));
              return processSaleRefund(d, me, saleID, reason, approverPIN);
            });
  area.Bind("ProcessPartialSaleRefund", access::Need(perm::kPosWrite),
            Params("input"), [d = deps](services::ProcessPartialRefundInput input) -> Status {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(input.SalesRepID));
              return processPartialSaleRefund(d, me, std::move(input));
            });
  area.Bind("ProcessItemExchange", access::Need(perm::kPosWrite),
            Params("input"), [d = deps](services::ProcessItemExchangeInput input) -> Result<double> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(input.SalesRepID));
              return processItemExchange(d, me, std::move(input));
            });
  // Who may void is decided by the signed-in user's stored role, not by anything the page
  // sends.
  area.Bind("VoidSale", access::SignedIn(),
            Params("saleID", "reason"), [d = deps](std::string saleID, std::string reason) -> Status {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(std::nullopt));
              return voidSale(d, me, saleID, reason);
            });
}

}  // namespace zentrel
