// The journal as plain-text double-entry accounting: one transaction per counted entry (posted
// or reversed, not deleted), dated by its local accounting day, each line on the account's
// code with debits positive and credits negative. Year-end closing entries carry the tag
// "closing" and every entry its branch as "branch:<id>", so a plain-text accounting tool can
// reproduce any statement (e.g. `ledger -f FILE bal -e 2027-01-01 not %closing`). Lines whose
// account this terminal does not know are written to the account "unresolved".
//
// Used to hand the books to an accountant's tools and to check the statements against an
// independent implementation. Reads in one pass on the caller's connection; no state.
#pragma once

#include <ostream>

#include "core/result.h"
#include "db/sqlite.h"

namespace zentrel::accounting {

// Writes the whole counted journal to `out` in entry order; answers the number of entries.
Result<int64_t> WriteJournalAsLedgerText(db::Connection& conn, std::ostream& out);

}  // namespace zentrel::accounting
