// Operations of the books-calendar area (books_calendar_ops.h): thin bindings over the
// fiscal calendar, the asset register, budgets and the sale gap repair.
#include "app/books_calendar_ops.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "accounting/assets.h"
#include "accounting/budgets.h"
#include "accounting/fiscal.h"
#include "accounting/gap_repair.h"
#include "app/binding.h"
#include "app/session.h"
#include "app/tasks.h"
#include "db/record_json.h"
#include "models/accounting.h"
#include "services/staff_service.h"

namespace zentrel {

// Each operation below is bound into one Area, so it runs inside deps.guard, and its arguments are
// read inside it as well. The service it calls is not kept between calls: the factory lambdas
// build a fresh FiscalCalendar, FixedAssets or Budgets over whatever database the cell holds at
// that moment.
void RegisterBooksCalendarOps(OperationRegistry& registry, const BooksCalendarDeps& deps) {
  using accounting::Budgets;
  using accounting::FiscalCalendar;
  using accounting::FixedAssets;
  using models::FiscalPeriod;
  using models::FiscalYear;
  // The area's guard makes sure the database is reachable and holds it for the call.
  auto calendar = [cell = deps.db] { return FiscalCalendar(cell->Current()); };
  // Each factory holds its own copy of the shared cell pointer, so the cell lives as long as the
  // registered handlers that captured it.
  auto assets = [cell = deps.db] { return FixedAssets(cell->Current()); };
  auto budgets = [cell = deps.db] { return Budgets(cell->Current()); };
  // Every binding in this area takes one of these two Access values; Bind takes Access by value,
  // so each OperationInfo gets its own copy.
  const auto read = access::Need(perm::kAccountingRead);
  const auto write = access::Need(perm::kAccountingWrite);
  // The Area wraps every handler as guard([&]{ return handler(args, out); }), so reading the
  // arguments, building the service and running it all happen behind the guard.
  Area area(registry, deps.guard);

  // Fiscal calendar.
  area.Bind("GetFiscalYears", read, [calendar] { return calendar().GetFiscalYears(); });
  // The three strings are passed as given to the calendar. A number or null in any of them is
  // refused before the calendar is built.
  area.Bind("CreateFiscalYear", write, Params("name", "startDay", "endDay"),
            [calendar](std::string name, std::string startDay, std::string endDay) {
              return calendar().CreateFiscalYear(name, startDay, endDay);
            });
  // yearID must be a whole, non-negative number that fits uint64_t. For example, 3 is accepted,
  // while 3.5, -1 and null are refused as bad arguments.
  area.Bind("CloseFiscalYear", write, Params("yearID"),
            [calendar](uint64_t yearID) { return calendar().CloseFiscalYear(yearID); });
  area.Bind("GetFiscalPeriods", read, Params("yearID"),
            [calendar](uint64_t yearID) { return calendar().GetFiscalPeriods(yearID); });
  // There are no Params here, so the call must pass an empty argument array; passing even one
  // argument is refused.
  area.Bind("GetOpenFiscalPeriods", read, [calendar] { return calendar().GetOpenFiscalPeriods(); });
  // The period, or null when no open period covers now.
  area.Bind("GetCurrentFiscalPeriod", read, [calendar]() -> Result<nlohmann::json> {
    // A failed lookup returns its error at once; only a successful one reaches the conversion
    // below.
    ASSIGN_OR_RETURN(std::optional<FiscalPeriod> current, calendar().GetCurrentFiscalPeriod());
    // The JSON is built here so that "no period" can be answered as null. Because the Result is a
    // temporary, finish moves this JSON into the answer instead of copying it.
    return current ? db::ToJson(*current) : nlohmann::json(nullptr);
  });
  // The Params order must match the lambda's parameters one for one; a different count fails to
  // compile through the static_assert in Area::Bind.
  area.Bind(
      "CreateFiscalPeriod", write, Params("yearID", "name", "startDay", "endDay"),
      [calendar](uint64_t yearID, std::string name, std::string startDay, std::string endDay) {
        return calendar().CreateFiscalPeriod(yearID, name, startDay, endDay);
      });
  // Closing, locking and reopening each take only the period ID. Which moves between states are
  // allowed is decided inside FiscalCalendar, not in these bindings.
  area.Bind("CloseFiscalPeriod", write, Params("periodID"),
            [calendar](uint64_t periodID) { return calendar().CloseFiscalPeriod(periodID); });
  area.Bind("LockFiscalPeriod", write, Params("periodID"),
            [calendar](uint64_t periodID) { return calendar().LockFiscalPeriod(periodID); });
  area.Bind("ReopenFiscalPeriod", write, Params("periodID"),
            [calendar](uint64_t periodID) { return calendar().ReopenFiscalPeriod(periodID); });

  // Fixed assets.
  area.Bind("CreateFixedAsset", write,
            Params("name", "description", "purchaseDay", "purchaseCost", "salvageValue",
                   "usefulLifeMonths", "method", "assetAccountID", "depreciationAccountID",
                   "accumulatedAccountID"),
            [assets](std::string name, std::string description, std::string purchaseDay,
                     double purchaseCost, double salvageValue, int usefulLifeMonths,
                     std::string method, uint64_t assetAccountID, uint64_t depreciationAccountID,
                     uint64_t accumulatedAccountID) {
              // The ten arguments arrive in the Params order. usefulLifeMonths is an int, so 12.5
              // or a value beyond int's range is refused, while the double costs take any number.
              return assets().CreateFixedAsset(
                  name, description, purchaseDay, purchaseCost, salvageValue, usefulLifeMonths,
                  method, assetAccountID, depreciationAccountID, accumulatedAccountID);
            });
  area.Bind("GetFixedAssets", read, [assets] { return assets().GetFixedAssets(); });
  area.Bind("GetDepreciationSchedule", read, Params("assetID"),
            [assets](uint64_t assetID) { return assets().GetDepreciationSchedule(assetID); });
  area.Bind("RunMonthlyDepreciation", write, Params("periodID"),
            [assets](uint64_t periodID) { return assets().RunMonthlyDepreciation(periodID); });
  // proceeds takes any JSON number, and day must be text.
  area.Bind("DisposeFixedAsset", write, Params("assetID", "proceeds", "day"),
            [assets](uint64_t assetID, double proceeds, std::string day) {
              return assets().DisposeFixedAsset(assetID, proceeds, day);
            });

  // Budgets.
  area.Bind("SetBudget", write, Params("accountID", "periodID", "amount", "notes"),
            [budgets](uint64_t accountID, uint64_t periodID, double amount, std::string notes) {
              // notes is a plain std::string, so null is refused. A budget without notes has to
              // send an empty string.
              return budgets().SetBudget(accountID, periodID, amount, notes);
            });
  area.Bind("GetBudgets", read, Params("periodID"),
            [budgets](uint64_t periodID) { return budgets().GetBudgets(periodID); });
  area.Bind("DeleteBudget", write, Params("budgetID"),
            [budgets](uint64_t budgetID) { return budgets().DeleteBudget(budgetID); });
  // The branch asked for passes through the signed-in user's branch scope; the page's user
  // ID is only checked against the session.
  area.Bind("GetBudgetVsActual", read, Params("userID", "periodID", "branch"),
            [budgets, cell = deps.db](std::optional<uint64_t> userID, uint64_t periodID,
                                      uint64_t branch) -> Result<nlohmann::json> {
              // If the user cannot be resolved, the error is returned before the database is
              // touched.
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              // 0 is the "every branch" scope; it is only left at 0 if branchScopeFor returns 0.
              uint64_t scope = 0;
              {
                // The block holds its own lease just for the scope lookup, and the lease ends at
                // the closing brace, before the report runs.
                db::DbPtr database = cell->Current();
                // An empty cell means no database is open, so the call answers
                // db::errDatabaseNotOpen rather than dereferencing null.
                if (!database) return db::errDatabaseNotOpen;
                ASSIGN_OR_RETURN(auto lease, database->Acquire());
                // The requested branch is narrowed to what the acting user may see.
                scope = services::branchScopeFor(*lease, me, branch);
              }
              // The report is built for the narrowed scope, not for the branch the page asked for.
              return budgets().GetBudgetVsActual(periodID, scope);
            });

  // Sales missing from the ledger.
  area.Bind("PreviewSaleLedgerGap", read, Params("from", "to"),
            [d = deps](std::string from, std::string to) {
              // d is a full copy of deps. The preview reads the current database and the clock's
              // present time, and books nothing.
              return accounting::PreviewSaleLedgerGap(d.db->Current(), from, to, d.clock->Now());
            });
  area.Bind("RepairSaleLedgerGap", write, Params("from", "to"),
            [d = deps](std::string from, std::string to) -> Result<nlohmann::json> {
              ASSIGN_OR_RETURN(
                  nlohmann::json result,
                  accounting::RepairSaleLedgerGap(d.db->Current(), from, to, d.clock->Now()));
              // value("posted", 0) reads the count of booked entries, or 0 when the key is absent.
              // For example, posted 3 queues the upload and posted 0 queues nothing. Nothing is
              // queued either when tasks or uploadJournal is unset, and the queued run ignores its
              // stop_token.
              if (result.value("posted", 0) > 0 && d.tasks && d.uploadJournal) {
                (void)d.tasks->PostKeyed("upload journal",
                                         [run = d.uploadJournal](std::stop_token) { run(); });
              }
              // The repair's result is answered straight away; the queued upload is not awaited,
              // and its outcome does not change this answer.
              return result;
            });
}

}  // namespace zentrel
