// Operations of the accounting documents area (books_docs_ops.h).
#include "app/books_docs_ops.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "accounting/banking.h"
#include "accounting/expenses.h"
#include "accounting/payables.h"
#include "app/binding.h"
#include "app/session.h"
#include "app/tasks.h"
#include "models/accounting.h"
#include "services/staff_service.h"

namespace zentrel {

namespace {

using accounting::Banking;
using accounting::BankTxInput;
using accounting::DocItemInput;
using accounting::ExpenseInput;
using accounting::Expenses;
using accounting::Payables;

// The branch the signed-in user may see of the one asked for (0: every branch).
Result<uint64_t> scopedBranch(const db::DbPtr& database, std::optional<uint64_t> userID,
                              uint64_t requested) {
  // The page's optional user ID goes through ActingUserID, and a failure there returns before any
  // lease is taken.
  ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
  // If the lease cannot be acquired, its error is returned. The lease is held only while the
  // branch is looked up.
  ASSIGN_OR_RETURN(auto lease, database->Acquire());
  // The result is the requested branch narrowed to the user's scope, where 0 means every branch.
  return services::branchScopeFor(*lease, me, requested);
}

// A document's branch: none (the terminal's) or one the user may work in.
Result<std::optional<uint64_t>> documentBranch(const db::DbPtr& database,
                                               std::optional<uint64_t> branch) {
  // Both a missing branch and 0 mean the terminal's own branch. They answer an empty optional
  // without reading the session or the database.
  if (!branch || *branch == 0) return std::optional<uint64_t>();
  // No user ID from the page is passed here, so the acting user is resolved by ActingUserID
  // without one.
  ASSIGN_OR_RETURN(uint64_t scope, scopedBranch(database, std::nullopt, *branch));
  // A scope of 0 keeps the branch that was asked for; any other scope replaces it. For example,
  // asking for 4 with scope 0 gives 4, while asking for 4 with scope 2 gives 2.
  return std::optional<uint64_t>(scope == 0 ? *branch : scope);
}

// Starts the journal upload after a write that posted, then answers the write's result.
template <typename T>
Result<T> uploaded(const BooksDocsDeps& d, Result<T> result) {
  // The upload is queued only after a successful write and only when both tasks and uploadJournal
  // are set. Unlike the gap repair, this does not check how many entries were posted, and the
  // result of PostKeyed is discarded.
  if (result.ok() && d.tasks && d.uploadJournal) {
    (void)d.tasks->PostKeyed("upload journal", [run = d.uploadJournal](std::stop_token) { run(); });
  }
  // The write's own result, failed or not, is answered unchanged; the upload is not awaited.
  return result;
}

}  // namespace

// This follows the same shape as the other areas: one Area behind deps.guard, two Access values,
// and service factories rebuilt over cell->Current() on each call. Writes that post to the journal
// pass their result through uploaded.
void RegisterBooksDocsOps(OperationRegistry& r, const BooksDocsDeps& deps) {
  Area area(r, deps.guard);
  const auto read = access::Need(perm::kAccountingRead);
  const auto write = access::Need(perm::kAccountingWrite);
  // This is a copy of the shared cell, captured by the factories and by the handlers that need the
  // database for branch checks.
  auto cell = deps.db;
  auto payables = [cell] { return Payables(cell->Current()); };
  auto banking = [cell] { return Banking(cell->Current()); };
  auto expenses = [cell] { return Expenses(cell->Current()); };

  // ---- Vendors and bills ----
  area.Bind("CreateVendor", write,
            Params("name", "contact", "phone", "email", "address", "taxID"),
            [payables](std::string name, std::string contact, std::string phone,
                       std::string email, std::string address, std::string taxID) {
              return payables().CreateVendor(name, contact, phone, email, address, taxID);
            });
  area.Bind("GetVendors", read, [payables] { return payables().GetVendors(); });
  area.Bind("DeleteVendor", write, Params("vendorID"),
            [payables](uint64_t vendorID) { return payables().DeleteVendor(vendorID); });
  // items is a JSON array of DocItemInput objects read through their TableSpec, and fields left
  // out keep their zero value. branch may be null.
  area.Bind("CreateBill", write, Params("vendorID", "description", "dueDay", "items", "branch"),
            [cell, payables](uint64_t vendorID, std::string description, std::string dueDay,
                             std::vector<DocItemInput> items,
                             std::optional<uint64_t> branch) -> Result<models::Bill> {
              // Resolving the branch can fail on the user or on the lease; either error returns
              // before the bill is created.
              ASSIGN_OR_RETURN(auto b, documentBranch(cell->Current(), branch));
              return payables().CreateBill(vendorID, description, dueDay, items, b);
            });
  // The bill is posted under the signed-in user; the page's userID is used only to resolve that
  // user.
  area.Bind("PostBill", write, Params("billID", "userID"),
            [d = deps, payables](uint64_t billID,
                                 std::optional<uint64_t> userID) -> Result<models::Bill> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              return uploaded(d, payables().PostBill(billID, me));
            });
  // A successful payment queues the journal upload; a refused one does not.
  area.Bind("PayBill", write, Params("billID", "amount", "paymentMethod", "reference"),
            [d = deps, payables](uint64_t billID, double amount, std::string paymentMethod,
                                 std::string reference) {
              return uploaded(d, payables().PayBill(billID, amount, paymentMethod, reference));
            });
  // Voiding also goes through uploaded, so a successful void queues the journal upload.
  area.Bind("VoidBill", write, Params("billID"), [d = deps, payables](uint64_t billID) {
    return uploaded(d, payables().VoidBill(billID));
  });
  // Here vendorID is read as text and passed on as given, so a JSON number is refused, unlike the
  // uint64_t vendorID of DeleteVendor.
  area.Bind("GetBills", read, Params("userID", "status", "vendorID", "branch"),
            [cell, payables](std::optional<uint64_t> userID, std::string status,
                             std::string vendorID,
                             uint64_t branch) -> Result<std::vector<models::Bill>> {
              // The list is limited to the user's branch scope rather than to the raw branch
              // argument.
              ASSIGN_OR_RETURN(uint64_t scope, scopedBranch(cell->Current(), userID, branch));
              return payables().GetBills(status, vendorID, scope);
            });
  // asAt is passed as text to the aging report, with the same branch narrowing as GetBills.
  area.Bind("GetAPAgingReport", read, Params("userID", "asAt", "branch"),
            [cell, payables](std::optional<uint64_t> userID, std::string asAt,
                             uint64_t branch) -> Result<nlohmann::json> {
              ASSIGN_OR_RETURN(uint64_t scope, scopedBranch(cell->Current(), userID, branch));
              return payables().APAging(asAt, scope);
            });
  // Parsing needs only read access, and it receives the current database directly rather than a
  // Payables built over it.
  area.Bind("ParseBillCSV", read, Params("text"), [cell](std::string text) {
    return accounting::ParseBillCSV(cell->Current(), text);
  });

