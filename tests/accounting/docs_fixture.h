// Test support for the accounting documents: the ledger fixture in the time zone named by
// ZENTREL_TEST_TZ (Africa/Lagos when unset), so that the same tests run again under zones
// far west and far east of UTC, with day texts relative to the local today.
#pragma once

#include <cstdlib>
#include <string>

#include "accounting/ledger.h"
#include "accounting/ledger_fixture.h"
#include "core/timeutil.h"
#include "support/scoped_env.h"

namespace zentrel::accounting::testing {

inline const char* documentsTestZone() {
  const char* zone = std::getenv("ZENTREL_TEST_TZ");
  return zone && *zone ? zone : "Africa/Lagos";
}

class DocsTest : public LedgerTest {
 protected:
  // The local day `offset` days from today, as "YYYY-MM-DD".
  static std::string dayFromToday(int offset) {
    const Time::Civil c = Time::Now().InLocal().Fields();
    int y = 0, m = 0, d = 0;
    CivilFromDays(DaysFromCivil(c.year, c.month, c.day) + offset, y, m, d);
    return Format("%04d-%02d-%02d", y, m, d);
  }

  double balanceOf(const std::string& code) {
    return recomputedBalances()[acct(code)];
  }

 private:
  // Constructed after the base's zone, so this one is in force during the test.
  zentrel::testing::ScopedTimeZone docsZone_{documentsTestZone()};
};

}  // namespace zentrel::accounting::testing
