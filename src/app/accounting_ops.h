// The accounting area: the ledger screens, the statements and the daily sales summary
// (accounting_ops.cpp).
#pragma once

#include "app/area.h"
#include "core/clock.h"

namespace zentrel {

struct AccountingDeps : AreaDeps {
  // "Now" for the daily summary.
  ClockPtr clock;
};

void RegisterAccountingOps(OperationRegistry& registry, const AccountingDeps& deps);

}  // namespace zentrel