  // ---- Invoices ----
  area.Bind("CreateARInvoice", write,
            Params("customerID", "description", "dueDay", "items", "branch"),
            [cell, payables](int64_t customerID, std::string description, std::string dueDay,
                             std::vector<DocItemInput> items,
                             std::optional<uint64_t> branch) -> Result<models::ARInvoice> {
              // The invoice's branch is resolved in the same way as a bill's.
              ASSIGN_OR_RETURN(auto b, documentBranch(cell->Current(), branch));
              return payables().CreateARInvoice(customerID, description, dueDay, items, b);
            });
  // The invoice is posted under the signed-in user, and success queues the upload.
  area.Bind("PostARInvoice", write, Params("invoiceID", "userID"),
            [d = deps, payables](uint64_t invoiceID,
                                 std::optional<uint64_t> userID) -> Result<models::ARInvoice> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              return uploaded(d, payables().PostARInvoice(invoiceID, me));
            });
  // A received payment queues the upload when it succeeds.
  area.Bind("ReceiveARPayment", write, Params("invoiceID", "amount", "paymentMethod", "reference"),
            [d = deps, payables](uint64_t invoiceID, double amount, std::string paymentMethod,
                                 std::string reference) {
              return uploaded(
                  d, payables().ReceiveARPayment(invoiceID, amount, paymentMethod, reference));
            });
  area.Bind("VoidARInvoice", write, Params("invoiceID"), [d = deps, payables](uint64_t invoiceID) {
    return uploaded(d, payables().VoidARInvoice(invoiceID));
  });
  // customerID is a signed integer here, so a negative whole number passes argument reading and is
  // handed to GetARInvoices.
  area.Bind("GetARInvoices", read, Params("userID", "status", "customerID", "branch"),
            [cell, payables](std::optional<uint64_t> userID, std::string status,
                             int64_t customerID,
                             uint64_t branch) -> Result<std::vector<models::ARInvoice>> {
              ASSIGN_OR_RETURN(uint64_t scope, scopedBranch(cell->Current(), userID, branch));
              return payables().GetARInvoices(status, customerID, scope);
            });
  area.Bind("GetARAgingReport", read, Params("userID", "asAt", "branch"),
            [cell, payables](std::optional<uint64_t> userID, std::string asAt,
                             uint64_t branch) -> Result<nlohmann::json> {
              ASSIGN_OR_RETURN(uint64_t scope, scopedBranch(cell->Current(), userID, branch));
              return payables().ARAging(asAt, scope);
            });

  // ---- Bank accounts and reconciliation ----
  area.Bind("CreateBankAccount", write, Params("name", "ledgerAccountID", "openingBalance"),
            [banking](std::string name, uint64_t ledgerAccountID, double openingBalance) {
              return banking().CreateBankAccount(name, ledgerAccountID, openingBalance);
            });
  area.Bind("GetBankAccounts", read, [banking] { return banking().GetBankAccounts(); });
  // input must be a JSON object read through BankTxInput's TableSpec; null or an array is refused.
  area.Bind("AddBankTransaction", write, Params("bankAccountID", "input"),
            [banking](uint64_t bankAccountID, BankTxInput input) {
              return banking().AddBankTransaction(bankAccountID, input);
            });
  // The CSV is passed in whole as one text argument.
  area.Bind("ImportBankTransactionsCSV", write, Params("bankAccountID", "text"),
            [banking](uint64_t bankAccountID, std::string text) {
              return banking().ImportBankTransactionsCSV(bankAccountID, text);
            });
  // unreconciledOnly must be JSON true or false; 0 or 1 is refused.
  area.Bind("GetBankTransactions", read, Params("bankAccountID", "unreconciledOnly"),
            [banking](uint64_t bankAccountID, bool unreconciledOnly) {
              return banking().GetBankTransactions(bankAccountID, unreconciledOnly);
            });
  area.Bind("GetBankMatchCandidates", read, Params("transactionID"),
            [banking](uint64_t transactionID) {
              // The second argument is fixed at 7 here, and the page cannot set it.
              return banking().MatchCandidates(transactionID, 7);
            });
  area.Bind("MatchBankTransaction", write, Params("transactionID", "journalEntryID"),
            [banking](uint64_t transactionID, uint64_t journalEntryID) {
              return banking().MatchBankTransaction(transactionID, journalEntryID);
            });
  area.Bind("UnmatchBankTransaction", write, Params("transactionID"),
            [banking](uint64_t transactionID) {
              return banking().UnmatchBankTransaction(transactionID);
            });
  // The summary needs only read access; saving the same figures below needs write access.
  area.Bind("GetReconciliationSummary", read,
            Params("bankAccountID", "statementBalance", "asAt"),
            [banking](uint64_t bankAccountID, double statementBalance, std::string asAt) {
              return banking().GetReconciliationSummary(bankAccountID, statementBalance, asAt);
            });
  area.Bind("SaveReconciliation", write,
            Params("bankAccountID", "statementBalance", "asAt", "notes"),
            [banking](uint64_t bankAccountID, double statementBalance, std::string asAt,
                      std::string notes) {
              return banking().SaveReconciliation(bankAccountID, statementBalance, asAt, notes);
            });

  // ---- Expenses ----
  area.Bind("RecordExpense", write, Params("input"),
            [d = deps, cell, expenses](ExpenseInput input) -> Result<models::Expense> {
              // Recorded by whoever is signed in; the page's own value is only checked.
              ASSIGN_OR_RETURN(uint64_t me,
                               ActingUserID(input.RecordedBy == 0
                                                ? std::nullopt
                                                : std::optional<uint64_t>(input.RecordedBy)));
              // Whatever the page sent, RecordedBy is overwritten with the resolved user. A
              // RecordedBy of 0 is passed as no page value at all.
              input.RecordedBy = me;
              // The branch is resolved in place, and its error returns before anything is
              // recorded.
              ASSIGN_OR_RETURN(input.BranchID, documentBranch(cell->Current(), input.BranchID));
              // A recorded expense queues the journal upload on success.
              return uploaded(d, expenses().RecordExpense(input));
            });
  // branchID is narrowed to the user's scope before the expenses are listed.
  area.Bind("GetExpenses", read, Params("userID", "from", "to", "branchID"),
            [cell, expenses](std::optional<uint64_t> userID, std::string from, std::string to,
                             uint64_t branchID) -> Result<std::vector<models::Expense>> {
              ASSIGN_OR_RETURN(uint64_t scope, scopedBranch(cell->Current(), userID, branchID));
              return expenses().GetExpenses(from, to, scope);
            });
  // A void needs a reason as text, and success queues the upload.
  area.Bind("VoidExpense", write, Params("expenseID", "reason"),
            [d = deps, expenses](uint64_t expenseID, std::string reason) {
              return uploaded(d, expenses().VoidExpense(expenseID, reason));
            });
  // The summary uses the same scope narrowing as GetExpenses.
  area.Bind("GetExpenseSummary", read, Params("userID", "from", "to", "branchID"),
            [cell, expenses](std::optional<uint64_t> userID, std::string from, std::string to,
                             uint64_t branchID) -> Result<nlohmann::json> {
              ASSIGN_OR_RETURN(uint64_t scope, scopedBranch(cell->Current(), userID, branchID));
              return expenses().GetExpenseSummary(from, to, scope);
            });
}

}  // namespace zentrel
