// Ledger: the double-entry book of this terminal's local database.
//
// Every money movement of the system ends here as a JournalEntry with two or more
// JournalLines whose debits equal their credits: postings made by hand from the accounting
// screens, the automatic postings of trading events (postings.h) and the postings of the
// other accounting documents. The ledger also owns the identity scheme of entries (random
// UIDs, and name-based UIDs for postings several terminals make for the same event), the
// fiscal-period lock, reversal and void, the cached account balances, and Movements: the one
// grouped query that every statement (statements.cpp) is computed from.
//
// A Ledger is a thin value over the database handle and keeps no state between calls;
// construct one wherever it is needed. Errors are returned as values with the messages the
// accounting screens show; the ledger logs nothing itself. Without a database handle every
// operation answers "the local database is not open". A Ledger may also be bound to one
// connection on which the caller holds a transaction (the batch booking of sales): its
// writes then become savepoints of that transaction, so one failed posting leaves the
// others of the batch in place.
//
// Money: lines are rounded to the kobo (RoundKobo) before they are checked and stored; an
// entry balances when its debits and credits differ by less than half a kobo.
//
// Accounting dates: a day text "YYYY-MM-DD" becomes 12:00 UTC of that day, so the day stays
// the same in every zone within twelve hours of UTC; no day means the current instant.
//
// The operations of the automatic postings (postSale and friends) are declared here, as
// members, and defined in postings.cpp; the five statements likewise in statements.cpp.
//
// Cached balances: every write adds the amounts it books (or takes away the ones a void
// removes) to the accounts' balances inside its own transaction, so a posting costs the
// same on a long ledger as on an empty one. RecalculateBalances is the full recomputation
// that checks and repairs them.
//
// Thread-safety: a Ledger may be used from any thread; each operation takes its own pooled
// connection (a bound Ledger belongs to the thread that holds its connection). Writes run
// in BEGIN IMMEDIATE transactions, so SQLite serialises them. Callers that check for an
// entry by reference and then post it (the trading postings) serialise that pair with
// salePostingLock() (postings.h).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/timeutil.h"
#include "db/database.h"
#include "models/accounting.h"

namespace zentrel::models {
struct Sale;
}  // namespace zentrel::models

namespace zentrel::accounting {

// The namespace of name-based entry UIDs. Every terminal and the cloud derive shared UIDs
// under it, so it must never change once entries exist.
inline constexpr const char* kSharedEntryNamespace = "6f9c1d84-3b21-4f52-9a7e-1d0c5b8e2af6";

// One requested line of a posting (JSON: account_id, debit, credit).
struct LineInput {
  uint64_t AccountID = 0;
  double Debit = 0;
  double Credit = 0;
};
void to_json(nlohmann::json& j, const LineInput& line);
// Missing keys read as 0; a value of the wrong type throws nlohmann::json::type_error.
void from_json(const nlohmann::json& j, LineInput& line);

// The sums of one account's lines in a query window.
struct Movement {
  double Debit = 0;
  double Credit = 0;
};
using MovementMap = std::map<uint64_t, Movement>;  // by account ID

// A window cut in two at a point in time: the lines dated before the cut, the lines from it
// on, and of those the ones whose entry carries no branch.
struct SplitMovements {
  MovementMap Before;
  MovementMap After;
  MovementMap AfterUnassigned;
};

// Natural balance: debit - credit for "asset" and "expense" (any letter case), credit -
// debit for every other category. Contra-asset accounts therefore show negative balances.
double NaturalBalance(const std::string& category, const Movement& m);
bool IsDebitNatured(const std::string& category);
// Net income over movements: revenue (credit - debit) minus expense (debit - credit), by
// category alone, so contra-revenue accounts reduce it.
double NetIncomeOf(const std::vector<models::Account>& chart, const MovementMap& movements);
// Headings, subtotals and totals ("H", "S", "T") take no lines.
bool IsStructural(const std::string& accountType);

// The indexes the ledger's queries rely on, created when missing (at every open of the
// database by the application): entries by accounting date (an index on
// julianday(transaction_date), the form every date bound of the ledger compares in, that
// also holds the columns the statements filter on), lines
// by entry covering the amounts the statements sum, and sales by terminal and time for the
// reconciliation passes.
Status EnsureLedgerIndexes(db::Connection& conn);

// Date functions of the accounting screens.
//   ReportStart  local midnight of a day text, or the zero time when empty or unparsable;
//   ReportEnd    the last nanosecond of that local day, or the zero time likewise;
//   EndOfDay     the last nanosecond of t's calendar day in t's own offset;
//   DocDate      t's local day text, "" for the zero time.
Time ReportStart(const std::string& day);
Time ReportEnd(const std::string& day);
Time EndOfDay(const Time& t);
std::string DocDate(const Time& t);
// A strict "YYYY-MM-DD" with a real calendar date.
bool ParseDayText(const std::string& day, int& year, int& month, int& dayOfMonth);
// 12:00 UTC of a calendar day: the stored accounting date of that day.
Time AccountingNoon(int year, int month, int day);
// The same local wall time `months` calendar months away (days overflow like mktime).
Time AddMonthsLocal(const Time& t, int months);

class Ledger {
 public:
  explicit Ledger(db::DbPtr db) : db_(std::move(db)) {}
  // A Ledger working on `conn` (a connection of `db`) inside the caller's transaction.
  Ledger(db::DbPtr db, db::Connection& conn) : db_(std::move(db)), bound_(&conn) {}
  const db::DbPtr& Database() const { return db_; }
  // The ledger's "now" (undated postings, "today" in statements): its database's clock.
  Time Now() const;

