// Operations of the debtors area, each on the current database.
#include <nlohmann/json.hpp>

#include "accounting/debtors.h"
#include "app/binding.h"
#include "app/debtors_ops.h"
#include "app/session.h"
#include "app/tasks.h"
#include "services/staff_service.h"

namespace zentrel {

namespace {

uint64_t requestedBranch(int64_t branch) { return branch > 0 ? static_cast<uint64_t>(branch) : 0; }

}  // namespace

void RegisterDebtorsOps(OperationRegistry& r, const DebtorsDeps& deps) {
  Area area(r, deps.guard);

  // Branch 0: every branch the user may read.
  area.Bind("GetDebtors", access::Need(perm::kCustomersRead), Params("userID", "branchID"),
            [d = deps](std::optional<uint64_t> userID,
                       int64_t branchID) -> Result<std::vector<accounting::DebtorSummary>> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              ASSIGN_OR_RETURN(auto lease, d.db->Current()->Acquire());
              const uint64_t branch =
                  services::branchScopeFor(*lease, me, requestedBranch(branchID));
              return accounting::GetDebtors(*lease, branch, d.clock->Now());
            });

  area.Bind("GetDebtorDetail", access::Need(perm::kCustomersRead), Params("userID", "customerID"),
            [d = deps](std::optional<uint64_t> userID,
                       uint64_t customerID) -> Result<nlohmann::json> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              ASSIGN_OR_RETURN(auto lease, d.db->Current()->Acquire());
              const uint64_t branch = services::branchScopeFor(*lease, me, 0);
              return accounting::GetDebtorDetail(*lease, branch, customerID);
            });

  // `clientUID` is the page's identity of this repayment, made once per attempt: sending it
  // again after a lost answer returns the stored repayment instead of recording a second one.
  area.Bind("RecordDebtorPayment", access::Need(perm::kPosWrite),
            Params("customerID", "amount", "paymentMethod", "reference", "notes", "recordedByID",
                   "clientUID"),
            [d = deps](uint64_t customerID, double amount, std::string paymentMethod,
                       std::string reference, std::string notes,
                       std::optional<uint64_t> recordedByID,
                       std::string clientUID) -> Result<models::DebtorPayment> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(recordedByID));
              accounting::RepaymentInput in;
              in.CustomerID = customerID;
              in.Amount = amount;
              in.PaymentMethod = paymentMethod;
              in.Reference = reference;
              in.Notes = notes;
              in.ClientUID = clientUID;
              in.RecordedByID = me;
              ASSIGN_OR_RETURN(models::DebtorPayment p,
                               accounting::RecordDebtorPayment(d.db->Current(), in));
              // Committed: the upload only queues, so it cannot fail the repayment.
              if (d.tasks != nullptr && d.upload) {
                (void)d.tasks->PostKeyed("upload debtor payments",
                                         [upload = d.upload](std::stop_token) { upload(); });
              }
              return p;
            });
}

}  // namespace zentrel
