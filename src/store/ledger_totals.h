// The ledger's running totals: debit, credit and the number of lines per account, per
// branch, per UTC calendar month and per UTC day (two tables of one shape), with the
// year-end closing entries apart, over the counted journal (entries posted or reversed and
// not deleted).
//
// SQLite triggers on journal_entries and journal_lines keep the tables up to date inside
// whatever transaction writes the journal (postings, voids, reversals, entries mirrored
// from the cloud, a reset), so a statement adds whole months and whole days from them and
// reads only the lines of the part of a day it cuts into. The ledger's full recomputation checks it against
// the lines and corrects it (accounting/ledger.cpp).
//
// Stateless; runs on the caller's connection.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "core/timeutil.h"
#include "db/sqlite.h"

namespace zentrel::store {

inline constexpr const char* kLedgerTotalsTable = "ledger_period_totals";  // period: YYYYMM
inline constexpr const char* kLedgerDayTotalsTable = "ledger_day_totals";  // period: YYYYMMDD

// Creates the tables and their triggers when missing; a table created now is filled from
// the journal in the same transaction. Safe to call at every open.
Status EnsureLedgerTotals(db::Connection& conn);

// The month key the table uses for an instant: year * 100 + month of its UTC date (the
// key SQLite's strftime('%Y%m', ...) gives a stored accounting date).
int MonthKey(const Time& t);
// The first instant (UTC midnight of the 1st) of a month key, and the key after it.
Time MonthStart(int key);
int NextMonthKey(int key);
// The day key (year * 10000 + month * 100 + day of the UTC date) and the UTC midnight that
// starts t's UTC day.
int DayKey(const Time& t);
Time DayStart(const Time& t);
// The key columns of a row for the entry `je` (period, branch, closing), as SQL, for the
// monthly or the daily table.
std::string TotalsKeySql(bool daily);

}  // namespace zentrel::store
