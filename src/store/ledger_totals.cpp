// Running totals of the ledger, kept by triggers. See ledger_totals.h.
#include "store/ledger_totals.h"

#include <string>

namespace zentrel::store {

namespace {

// The key of an entry's row, from its columns under a given name (NEW, OLD or je).
std::string keyColumns(const std::string& e) {
  return "COALESCE(CAST(strftime('%Y%m', " + e + ".transaction_date) AS INTEGER), 0), COALESCE(" + e +
         ".branch_id, 0), COALESCE(" + e + ".is_closing_entry, 0) != 0";
}

std::string counted(const std::string& e) {
  return "(" + e + ".status IN ('posted','reversed') AND " + e + ".deleted_at IS NULL)";
}

// Adds `sign` times the amounts of the lines selected by `from` (a FROM ... WHERE ...
// clause naming the line `jl` and the entry `e`) to their rows.
std::string addLines(const std::string& e, const char* sign, const std::string& from) {
  return "INSERT INTO ledger_period_totals (account_id, month, branch_id, closing, debit, credit, lines) "
         "SELECT COALESCE(jl.account_id, 0), " +
         keyColumns(e) + ", " + sign + " * SUM(COALESCE(jl.debit, 0)), " + sign +
         " * SUM(COALESCE(jl.credit, 0)), " + sign + " * COUNT(*) " + from +
         " GROUP BY COALESCE(jl.account_id, 0) "
         "ON CONFLICT (month, branch_id, closing, account_id) DO UPDATE SET "
         "debit = debit + excluded.debit, credit = credit + excluded.credit, lines = lines + excluded.lines;";
}

// The same for one line given by its columns (NEW or OLD) within its entry.
std::string addLine(const std::string& line, const char* sign) {
  return "INSERT INTO ledger_period_totals (account_id, month, branch_id, closing, debit, credit, lines) "
         "SELECT COALESCE(" + line + ".account_id, 0), " + keyColumns("je") + ", " + sign +
         " * COALESCE(" + line + ".debit, 0), " + sign + " * COALESCE(" + line +
         ".credit, 0), " + sign + " FROM journal_entries je WHERE je.id = " + line + ".journal_entry_id AND " +
         counted("je") +
         " ON CONFLICT (month, branch_id, closing, account_id) DO UPDATE SET "
         "debit = debit + excluded.debit, credit = credit + excluded.credit, lines = lines + excluded.lines;";
}

// Whether an update of an entry moves its lines from one row to another (or in or out of
// the counted journal).
const std::string kEntryMoved =
    "(" + counted("OLD") + " IS NOT " + counted("NEW") +
    " OR OLD.transaction_date IS NOT NEW.transaction_date OR OLD.branch_id IS NOT NEW.branch_id "
    "OR OLD.is_closing_entry IS NOT NEW.is_closing_entry)";

}  // namespace

int MonthKey(const Time& t) {
  const Time::Civil c = t.InUTC().Fields();
  return c.year * 100 + c.month;
}

Time MonthStart(int key) { return Time(DaysFromCivil(key / 100, key % 100, 1) * 86400, 0, 0); }

int NextMonthKey(int key) { return key % 100 == 12 ? (key / 100 + 1) * 100 + 1 : key + 1; }

Status EnsureLedgerTotals(db::Connection& conn) {
  ASSIGN_OR_RETURN(db::Value exists,
                   conn.Scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                               {db::V(std::string(kLedgerTotalsTable))}));
  const bool fresh = std::get<int64_t>(exists) == 0;
  const std::string lineFromEntry = "FROM journal_lines jl WHERE jl.journal_entry_id = ";
  const std::string statements[] = {
      "CREATE TABLE IF NOT EXISTS ledger_period_totals ("
      "month INTEGER NOT NULL, branch_id INTEGER NOT NULL, closing INTEGER NOT NULL, "
      "account_id INTEGER NOT NULL, debit REAL NOT NULL DEFAULT 0, credit REAL NOT NULL DEFAULT 0, "
      "lines INTEGER NOT NULL DEFAULT 0, "
      "PRIMARY KEY (month, branch_id, closing, account_id)) WITHOUT ROWID",
      "CREATE TRIGGER IF NOT EXISTS ledger_totals_line_added AFTER INSERT ON journal_lines BEGIN " +
          addLine("NEW", "1") + " END",
      "CREATE TRIGGER IF NOT EXISTS ledger_totals_line_removed AFTER DELETE ON journal_lines BEGIN " +
          addLine("OLD", "-1") + " END",
      "CREATE TRIGGER IF NOT EXISTS ledger_totals_line_changed AFTER UPDATE OF account_id, debit, "
      "credit, journal_entry_id ON journal_lines BEGIN " +
          addLine("OLD", "-1") + " " + addLine("NEW", "1") + " END",
      "CREATE TRIGGER IF NOT EXISTS ledger_totals_entry_left AFTER UPDATE OF status, deleted_at, "
      "transaction_date, branch_id, is_closing_entry ON journal_entries WHEN " +
          counted("OLD") + " AND " + kEntryMoved + " BEGIN " +
          addLines("OLD", "-1", lineFromEntry + "OLD.id") + " END",
      "CREATE TRIGGER IF NOT EXISTS ledger_totals_entry_joined AFTER UPDATE OF status, deleted_at, "
      "transaction_date, branch_id, is_closing_entry ON journal_entries WHEN " +
          counted("NEW") + " AND " + kEntryMoved + " BEGIN " +
          addLines("NEW", "1", lineFromEntry + "NEW.id") + " END",
      "CREATE TRIGGER IF NOT EXISTS ledger_totals_entry_removed AFTER DELETE ON journal_entries "
      "WHEN " +
          counted("OLD") + " BEGIN " + addLines("OLD", "-1", lineFromEntry + "OLD.id") + " END",
  };
  std::unique_ptr<db::Transaction> tx;
  if (!conn.InTransaction()) {
    ASSIGN_OR_RETURN(tx, db::Transaction::Begin(conn));
  }
  for (const auto& sql : statements) RETURN_IF_ERROR(conn.Exec(sql));
  if (fresh) {
    RETURN_IF_ERROR(conn.Exec(
        "INSERT INTO ledger_period_totals (account_id, month, branch_id, closing, debit, credit, lines) "
        "SELECT COALESCE(jl.account_id, 0), " +
        keyColumns("je") +
        ", SUM(COALESCE(jl.debit, 0)), SUM(COALESCE(jl.credit, 0)), COUNT(*) FROM journal_entries je "
        "JOIN journal_lines jl ON jl.journal_entry_id = je.id WHERE " +
        counted("je") + " GROUP BY 1, 2, 3, 4"));
  }
  if (tx) RETURN_IF_ERROR(tx->Commit());
  return Ok();
}

}  // namespace zentrel::store