  // ---- Posting ------------------------------------------------------------------------

  // A posting with a fresh random UID on the terminal's own branch. `date` is a day text or
  // empty (now). Returns the stored entry with its lines.
  Result<models::JournalEntry> PostJournalEntry(const std::string& date,
                                                const std::string& reference,
                                                const std::string& description,
                                                const std::vector<LineInput>& lines);
  // A posting several terminals may make for the same event: its UID is the name-based UID
  // of `reference`, so only one of them can exist. `branch`, when given, replaces the
  // configured branch. A second posting of the same reference fails on the unique UID.
  Result<models::JournalEntry> PostSharedForBranch(std::optional<uint64_t> branch,
                                                   const std::string& date,
                                                   const std::string& reference,
                                                   const std::string& description,
                                                   const std::vector<LineInput>& lines);
  // The common posting routine. Checks, in order, and the first failure writes nothing:
  // at least two lines; the day text; balance after rounding; every account exists and is
  // not structural; the fiscal period is not locked. Entry and lines are written in one
  // transaction; afterwards the balances of the touched accounts are refreshed.
  Result<models::JournalEntry> postForBranchWithUID(const std::string& uid,
                                                    std::optional<uint64_t> branch,
                                                    const std::string& date,
                                                    const std::string& reference,
                                                    const std::string& description,
                                                    const std::vector<LineInput>& lines);

  // Posts the mirror image of an entry ("REV-" reference, same branch and closing-entry
  // flag) and marks the entry "reversed", both in one transaction. Reversed and voided
  // entries are refused.
  Result<models::JournalEntry> ReverseJournalEntry(uint64_t id, const std::string& reason);
  // Marks an entry "voided" (it then counts nowhere) and appends the reason to its
  // description. Refused for reversed and voided entries and inside a locked period.
  Status VoidJournalEntry(uint64_t id, const std::string& reason);
  // One entry "OB-<day>" flagged as the opening balances.
  Result<models::JournalEntry> PostOpeningBalances(const std::string& date,
                                                   const std::vector<LineInput>& lines);

  // ---- Accounts -----------------------------------------------------------------------

