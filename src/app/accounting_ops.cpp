// Operations of the accounting area: the ledger screens, the statements and the daily sales
// summary. Each works on a Ledger over the current database, behind the area's guard.
#include <nlohmann/json.hpp>
#include <optional>

#include "accounting/ledger.h"
#include "accounting/postings.h"
#include "accounting/reconcile.h"
#include "app/accounting_ops.h"
#include "app/binding.h"
#include "app/session.h"
#include "models/accounting.h"
#include "services/staff_service.h"

namespace zentrel {

namespace {

// The branch a statement may show: the one asked for when the signed-in user may read
// every branch, else the user's home branch. The page's user ID is only checked against
// the session.
Result<uint64_t> scopedBranch(const db::DbPtr& database, std::optional<uint64_t> userID,
                              uint64_t requested) {
  ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
  ASSIGN_OR_RETURN(auto lease, database->Acquire());
  return services::branchScopeFor(*lease, me, requested);
}

}  // namespace

void RegisterAccountingOps(OperationRegistry& registry, const AccountingDeps& deps) {
  using accounting::Ledger;
  using accounting::LineInput;
  // The area's guard makes sure the database is reachable and holds it for the call.
  auto ledger = [cell = deps.db] { return Ledger(cell->Current()); };
  Area area(registry, deps.guard);

  // Ledger core.
  area.Bind("CreateCustomAccount", access::Need(perm::kAccountingWrite),
       Params("code", "name", "category", "subCategory", "accountType"), [ledger](std::string code, std::string name, std::string category, std::string subCategory,
                std::string accountType) {
         return ledger().CreateCustomAccount(code, name, category, subCategory, accountType);
       });
  area.Bind("GetJournalEntries", access::Need(perm::kAccountingRead), Params("from", "to", "limit"), [ledger](std::string from, std::string to, int limit) {
    return ledger().GetJournalEntries(from, to, limit);
  });
  area.Bind("PostJournalEntry", access::Need(perm::kAccountingWrite),
       Params("day", "reference", "description", "lines"), [ledger](std::string day, std::string reference, std::string description,
                std::vector<LineInput> lines) {
         return ledger().PostJournalEntry(day, reference, description, lines);
       });
  area.Bind("ReverseJournalEntry", access::Need(perm::kAccountingWrite), Params("id", "reason"), [ledger](uint64_t id, std::string reason) {
    return ledger().ReverseJournalEntry(id, reason);
  });
  area.Bind("VoidJournalEntry", access::Need(perm::kAccountingWrite),
       Params("id", "reason"), [ledger](uint64_t id, std::string reason) { return ledger().VoidJournalEntry(id, reason); });
  area.Bind("PostOpeningBalances", access::Need(perm::kAccountingWrite), Params("day", "lines"), [ledger](std::string day, std::vector<LineInput> lines) {
    return ledger().PostOpeningBalances(day, lines);
  });
  area.Bind("GetChartOfAccounts", access::Need(perm::kAccountingRead), [ledger] { return ledger().GetChartOfAccounts(); });
  area.Bind("GetJournalEntrySource", access::Need(perm::kAccountingRead),
       Params("id"), [ledger](uint64_t id) { return ledger().GetJournalEntrySource(id); });

  // Statements: the branch asked for passes through the user's branch scope.
  area.Bind("GetTrialBalance", access::Need(perm::kAccountingRead),
            Params("userID", "asAt", "branch"), [ledger](std::optional<uint64_t> userID, std::string asAt,
                     uint64_t branch) -> Result<nlohmann::json> {
              Ledger l = ledger();
              ASSIGN_OR_RETURN(uint64_t scope, scopedBranch(l.Database(), userID, branch));
              return l.GetTrialBalance(asAt, scope);
            });
  area.Bind("GetBalanceSheet", access::Need(perm::kAccountingRead),
            Params("userID", "asAt", "branch"), [ledger](std::optional<uint64_t> userID, std::string asAt,
                     uint64_t branch) -> Result<nlohmann::json> {
              Ledger l = ledger();
              ASSIGN_OR_RETURN(uint64_t scope, scopedBranch(l.Database(), userID, branch));
              return l.BalanceSheet(asAt, scope);
            });
  // The period statements: the same arguments, for the branch the user may see.
  using Statement = Result<nlohmann::json> (Ledger::*)(const std::string&, const std::string&,
                                                       uint64_t) const;
  for (const auto& [name, statement] :
       {std::pair<const char*, Statement>{"GetProfitAndLoss", &Ledger::ProfitAndLoss},
        std::pair<const char*, Statement>{"GetCashFlowStatement", &Ledger::CashFlowStatement},
        std::pair<const char*, Statement>{"GetVATReport", &Ledger::GetVATReport}}) {
    area.Bind(name, access::Need(perm::kAccountingRead), Params("userID", "from", "to", "branch"),
              [ledger, statement = statement](std::optional<uint64_t> userID, std::string from,
                                              std::string to,
                                              uint64_t branch) -> Result<nlohmann::json> {
                Ledger l = ledger();
                ASSIGN_OR_RETURN(uint64_t scope, scopedBranch(l.Database(), userID, branch));
                return (l.*statement)(from, to, scope);
              });
  }

  // Automatic postings: the day's unbooked sales of this terminal. Pushing the new
  // entries to the cloud joins here with the journal upload.
  area.Bind("PostDailySalesSummary", access::Need(perm::kAccountingWrite), Params("day"), [d = deps](std::string day) {
    return accounting::PostDailySalesSummary(d.db->Current(), day, d.clock->Now());
  });
}

}  // namespace zentrel
