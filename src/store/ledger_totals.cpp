// Running totals of the ledger, kept by triggers. See ledger_totals.h.
#include "store/ledger_totals.h"

#include <string>

namespace zentrel::store {

namespace {

// The two tables of totals: by UTC month and by UTC day, keyed by what strftime gives.
struct Grain {
  const char* table;
  const char* format;
};
constexpr Grain kGrains[] = {{kLedgerTotalsTable, "%Y%m"}, {kLedgerDayTotalsTable, "%Y%m%d"}};

// The key of an entry's row, from its columns under a given name (NEW, OLD or je).
std::string keyColumns(const Grain& g, const std::string& e) {
  return std::string("COALESCE(CAST(strftime('") + g.format + "', " + e +
         ".transaction_date) AS INTEGER), 0), COALESCE(" + e + ".branch_id, 0), COALESCE(" + e +
         ".is_closing_entry, 0) != 0";
}

std::string counted(const std::string& e) {
  return "(" + e + ".status IN ('posted','reversed') AND " + e + ".deleted_at IS NULL)";
}

std::string upsert() {
  return std::string(" ON CONFLICT (period, branch_id, closing, account_id) DO UPDATE SET ") +
         "debit = debit + excluded.debit, credit = credit + excluded.credit, lines = lines + "
         "excluded.lines;";
}

std::string insertInto(const Grain& g) {
  return std::string("INSERT INTO ") + g.table +
         " (account_id, period, branch_id, closing, debit, credit, lines) ";
}

// Adds `sign` times the amounts of the lines selected by `from` (a FROM ... WHERE ...
// clause naming the line `jl`) of the entry `e` to their rows of both tables.
std::string addLines(const std::string& e, const char* sign, const std::string& from) {
  std::string out;
  for (const Grain& g : kGrains) {
    out += insertInto(g) + "SELECT COALESCE(jl.account_id, 0), " + keyColumns(g, e) + ", " + sign +
           " * SUM(COALESCE(jl.debit, 0)), " + sign + " * SUM(COALESCE(jl.credit, 0)), " + sign +
           " * COUNT(*) " + from + " GROUP BY COALESCE(jl.account_id, 0)" + upsert() + " ";
  }
  return out;
}

// The same for one line given by its columns (NEW or OLD) within its entry.
std::string addLine(const std::string& line, const char* sign) {
  std::string out;
  for (const Grain& g : kGrains) {
    out += insertInto(g) + "SELECT COALESCE(" + line + ".account_id, 0), " + keyColumns(g, "je") +
           ", " + sign + " * COALESCE(" + line + ".debit, 0), " + sign + " * COALESCE(" + line +
           ".credit, 0), " + sign + " FROM journal_entries je WHERE je.id = " + line +
           ".journal_entry_id AND " + counted("je") + upsert() + " ";
  }
  return out;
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

int DayKey(const Time& t) {
  const Time::Civil c = t.InUTC().Fields();
  return (c.year * 100 + c.month) * 100 + c.day;
}

Time DayStart(const Time& t) {
  const int64_t s = t.UnixSeconds();
  return Time((s >= 0 ? s / 86400 : (s - 86399) / 86400) * 86400, 0, 0);
}

Status EnsureLedgerTotals(db::Connection& conn) {
  std::unique_ptr<db::Transaction> tx;
  if (!conn.InTransaction()) {
    ASSIGN_OR_RETURN(tx, db::Transaction::Begin(conn));
  }
  for (const Grain& g : kGrains) {
    ASSIGN_OR_RETURN(db::Value exists,
                     conn.Scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                 {db::V(std::string(g.table))}));
    if (std::get<int64_t>(exists) != 0) continue;
    RETURN_IF_ERROR(conn.Exec(std::string("CREATE TABLE ") + g.table +
                              " (period INTEGER NOT NULL, branch_id INTEGER NOT NULL, closing INTEGER "
                              "NOT NULL, account_id INTEGER NOT NULL, debit REAL NOT NULL DEFAULT 0, "
                              "credit REAL NOT NULL DEFAULT 0, lines INTEGER NOT NULL DEFAULT 0, "
                              "PRIMARY KEY (period, branch_id, closing, account_id)) WITHOUT ROWID"));
    // A table made now starts from the journal as it stands.
    RETURN_IF_ERROR(conn.Exec(insertInto(g) + "SELECT COALESCE(jl.account_id, 0), " + keyColumns(g, "je") +
                              ", SUM(COALESCE(jl.debit, 0)), SUM(COALESCE(jl.credit, 0)), COUNT(*) FROM "
                              "journal_entries je JOIN journal_lines jl ON jl.journal_entry_id = je.id "
                              "WHERE " +
                              counted("je") + " GROUP BY 1, 2, 3, 4"));
    // Triggers name the tables they write, so a missing table means they change too.
    for (const char* trigger : {"ledger_totals_line_added", "ledger_totals_line_removed", "ledger_totals_line_changed",
                                "ledger_totals_entry_left", "ledger_totals_entry_joined", "ledger_totals_entry_removed"}) {
      RETURN_IF_ERROR(conn.Exec(std::string("DROP TRIGGER IF EXISTS ") + trigger));
    }
  }
  const std::string lineFromEntry = "FROM journal_lines jl WHERE jl.journal_entry_id = ";
  const std::string triggers[] = {
      "CREATE TRIGGER IF NOT EXISTS ledger_totals_line_added AFTER INSERT ON journal_lines BEGIN " +
          addLine("NEW", "1") + " END",
      "CREATE TRIGGER IF NOT EXISTS ledger_totals_line_removed AFTER DELETE ON journal_lines BEGIN " +
          addLine("OLD", "-1") + " END",
      "CREATE TRIGGER IF NOT EXISTS ledger_totals_line_changed AFTER UPDATE OF account_id, debit, "
      "credit, journal_entry_id ON journal_lines BEGIN " +
          addLine("OLD", "-1") + addLine("NEW", "1") + " END",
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
  for (const auto& sql : triggers) RETURN_IF_ERROR(conn.Exec(sql));
  if (tx) RETURN_IF_ERROR(tx->Commit());
  return Ok();
}

std::string TotalsKeySql(bool daily) {
  return keyColumns(kGrains[daily ? 1 : 0], "je");
}

}  // namespace zentrel::store