  // The account with this code (the lowest ID when several share it); nothing when there is
  // none or the query fails.
  std::optional<models::Account> LookupAccount(const std::string& code) const;
  // Like LookupAccount, but refuses a missing code and a structural row with a message.
  Result<models::Account> PostingAccount(const std::string& code) const;
  // A user-made account of the configured tenant. Category must be one of asset,
  // liability, equity, revenue, expense (stored lower-case) and the type one of A, G, H, S,
  // T (stored upper-case); the code must be new to this database's chart, whichever tenant
  // the existing row carries (the seed is written before onboarding sets the tenant, and
  // look-ups by code see every row).
  Result<models::Account> CreateCustomAccount(const std::string& code, const std::string& name,
                                              const std::string& category,
                                              const std::string& subCategory,
                                              const std::string& accountType);
  // Every account ordered by code (text order).
  Result<std::vector<models::Account>> ChartAccounts() const;
  // Recalculates every cached balance first (not the monthly totals), then answers
  // ChartAccounts.
  Result<std::vector<models::Account>> GetChartOfAccounts();

  // ---- Reading the journal ------------------------------------------------------------

  // Entries of every status with their lines, newest first, bounded by the day texts when
  // given; at most `limit` when 1 <= limit <= 2000, else at most 500.
  Result<std::vector<models::JournalEntry>> GetJournalEntries(const std::string& from,
                                                              const std::string& to,
                                                              int limit) const;
  // {"entry", "source_kind", "source"}: the document behind an entry (sale, expense, bill
  // or invoice), found by the entry's reference; "journal" with a null source otherwise.
  Result<nlohmann::json> GetJournalEntrySource(uint64_t id) const;

  // The one query behind every statement: debit and credit sums per account over
  // counted entries (posted or reversed, not deleted). Whole months come from the running
  // totals, so the cost follows the window's months, not the journal's length. A zero `from` / `to` leaves that
  // side open; `branch` 0 means all branches unless `unassignedOnly` asks for entries of no
  // branch; an empty `accountIDs` means all accounts.
  Result<MovementMap> Movements(const Time& from, const Time& to, uint64_t branch,
                                bool unassignedOnly, const std::vector<uint64_t>& accountIDs,
                                bool excludeClosing) const;
  // Movements over [from, to] split at `split` (see SplitMovements), each line read once;
  // `branch` 0 means all branches, an empty `accountIDs` all accounts.
  Result<SplitMovements> MovementsAroundSplit(const Time& from, const Time& split, const Time& to,
                                              uint64_t branch,
                                              const std::vector<uint64_t>& accountIDs,
                                              bool excludeClosing) const;
  Result<double> NetIncomeIn(const Time& from, const Time& to, uint64_t branch, bool unassignedOnly,
                             const std::vector<uint64_t>& accountIDs, bool excludeClosing) const;

  // The full recomputation of cached balances from all counted entries of all branches,
  // written only where they differ; it also checks and corrects the running monthly totals
  // the statements read (store/ledger_totals.h). The sums and the stored balances are read in one read
  // transaction, outside any write lock, and each difference is then added as a correction,
  // so postings committed meanwhile (which add their own amounts) are never overwritten.
  Status RecalculateBalances();
  Status RecalculateBalancesFor(const std::vector<uint64_t>& accountIDs);

  // The first period (by ID) whose dates cover the instant.
  std::optional<models::FiscalPeriod> PeriodCovering(const Time& instant) const;
  // True when postings at the instant are refused: any period covering it is locked (not
  // only the first), or a closed fiscal year covers it. A failed look-up counts as locked.
  bool PeriodIsLocked(const Time& instant) const;
  // The year-end closing entry of fiscal year `yearID`, on the terminal's branch, flagged
  // as a closing entry in the same insert. The locks of that year's own periods do not stop
  // it (the close locks them all itself); every other check of a posting applies.
  Result<models::JournalEntry> PostClosingEntry(uint64_t yearID, const std::string& date,
                                                const std::string& reference,
                                                const std::string& description,
                                                const std::vector<LineInput>& lines);
  // Clears synced_at so that the journal upload sends the entry again.
  Status MarkEntryDirty(uint64_t id);
  // True when an entry that is not soft-deleted has exactly this reference, whatever its
  // status.
  Result<bool> EntryExists(const std::string& reference) const;

  static std::string SharedEntryUID(const std::string& reference);
  // `uid` unchanged when it is not blank, else a new random UID.
  static std::string entryUID(const std::string& uid);

  // ---- Automatic postings of trading events (postings.cpp) ----------------------------

