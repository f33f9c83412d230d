// The standard chart of accounts a fresh terminal's ledger starts with.
//
// The automatic postings, statements and reports find their accounts by code, so the codes
// here are part of the system's contract (1030 cash drawers, 1060 bank, 1095 unsettled
// takings, 1200 receivables, 1520 inventory, 2100 payables, 2200/2300 VAT, 2460 customer
// deposits, 3560 retained earnings, 4200 sales, 4460 miscellaneous revenue, 5020 cost of
// sales, 5630 cash short/over, 5635 damaged stock, and the cash and card accounts 1020 to
// 1089). The seed inserts the rows in this order, each as a system account with a zero
// balance.
//
// Account types: "H" heading, "A" sub-account rolling into the next "S" subtotal, "S"
// subtotal, "G" ordinary account, "T" section total. Only "A" and "G" rows take postings.
//
// Thread-safety: the table is immutable static data.
#pragma once

#include <cstdint>
#include <vector>

#include "models/accounting.h"

namespace zentrel::models {

struct StandardAccount {
  const char* code;
  const char* name;
  const char* category;     // asset, liability, equity, revenue, expense
  const char* subCategory;  // current_asset, fixed_asset, contra_asset, ...
  const char* accountType;  // H, A, S, G or T
};

// The standard chart, in seeding order.
const std::vector<StandardAccount>& StandardChart();

// The Account row seeded for one standard account: a system account of the tenant with a
// zero balance.
Account ToAccount(const StandardAccount& row, uint64_t tenantID);

}  // namespace zentrel::models
