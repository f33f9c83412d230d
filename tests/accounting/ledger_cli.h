// Test support: the journal read back by an independent double-entry tool (`ledger`, from
// Debian's packages). The journal is written with WriteJournalAsLedgerText and `ledger bal`
// answers each account's debit-minus-credit sum for the query given.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "accounting/ledger_text.h"
#include "db/database.h"

namespace zentrel::accounting::testing {

// Account code -> debit minus credit, as `ledger` sums it over `query` (arguments after
// "bal", e.g. "-e 2027-01-01" or "-b 2026-01-01 -e 2026-04-01 not %closing").
inline std::map<std::string, double> LedgerCliBalances(const db::DbPtr& database, const std::string& file,
                                                       const std::string& query) {
  std::map<std::string, double> out;
  {
    std::ofstream text(file);
    auto lease = database->Acquire();
    EXPECT_TRUE(lease.ok());
    if (!lease.ok()) return out;
    auto written = WriteJournalAsLedgerText(**lease, text);
    EXPECT_TRUE(written.ok()) << written.error().Message();
  }
  const std::string cmd = "ledger -f '" + file + "' bal --flat --no-total --empty --balance-format '%(account)\\t%(quantity(display_total))\\n' " +
                          query + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return out;
  char buf[512];
  std::string all;
  while (fgets(buf, sizeof buf, pipe) != nullptr) all += buf;
  EXPECT_EQ(pclose(pipe), 0) << all;
  std::istringstream lines(all);
  std::string line;
  while (std::getline(lines, line)) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    out[line.substr(0, tab)] = std::stod(line.substr(tab + 1));
  }
  return out;
}

}  // namespace zentrel::accounting::testing
