// The ledger's running totals: debit, credit and the number of lines per account, per branch, per UTC calendar
// month, with the year-end closing entries apart, over the counted journal (entries posted
// or reversed and not deleted).
//
// SQLite triggers on journal_entries and journal_lines keep the table up to date inside
// whatever transaction writes the journal (postings, voids, reversals, entries mirrored
// from the cloud, a reset), so the statements can add whole months from it and read only
// the lines of the months they cut into. The ledger's full recomputation checks it against
// the lines and corrects it (accounting/ledger.cpp).
//
// Stateless; runs on the caller's connection.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "core/timeutil.h"
#include "db/sqlite.h"

namespace zentrel::store {

inline constexpr const char* kLedgerTotalsTable = "ledger_period_totals";

// Creates the table and its triggers when missing; a table created now is filled from the
// journal in the same transaction. Safe to call at every open.
Status EnsureLedgerTotals(db::Connection& conn);

// The month key the table uses for an instant: year * 100 + month of its UTC date (the
// key SQLite's strftime('%Y%m', ...) gives a stored accounting date).
int MonthKey(const Time& t);
// The first instant (UTC midnight of the 1st) of a month key, and the key after it.
Time MonthStart(int key);
int NextMonthKey(int key);

}  // namespace zentrel::store
