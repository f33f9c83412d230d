// Test support for the date-bound accounting tools: the ledger fixture run in three time
// zones, one well east of UTC (Pacific/Auckland, +12/+13), one near it (Africa/Lagos, +1)
// and one west of it (America/New_York, -5/-4), so that a date compared as text or a day
// taken in the wrong zone shows up in at least one of them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ledger_fixture.h"
#include "support/scoped_env.h"

namespace zentrel::accounting::testing {

inline const char* const kTestZones[] = {"Africa/Lagos", "America/New_York", "Pacific/Auckland"};

class ZonedLedgerTest : public LedgerTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Set after the base fixture's zone and undone before it.
  zentrel::testing::ScopedTimeZone zone_{GetParam()};

  // Posts a two-line entry: `amount` debited to `debit` and credited to `credit`.
  Result<models::JournalEntry> post(const std::string& day, const std::string& reference,
                                    const std::string& debit, const std::string& credit,
                                    double amount) {
    return ledger().PostJournalEntry(
        day, reference, reference,
        {LineInput{acct(debit), amount, 0}, LineInput{acct(credit), 0, amount}});
  }
};

inline std::string ZoneName(const ::testing::TestParamInfo<const char*>& info) {
  std::string s = info.param;
  for (char& c : s) {
    if (c == '/') c = '_';
  }
  return s;
}

}  // namespace zentrel::accounting::testing

#define ZENTREL_IN_TEST_ZONES(Suite)                                                        \
  INSTANTIATE_TEST_SUITE_P(Zones, Suite,                                                    \
                           ::testing::ValuesIn(::zentrel::accounting::testing::kTestZones), \
                           ::zentrel::accounting::testing::ZoneName)