  // Debit lines of a sale's settlement: the accounts of a split breakdown, the remainder to
  // unsettled takings, or the whole total to the payment method's account.
  Result<std::vector<LineInput>> settlementLines(const std::string& paymentMethod,
                                                 const std::string& breakdown, double total) const;
  // The sale posting: settlement debits, sales and VAT credits, cost of goods. `shared`
  // gives the entry the name-based UID of `reference`.
  Status postSale(std::optional<uint64_t> branch, bool shared, const Time& when,
                  const std::string& reference, double total, double vat, double cost,
                  const std::string& description, const std::string& paymentMethod,
                  const std::string& breakdown);
  // A sale taken on account with `deposit` paid now in `tender`: the deposit to the
  // tender's account, the rest to receivables.
  Status PostCreditSaleWithDeposit(const Time& when, const std::string& reference,
                                   const std::string& description, double deposit, double total,
                                   double vat, double cost, const std::string& tender);
  // Money given back for a sale (refunds, exchanges), settled by the payment method alone;
  // `owed` of `amount` (a credit on an on-account sale beyond what was paid) comes off
  // receivables instead.
  Status PostSaleReversal(const Time& when, const std::string& reference,
                          const std::string& description, double amount, double vat, double cost,
                          const std::string& paymentMethod, double owed = 0);
  // The mirror of a sale's own booking, for a void: the settlement credits follow the
  // split breakdown or the deposit exactly as the booking debited them.
  Status PostSaleVoidReversal(const Time& when, const std::string& reference,
                              const std::string& description, const models::Sale& sale,
                              double cost);
  // One entry of signed amounts by account code: a positive amount debits, a negative one
  // credits. Amounts of one code are netted, in the order the codes first appear, and zero
  // lines left out; nothing is posted when nothing is left. 2300, 5020 and 1520 lines drop
  // when those accounts are missing; every other code must be postable.
  Status PostByCodes(const Time& when, const std::string& reference,
                     const std::string& description,
                     const std::vector<std::pair<std::string, double>>& amounts);
  // Counted minus expected cash of a shift; differences of a kobo or less post nothing.
  Status PostTillDiscrepancy(const Time& when, uint64_t shiftID, const std::string& userName,
                             double difference);
  Status PostStockWriteOff(const Time& when, const std::string& reference,
                           const std::string& description, double amount);
  Status PostStockSwap(const Time& when, const std::string& reference,
                       const std::string& description, double amount);

  // ---- Financial statements (statements.cpp) ------------------------------------------

  // Each answers a JSON object; `branch` 0 covers all branches. Day texts bound the
  // window; an empty or unparsable one leaves it open or takes the statement's default.
  Result<nlohmann::json> GetTrialBalance(const std::string& asAt, uint64_t branch) const;
  Result<nlohmann::json> BalanceSheet(const std::string& asAt, uint64_t branch) const;
  Result<nlohmann::json> ProfitAndLoss(const std::string& from, const std::string& to,
                                       uint64_t branch) const;
  Result<nlohmann::json> CashFlowStatement(const std::string& from, const std::string& to,
                                           uint64_t branch) const;
  Result<nlohmann::json> GetVATReport(const std::string& from, const std::string& to,
                                      uint64_t branch) const;

 private:
  Result<models::JournalEntry> postWithFlags(const std::string& uid, std::optional<uint64_t> branch,
                                             const std::string& date, const std::string& reference,
                                             const std::string& description,
                                             const std::vector<LineInput>& lines,
                                             bool openingBalance);
  // The connection of one operation: the bound one, or a lease from the pool.
  class Conn {
   public:
    explicit Conn(db::Connection& c) : conn_(&c) {}
    explicit Conn(db::Database::Lease lease) : lease_(std::move(lease)), conn_(&**lease_) {}
    db::Connection& operator*() const { return *conn_; }
    db::Connection* operator->() const { return conn_; }

   private:
    std::optional<db::Database::Lease> lease_;
    db::Connection* conn_;
  };
  Result<Conn> acquire() const;

  db::DbPtr db_;
  db::Connection* bound_ = nullptr;
};

// The one "the local database is not open" sentinel (db/database.h).
using db::errDatabaseNotOpen;

}  // namespace zentrel::accounting
