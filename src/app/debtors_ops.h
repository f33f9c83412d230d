// The debtors area: who owes what on credit sales, one customer's credit sales and
// repayments, and the recording of a repayment (debtors_ops.cpp). The branch asked for
// passes through the signed-in user's branch scope, and a repayment is recorded by the
// signed-in user; the page's user IDs are only checked against the session.
#pragma once

#include <functional>

#include "app/area.h"

namespace zentrel {

class TaskGroup;

struct DebtorsDeps : AreaDeps {
  // The upload of a recorded repayment and its journal entry runs here, in the background.
  TaskGroup* tasks = nullptr;
  // Pushes unsynced repayments and journal entries to the cloud (errors leave them for the
  // sync worker).
  std::function<void()> upload;
};

void RegisterDebtorsOps(OperationRegistry& registry, const DebtorsDeps& deps);

}  // namespace zentrel
