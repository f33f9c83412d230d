// The books-calendar area: the fiscal calendar and the year-end close, the fixed-asset
// register and its depreciation, budgets against actuals, and the repair of sales missing
// from the ledger (books_calendar_ops.cpp). Reads need "accounting:read", writes
// "accounting:write"; the branch a report covers follows the signed-in user's scope.
#pragma once

#include <functional>

#include "app/area.h"

namespace zentrel {

class TaskGroup;

struct BooksCalendarDeps : AreaDeps {
  // Entries booked by a gap repair are pushed to the cloud here, as one keyed task.
  TaskGroup* tasks = nullptr;
  std::function<void()> uploadJournal;
};

void RegisterBooksCalendarOps(OperationRegistry& registry, const BooksCalendarDeps& deps);

}  // namespace zentrel
