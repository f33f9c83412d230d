// The journal as plain-text accounting. See ledger_text.h.
#include "accounting/ledger_text.h"

#include <cstdio>
#include <string>

#include "accounting/ledger.h"

namespace zentrel::accounting {

namespace {

// Payees and notes are one line each; a ';' would start a comment.
std::string oneLine(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (c == ';') c = ',';
  }
  return s;
}

void writeAmount(std::ostream& out, const std::string& account, double amount) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", amount);
  out << "    " << account << "    " << buf << '\n';
}

}  // namespace

// Writes each posted or reversed, undeleted entry as a plain-text transaction and returns how many
// were written. The query orders rows by entry and then line, so all lines of one entry arrive
// together and a change of ID starts a new header.
Result<int64_t> WriteJournalAsLedgerText(db::Connection& conn, std::ostream& out) {
  ASSIGN_OR_RETURN(
      db::Statement st,
      conn.Prepare("SELECT je.id, je.transaction_date, COALESCE(je.reference,''), "
                   "COALESCE(je.description,''), COALESCE(je.is_closing_entry,0), "
                   "COALESCE(je.branch_id,0), COALESCE(a.code, ''), COALESCE(jl.debit,0), "
                   "COALESCE(jl.credit,0) FROM journal_entries je JOIN journal_lines jl ON "
                   "jl.journal_entry_id = je.id LEFT JOIN accounts a ON a.id = jl.account_id "
                   "WHERE je.status IN ('posted','reversed') AND je.deleted_at IS NULL "
                   "ORDER BY je.id, jl.id"));
  int64_t entries = 0, current = 0;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) break;
    const int64_t id = st.Int(0);
    if (id != current) {
      current = id;
      ++entries;
      // An unparsable stored date falls back to the zero time, for which DocDate gives an empty
      // day.
      const std::string day = DocDate(Time::Parse(st.Text(1)).value_or(Time()).InLocal());
      const std::string reference = oneLine(st.Text(2));
      out << '\n' << day << " *" << (reference.empty() ? "" : " (" + reference + ")") << ' '
          << oneLine(st.Text(3)) << "\n    ; branch: " << st.Int(5) << '\n';
      if (st.Int(4) != 0) out << "    ; :closing:\n";
    }
    std::string account = st.Text(6);
    // The LEFT JOIN yields '' when the line's account row is missing, so such lines are written as
    // "unresolved".
    if (account.empty()) account = "unresolved";
    const double debit = st.Real(7), credit = st.Real(8);
    // Debit 5, credit 0 writes "5.00", and debit 0, credit 3 writes "-3.00". A line with both
    // writes two postings, and an all-zero line still writes "0.00".
    if (debit != 0 || credit == 0) writeAmount(out, account, debit);
    if (credit != 0) writeAmount(out, account, -credit);
  }
  return entries;
}

}  // namespace zentrel::accounting
