// Helpers shared by the accounting documents (payables.cpp, banking.cpp, expenses.cpp):
// days held as local noon, as-at bounds, references numbered inside the writing transaction.
//
// Thread-safety: plain functions; the ones taking a connection use it on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "accounting/ledger.h"
#include "core/result.h"
#include "core/timeutil.h"
#include "db/sqlite.h"
#include "models/config.h"

namespace zentrel::accounting::docs {

std::optional<uint64_t> branchOf(uint64_t branch);
Result<std::optional<models::TenantConfig>> config(db::Connection& conn);
// Local noon of a day text "YYYY-MM-DD" (so its local day is that day in every zone);
// nothing when the text is not a real date.
std::optional<Time> LocalNoonOf(const std::string& day);
// Local noon of the local day `days` after t's.
Time LocalNoonDaysAfter(const Time& t, int days);
// Days since 1970-01-01 of t's local calendar day.
int64_t LocalDayNumber(const Time& t);
// The end of the local day `day`, or of today's when it is not a real date.
Time AsAtEnd(const std::string& day, const Time& now);
// The next "<prefix>-<marker>-<n>" of `table` (a name written in the code), read inside the
// caller's write transaction so that two writers never draw the same number.
Result<std::string> NextReference(db::Connection& conn, const char* table, const char* prefix,
                                  const std::string& terminal);
// `base`, or `base-2`, `base-3`, ... : the first that no entry carries yet.
Result<std::string> FreeEntryReference(const Ledger& ledger, const std::string& base);
// A decimal number of a text field, 0 when it does not read as one.
double DecimalOf(const std::string& field);

}  // namespace zentrel::accounting::docs
