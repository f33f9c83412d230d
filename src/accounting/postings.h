// Automatic postings of trading events: the booking of sales, refunds, exchanges, voids and
// online sales, and the helpers that map tenders to ledger accounts.
//
// Every booking of an event is found again by its entry reference ("POS-<sale id>",
// "VOID-<sale id>", "RETURN-<return uid>", "EXCHANGE-<return uid>"); an event whose
// reference exists, whatever that entry's status, is never booked again. The check and the
// posting that follows are made under one process-wide lock (salePostingLock), so a sale
// booked by its completion task while a reconciliation pass runs is booked exactly once.
//
// All entry points here take the database handle (a db::DbPtr, not a Connection): each
// posting runs its own transactions on pooled connections, after the trading operation has
// committed. Callers run them on background tasks, and on failure log
//   logPostingFailure("a sale", error)   ->  "accounting posting failed" {what, error}
// without failing the trading operation; the reconciliation passes (reconcile.h) book what
// was missed.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/ledger.h"
#include "core/result.h"
#include "db/database.h"

namespace zentrel::models {
struct Sale;
}  // namespace zentrel::models

namespace zentrel::accounting {

// ---- Tenders and amounts ------------------------------------------------------------------

// Tenders are read by the tender module (services/tender.h), the same reading the till
// tally and the refunds use.
//
// The settlement account code of a tender word: trimmed and lower-cased, and only the part
// before the first ":" when there is one after the first character ("card:visa" is card).
//   pos, bank, card, online, transfer -> 1060   cash -> 1030
//   credit, account, on_account       -> 1200   anything else, "" and "split" -> 1095
std::string settlementCodeFor(const std::string& tender);
// The payment method names a split ("split", or "split:" and its amounts), any letter case.
bool isSplitTender(const std::string& paymentMethod);
// Settlement amounts by account code, in ascending code order, of a stored payment read with
// services::PaymentOf and no amount paid: the tenders of a split breakdown with what they do
// not cover (or all, when it is unreadable) to 1095; a credit sale's part payment named in
// its breakdown to its tender and the rest to 1200; any other word's total to its account.
// Amounts are rounded to kobo; a zero total gives no entry.
std::vector<std::pair<std::string, double>> SettlementAmounts(const std::string& paymentMethod,
                                                              const std::string& breakdown,
                                                              double total);
// The VAT share of `amount` of a sale: 0 unless the sale's total and VAT are positive,
// else RoundKobo(min(amount / total, 1) x VAT).
double VATPortionOf(double amount, const models::Sale& sale);
// Sum of quantity x unit cost over the sale's items (returns not deducted), rounded.
double SaleCost(const models::Sale& sale);
// The tender of an on-account sale's part payment: "tender" of its breakdown, or "cash".
std::string depositTender(const std::string& breakdown);
// A till difference is booked only when it exceeds one kobo either way.
bool TillDifferenceIsPostable(double difference);

// ---- Booking events -----------------------------------------------------------------------

// The one lock of sale, return, exchange and void bookings, of the online-sale pass and of
// the daily summary. A mutex that also counts the threads waiting for it, so a test can
// await a booking that is blocked on it.
class PostingLock {
 public:
  void lock();
  void unlock() { mu_.unlock(); }
  bool try_lock() { return mu_.try_lock(); }
  int Waiting() const { return waiting_.load(); }

 private:
  std::mutex mu_;
  std::atomic<int> waiting_{0};
};
PostingLock& salePostingLock();

// Books one sale ("POS-" + id) under the posting lock. Nothing is booked when the entry
// exists, or when the sale was voided or cancelled before it was booked (its void found
// nothing to reverse, so booking it now would leave revenue that never happened).
Status postSaleToLedger(const db::DbPtr& db, const std::string& saleID);
// What one batch booking did: sales booked, skipped (booked already, voided or cancelled),
// failed (each failure logged "accounting posting failed").
struct BatchResult {
  int booked = 0;
  int skipped = 0;
  int failed = 0;
};
// Books several sales in one transaction under the posting lock, each as its own balanced
// entry exactly as postSaleToLedger books it. A posting that fails rolls back alone.
// Failures are logged with `what`.
BatchResult postSalesToLedger(const db::DbPtr& db, const std::vector<std::string>& saleIDs,
                              std::string_view what = "a sale");
// Books one refund ("RETURN-"), with a "-WO" write-off for damaged goods, or one exchange
// ("EXCHANGE-"), with a "-COGS" cost adjustment, under the posting lock.
//   A refund takes back the credited revenue and VAT; the money it handed back
//   (cash_refunded) leaves through the tender it was handed back in (a split's tenders pro
//   rata, a credit sale's part-payment tender), the rest of the credit comes off
//   receivables on a credit sale; restocked goods return to stock at cost even when nothing
//   was credited.
//   An exchange takes back the returned goods' revenue and VAT at what was credited, books
//   its own sale's ("EXC-" + return uid) revenue and VAT, and settles the difference as that
//   sale was paid. Exchanges stored before that sale was named after its return book the
//   difference at the original sale's VAT share in the exchange's tender.
Status postReturnToLedger(const db::DbPtr& db, const std::string& returnClientUID);
// Books an online sale as a shared entry (name-based UID), under the posting lock.
Status postCloudSaleToLedger(const db::DbPtr& db, const models::Sale& sale);
// Books the void of a sale ("VOID-" + id) under the posting lock, only when the sale's
// booking still counts (a "POS-" entry with status "posted") and its void was not booked: the exact
// mirror of the sale's booking, dated by voidReversalDate. Called by the void operation after the
// sale is voided.
Status postSaleVoidToLedger(const db::DbPtr& db, const std::string& saleID,
                            const std::string& reason);
// The sale's creation time, or now when it has none or its period is locked.
Time voidReversalDate(const Ledger& ledger, const models::Sale& sale);

// Books a loaded sale (with items) whose "POS-" reference the caller has found missing.
// The caller holds salePostingLock().
Status bookSaleHoldingLock(Ledger& ledger, const models::Sale& sale);
// Books the sale made by completing a layaway ("POS-" + id, paid by "layaway" with the
// layaway's reference as its breakdown): debit 2460 the total, credit 4200 the total less
// VAT and 2300 the VAT, and the cost from 1520 to 5020, for the sale's branch. Nothing when
// the entry exists. The caller holds salePostingLock(); bookSaleHoldingLock sends such sales
// here, so a reconciliation pass books them the same way.
Status bookLayawayCompletionHoldingLock(Ledger& ledger, const models::Sale& sale,
                                        const Time& when);
// The same for an online sale, as a shared entry; checks the reference itself.
Status bookCloudSaleHoldingLock(Ledger& ledger, const models::Sale& sale);

// Logs "accounting posting failed" at error level with "what" and "error".
void logPostingFailure(std::string_view what, const Error& error);

}  // namespace zentrel::accounting
