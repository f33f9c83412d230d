// Operations of the sales area: sale completion with its follow-ups, till approvals, held
// carts and the carts each user has open.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/sales_ops.h"

#include "app/binding.h"
#include "app/session.h"
#include "app/till_approvals.h"
#include "db/mapper.h"
#include "logger/logger.h"
#include "models/sales.h"
#include "services/pos_service.h"
#include "services/sellable_variant.h"

namespace zentrel {

namespace {

// The open carts a till may keep for one user: the till's JSON, bounded.
constexpr size_t kMostOpenCartBytes = 2 * 1024 * 1024;

// A sale with what it needed approved: takes the session's approvals, completes the sale,
// and records who approved what. Approvals are given back when the sale fails, so the
// cashier can try again without asking twice.
Result<std::string> completeApprovedSale(const SalesDeps& d, uint64_t rep, int64_t customerID,
                                         const std::vector<services::SaleItemInput>& items,
                                         double discount, const std::string& paymentMethod) {
  std::vector<PricedLine> lines;
  for (const auto& line : items) lines.push_back(PricedLine{line.VariantID, line.Price});
  const auto holds = [&](std::string_view permission) {
    return d.verdict(rep, access::Need(permission)) == AccessVerdict::kAllowed;
  };
  ASSIGN_OR_RETURN(NeededApprovals needed,
                   approvalsNeeded(holds, d.db->Current(), lines, discount));
  SessionPtr session = CurrentSession();
  ASSIGN_OR_RETURN(std::vector<TillApprovalGrant> used,
                   takeApprovals(session, needed, d.clock->Monotonic()));
  auto sale = CompleteSale(d, rep, customerID, items, discount, paymentMethod);
  if (!sale.ok()) {
    giveBackApprovals(session, used);
    return sale;
  }
  if (!used.empty()) {
    db::DbPtr database = d.db->Current();
    auto lease = database ? database->Acquire() : Result<db::Database::Lease>(db::errDatabaseNotOpen);
    Status recorded = lease.ok() ? recordTillApprovals(**lease, used, rep, *sale, needed.details,
                                                       d.clock->Now())
                                 : Status(lease.error());
    if (!recorded.ok())
      logger::Warn("a sale's approvals could not be recorded", {logger::Err(recorded.error())});
    for (size_t i = 0; i < used.size(); ++i) {
      logger::Info("approved at the till", {logger::Str("sale_id", *sale),
                                            logger::Str("approver", used[i].approverName),
                                            logger::Str("what", needed.details[i])});
    }
  }
  return sale;
}

}  // namespace

Result<std::string> CompleteSale(const SalesDeps& d, uint64_t salesRepID, int64_t customerID,
                                 const std::vector<services::SaleItemInput>& items,
                                 double discount, const std::string& paymentMethod) {
  std::optional<uint64_t> customer;
  if (customerID > 0) customer = static_cast<uint64_t>(customerID);
  ASSIGN_OR_RETURN(std::string saleID, d.pos->CompleteSale(d.db->Current(), salesRepID, customer,
                                                                 items, discount, paymentMethod));

  // The sale has committed; nothing below may fail it. Both follow-ups only queue work:
  // the posting joins the one poster's queue, and the upload is one keyed task, so a burst
  // of sales leads to one drain and one upload run.
  const services::SaleFollowUps followUps = d.pos->FollowUps();
  if (followUps.postSale) (void)followUps.postSale(saleID);
  if (followUps.uploadSales) {
    (void)d.tasks->PostKeyed("upload sales",
                           [followUps](std::stop_token) { followUps.uploadSales(); });
  }
  return saleID;
}

void MarkSaleDirty(const SalesDeps& d, const std::string& saleID) {
  (void)services::POSService::MarkSaleDirty(d.db->Current(), saleID);
  const services::SaleFollowUps followUps = d.pos->FollowUps();
  if (followUps.uploadSales) {
    (void)d.tasks->PostKeyed("upload sales",
                           [followUps](std::stop_token) { followUps.uploadSales(); });
  }
}

void RegisterSalesOps(OperationRegistry& r, const SalesDeps& deps) {
  Area area(r, deps.guard);
  // The sales rep is whoever is signed in; the page's rep ID is only checked against it. A
  // discount needs "sales:discount" besides, and a line below its catalogue price
  // "sales:price_override"; a manager's approval at the till stands in for either, once.
  area.Bind("CompleteSale", access::Need(perm::kPosWrite),
            Params("salesRepID", "customerID", "items", "discount", "paymentMethod"), [d = deps](std::optional<uint64_t> salesRepID, int64_t customerID,
                   std::vector<services::SaleItemInput> items, double discount,
                   std::string paymentMethod) -> Result<std::string> {
              ASSIGN_OR_RETURN(uint64_t rep, ActingUserID(salesRepID));
              return completeApprovedSale(d, rep, customerID, items, discount, paymentMethod);
            });
  // A manager's PIN lets the signed-in cashier do `action` once ("sales:discount",
  // "sales:price_override" or "void"). Answers who approved.
  area.Bind("ApproveAtTill", access::Need(perm::kPosWrite), Params("action", "pin"),
            [d = deps](std::string action, std::string pin) -> Result<nlohmann::json> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(std::nullopt));
              db::DbPtr database = d.db->Current();
              if (!database) return db::errDatabaseNotOpen;
              ASSIGN_OR_RETURN(auto lease, database->Acquire());
              ASSIGN_OR_RETURN(TillApprovalGrant grant,
                               approveAtTill(*lease, *d.approvers, me, action, pin,
                                             d.clock->Monotonic()));
              logger::Info("approval granted at the till",
                           {logger::Str("action", action), logger::Uint("user_id", me),
                            logger::Str("approver", grant.approverName)});
              nlohmann::json out = {{"action", grant.action}, {"approver", grant.approverName}};
              CurrentSession()->Grant(std::move(grant));
              return out;
            });
  // The carts the signed-in user has open at the till, kept across reloads and sign-outs.
  area.Bind("GetOpenCarts", access::Need(perm::kPosRead), [d = deps]() -> Result<std::string> {
    ASSIGN_OR_RETURN(uint64_t me, ActingUserID(std::nullopt));
    db::DbPtr database = d.db->Current();
    if (!database) return db::errDatabaseNotOpen;
    ASSIGN_OR_RETURN(auto lease, database->Acquire());
    auto row = db::FindByID<models::OpenCartSet>(*lease, db::V(me));
    if (!row.ok()) return db::IsNotFound(row.error()) ? Result<std::string>("[]") : row.error();
    return row->Carts;
  });
  area.Bind("SaveOpenCarts", access::Need(perm::kPosWrite), Params("carts"),
            [d = deps](std::string carts) -> Status {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(std::nullopt));
              if (carts.size() > kMostOpenCartBytes) return Error("too many open carts to keep");
              auto parsed = nlohmann::json::parse(carts, nullptr, false);
              if (parsed.is_discarded() || !parsed.is_array())
                return Error("open carts must be a JSON list");
              db::DbPtr database = d.db->Current();
              if (!database) return db::errDatabaseNotOpen;
              ASSIGN_OR_RETURN(auto lease, database->Acquire());
              auto done =
                  parsed.empty()
                      ? lease->Run("DELETE FROM open_cart_sets WHERE user_id = ?", {db::V(me)})
                      : lease->Run(
                            "INSERT INTO open_cart_sets (user_id, carts, updated_at) "
                            "VALUES (?, ?, ?) ON CONFLICT(user_id) DO UPDATE SET "
                            "carts = excluded.carts, updated_at = excluded.updated_at",
                            {db::V(me), db::V(carts), db::V(d.clock->Now())});
              if (!done.ok()) return done.error();
              return Ok();
            });
  area.Bind("HoldCart", access::Need(perm::kPosWrite),
       Params("label", "items", "customerID", "paymentMethod"), [d = deps](std::string label, std::vector<services::SaleItemInput> items,
              std::optional<int64_t> customerID, std::string paymentMethod) -> Result<std::string> {
         // null, 0 or a negative ID (the till's "no customer") holds the cart without one.
         std::optional<uint64_t> customer;
         if (customerID && *customerID > 0) customer = static_cast<uint64_t>(*customerID);
         return d.pos->HoldCart(label, items, customer, paymentMethod);
       });
  area.Bind("RecallCart", access::Need(perm::kPosWrite), Params("id"), [d = deps](std::string id) -> Result<std::vector<services::SaleItemInput>> {
    auto lines = d.pos->RecallCart(id);
    if (lines.ok()) events::Emit(d.context(), events::Event::kNewSelfCheckoutOrder);
    return lines;
  });
  area.Bind("DeleteHeldCart", access::Need(perm::kPosWrite), Params("id"), [d = deps](std::string id) -> Status {
    Status s = d.pos->DeleteHeldCart(id);
    if (s.ok()) events::Emit(d.context(), events::Event::kNewSelfCheckoutOrder);
    return s;
  });
  area.Bind("ListHeldCarts", access::Need(perm::kPosRead), [d = deps] {
    std::vector<services::HeldCartSummary> carts;
    carts = d.pos->ListHeldCarts(d.db->Current());
    return carts;
  });
}

}  // namespace zentrel
