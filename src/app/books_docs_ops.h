// The accounting documents area: vendors, bills and invoices with their payments and ageing
// (accounting/payables.h), bank accounts and their reconciliation (accounting/banking.h) and
// expenses (accounting/expenses.h). Reads need "accounting:read", writes "accounting:write";
// who acts is the signed-in user (a user ID the page passes is only checked against the
// session), and the branch a list or ageing shows passes through that user's branch scope.
// Every write that posts to the ledger starts the journal upload in the background.
#pragma once

#include <functional>

#include "app/area.h"

namespace zentrel {

class TaskGroup;

struct BooksDocsDeps : AreaDeps {
  // The journal upload runs here as one keyed task, so a burst of postings leads to one run.
  TaskGroup* tasks = nullptr;
  std::function<void()> uploadJournal;
};

void RegisterBooksDocsOps(OperationRegistry& registry, const BooksDocsDeps& deps);

}  // namespace zentrel
