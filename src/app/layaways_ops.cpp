// Operations of the layaways area (layaways_ops.h).
#include "app/layaways_ops.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "app/binding.h"
#include "app/layaways.h"
#include "app/refund_rules.h"
#include "app/session.h"
#include "app/tasks.h"
#include "app/till_approvals.h"
#include "logger/logger.h"
#include "models/sales.h"
#include "services/staff_service.h"

namespace zentrel {

namespace {

// Starts the uploads a change needs; each is one keyed task, so a burst leads to one run.
void upload(const LayawaysDeps& d, bool sales, bool journal) {
  // With no task group nothing is started; callers reach this only after their change has
  // committed, so a missing upload never undoes any local write.
  if (!d.tasks) return;
  // The posted task copies `run` into its own closure, so it does not depend on `d` or this lambda
  // after upload returns. An unset function posts nothing, and the result of PostKeyed is
  // discarded.
  auto start = [&](const char* key, const std::function<void()>& run) {
    if (run) (void)d.tasks->PostKeyed(key, [run](std::stop_token) { run(); });
  };
  // The layaways upload starts on every change. Sales are uploaded only on completion, and the
  // journal only where the call site knows money was posted.
  start("upload layaways", d.uploadLayaways);
  if (sales) start("upload sales", d.uploadSales);
  if (journal) start("upload journal", d.uploadJournal);
}

// Reads the database that is current at each call and fails with errDatabaseNotOpen when none is
// open. The lease holds one pooled connection until it goes out of scope.
Result<db::Database::Lease> connect(const LayawaysDeps& d) {
  db::DbPtr database = d.db->Current();
  if (!database) return db::errDatabaseNotOpen;
  return database->Acquire();
}

}  // namespace

void RegisterLayawaysOps(OperationRegistry& r, const LayawaysDeps& deps) {
  Area area(r, deps.guard);
  // `clientUID` names the till's attempt: a retry with the same one answers the layaway it
  // made instead of setting the goods aside again.
  area.Bind("CreateLayaway", access::Need(perm::kPosWrite),
            Params("salesRepID", "customerID", "items", "discount", "deposit", "paymentMethod",
                   "clientUID"),
            [d = deps](std::optional<uint64_t> salesRepID, int64_t customerID,
                       std::vector<layaways::LayawayItemInput> items, double discount,
                       double deposit, std::string paymentMethod,
                       std::string clientUID) -> Result<models::Layaway> {
              // The acting user is resolved before anything else, so a refused ID ends the call
              // before any approval is taken or any stock is set aside.
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(salesRepID));
              layaways::CreateInput in;
              in.SalesRepID = me;
              // Zero or negative customer ids become 0 instead of being cast. For example, -1 cast
              // to uint64_t would be 18446744073709551615.
              in.CustomerID = customerID > 0 ? static_cast<uint64_t>(customerID) : 0;
              in.Items = std::move(items);
              in.Discount = discount;
              in.Deposit = deposit;
              in.PaymentMethod = paymentMethod;
              in.ClientUID = clientUID;
              // A discount the seller may not give, or a line below its catalogue price
              // without "sales:price_override", takes a manager's approval from the session,
              // as a sale does; given back when the layaway is not made.
              std::vector<PricedLine> lines;
              // A line without a price is sold at the catalogue's.
              for (const auto& line : in.Items)
                if (line.Price > 0) lines.push_back(PricedLine{line.VariantID, line.Price});
              // With no verdict function every permission counts as held, so no approval is ever
              // asked for.
              const auto holds = [&](std::string_view permission) {
                return !d.verdict || d.verdict(me, access::Need(permission)) == AccessVerdict::kAllowed;
              };
              ASSIGN_OR_RETURN(NeededApprovals needed,
                               approvalsNeeded(holds, d.db->Current(), lines, discount));
              SessionPtr session = CurrentSession();
              // Approvals are taken before Create, so a missing approval stops the call with
              // nothing written. The session's grants are consumed only here.
              ASSIGN_OR_RETURN(std::vector<TillApprovalGrant> used,
                               takeApprovals(session, needed, d.clock->Monotonic()));
              auto made = layaways::Create(d.db->Current(), *d.clock, in);
              if (!made.ok()) {
                // Grants go back to the session before the error is answered, so a retry of the
                // same layaway can use them again.
                giveBackApprovals(session, used);
                return made;
              }
              // Each used grant is logged with the entry of needed.details at the same position,
              // which pairs them by order.
              for (size_t i = 0; i < used.size(); ++i) {
                logger::Info("approved at the till",
                             {logger::Str("layaway", made->Reference),
                              logger::Str("approver", used[i].approverName),
                              logger::Str("what", "layaway " + needed.details[i])});
              }
              // Creation never touches sales. The journal is uploaded only when a deposit was
              // actually paid, i.e. the returned AmountPaid is above zero.
              upload(d, false, made->AmountPaid > 0);
              return made;
            });
  area.Bind("RecordLayawayPayment", access::Need(perm::kPosWrite),
            Params("layawayID", "amount", "paymentMethod", "reference", "notes", "recordedByID"),
            [d = deps](uint64_t layawayID, double amount, std::string paymentMethod,
                       std::string reference, std::string notes,
                       std::optional<uint64_t> recordedByID) -> Result<models::Layaway> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(recordedByID));
              auto paid = layaways::RecordPayment(d.db->Current(), *d.clock, layawayID, amount,
                                                  paymentMethod, reference, notes, me);
              // Every successful payment posts a ledger entry, so the journal is always uploaded
              // after one.
              if (paid.ok()) upload(d, false, true);
              return paid;
            });
  area.Bind("CompleteLayaway", access::Need(perm::kPosWrite), Params("layawayID", "salesRepID"),
            [d = deps](uint64_t layawayID,
                       std::optional<uint64_t> salesRepID) -> Result<models::Sale> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(salesRepID));
              auto sale = layaways::Complete(d.db->Current(), *d.clock, layawayID, me);
              // Completion writes a sale and its entry, so all three uploads start.
              if (sale.ok()) upload(d, true, true);
              return sale;
            });
  // Money paid and handed back needs a refund authoriser's PIN (the caller alone when they
  // are the only authoriser); the authoriser is recorded as the one who cancelled.
  area.Bind("CancelLayaway", access::Need(perm::kPosWrite),
            Params("layawayID", "refund", "paymentMethod", "reason", "authoriserPIN", "userID"),
            [d = deps](uint64_t layawayID, double refund, std::string paymentMethod,
                       std::string reason, std::string authoriserPIN,
                       std::optional<uint64_t> userID) -> Result<models::Layaway> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              uint64_t canceller = me;
              {
                // This lease only checks the layaway and resolves the authoriser. It is released
                // at the end of the block, before Cancel takes its own connection, and Cancel's
                // conditional status change still guards a race with another till.
                ASSIGN_OR_RETURN(auto lease, connect(d));
                ASSIGN_OR_RETURN(models::Layaway l, layaways::Load(*lease, layawayID));
                if (l.Status != "active")
                  return Errorf("this layaway is already %s", l.Status.c_str());
                RETURN_IF_ERROR(layaways::OwnsLayaway(*lease, l));
                // With nothing paid, the caller stays the canceller and no PIN is checked.
                // Otherwise a failed authorisation ends the call, and the authoriser replaces the
                // caller as canceller.
                if (l.AmountPaid > 0) {
                  ASSIGN_OR_RETURN(canceller, resolveRefundAuthoriser(*lease, *d.approvers, me,
                                                                      authoriserPIN));
                }
              }
              auto cancelled = layaways::Cancel(d.db->Current(), *d.clock, layawayID, refund,
                                                paymentMethod, reason, canceller);
              // The journal upload depends on the cancelled layaway's AmountPaid, taken from the
              // answer after commit.
              if (cancelled.ok()) upload(d, false, cancelled->AmountPaid > 0);
              return cancelled;
            });
  area.Bind("GetLayaways", access::Need(perm::kPosRead), Params("userID", "status", "branchID"),
            [d = deps](std::optional<uint64_t> userID, std::string status,
                       uint64_t branchID) -> Result<nlohmann::json> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              ASSIGN_OR_RETURN(auto lease, connect(d));
              // The branch scope comes from the user and the requested branch; 0 lists every
              // branch.
              const uint64_t branch = services::branchScopeFor(*lease, me, branchID);
              return layaways::List(*lease, *d.clock, status, branch);
            });
  area.Bind("GetLayawayDetail", access::Need(perm::kPosRead), Params("userID", "layawayID"),
            [d = deps](std::optional<uint64_t> userID,
                       uint64_t layawayID) -> Result<nlohmann::json> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              ASSIGN_OR_RETURN(auto lease, connect(d));
              ASSIGN_OR_RETURN(models::Layaway l, layaways::Load(*lease, layawayID));
              // Scope 0 lets the user see any branch. A layaway held by another branch answers the
              // same error as one that does not exist.
              const uint64_t scope = services::branchScopeFor(*lease, me, 0);
              if (scope != 0 && scope != l.BranchID) return Error("layaway not found");
              return layaways::Detail(l);
            });
}

}  // namespace zentrel
