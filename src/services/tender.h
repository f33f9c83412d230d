// How a sale was paid: the one reading of payment texts that the sale, the refund, the
// exchange, the shift tally, the day close and the ledger postings all decide with.
//
// The front end sends the payment method as text. Words are compared trimmed and in any
// case; for a single tender only the part before a ":" counts ("Card:Visa" is card):
//
//   cash                        cash into the drawer            tally cash      ledger 1030
//   card, pos                   card through a payment terminal tally card      ledger 1060
//   transfer, bank              bank transfer                   tally transfer  ledger 1060
//   online                      paid online, settled to the bank tally transfer ledger 1060
//   split:{"cash":500,...}      several of the tenders above; the amounts must add up to
//                               the total
//   account[:{"paid":p,"tender":t}]   credit sale: p (default 0) paid now in tender t (one of
//                               the four above, default cash); the rest is owed (tally other,
//                               ledger 1200). "credit" and "on_account" are the same.
//   layaway:{"paid":p,"tender":t}     a layaway deposit (goods set aside, not a sale)
//
// ParsePayment reads what the till sends and refuses anything else with a message naming
// the words it knows. Stored rows are read with PaymentOf, which never refuses: rows written
// by other terminals and older versions keep their texts ("split" with its breakdown,
// "account" with its amount paid, "credit", "Account:{...}", "layaway" for a completed
// layaway, tender words it does not know) and each is read the way it was meant:
//   - "account" (any case) trusts the stored amount paid; "credit", "on_account" and texts
//     that carry their breakdown after the word ("Account:{...}") were stored with the whole
//     total as paid although nothing was taken, so when their amount paid is the whole total
//     they take "paid" from their breakdown (nothing when it names none), and otherwise
//     their amount paid;
//   - a split whose breakdown is not a JSON object of numbers, an unknown word and a
//     completed layaway settle to "other" (ledger 1095), as does whatever part of a stored
//     split its amounts do not cover.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zentrel::models {
struct Sale;
}  // namespace zentrel::models

namespace zentrel::services {

enum class Tender { kCash, kCard, kTransfer, kOnline, kSplit, kAccount, kLayaway, kOther };

// Where money of a tender shows in the till tally.
enum class TenderBucket { kCash, kCard, kTransfer, kOther };

// Trimmed and lower-cased, the form tender words are compared in.
std::string NormaliseTenderWord(std::string_view word);

// The tender a stored word names: trimmed, any case, only the part before a ":" that is not
// the first character. "credit" and "on_account" are kAccount; unknown words kOther.
Tender ClassifyTender(std::string_view word);

// Cash, card, transfer or online: tenders that move money now.
bool IsMoneyTender(Tender t);
// A credit or layaway word: the sale's money was not all taken at the till.
bool TakenOnAccount(std::string_view paymentMethod);

TenderBucket BucketOf(Tender t);
// The ledger account a tender settles to: 1030 cash; 1060 card, transfer, online; 1200 what
// is owed on account; 1095 (unsettled takings) for everything else.
std::string SettlementCodeOf(Tender t);
// "cash", "card", "transfer", "online", "split", "account", "layaway" or "other".
std::string TenderWord(Tender t);

// An amount settled through one tender. `word` is the text it came from.
struct TenderAmount {
  Tender tender = Tender::kCash;
  double amount = 0;
};

// A typed payment.
struct Payment {
  Tender tender = Tender::kCash;  // kSplit, kAccount, kLayaway, kOther or a money tender
  std::string text;               // single tender: the text as given, trimmed; else the word
  std::vector<TenderAmount> parts;  // split: the amounts by tender, in the words' order
  bool partsReadable = true;        // false for a stored split whose breakdown is unreadable
  double paid = 0;                  // account / layaway: money taken now (signed like the total)
  Tender paidTender = Tender::kCash;  // ... and its tender
  std::string reference;            // a completed layaway's reference
  std::string details;  // the breakdown text as the till sent it (kept as stored), or empty

  // The stored payment_method and payment_breakdown of this payment: the breakdown as the
  // till sent it, or one written from the parts.
  std::string Method() const;
  std::string Breakdown() const;
  // Money taken at the till now for a sale of `total` (0 for a completed layaway).
  double MoneyNow(double total) const;
  // How a sale of `total` settles, by tender: money tenders for money, kAccount for what is
  // owed, kLayaway for a completed layaway's prepaid total, kOther for money of an unknown
  // kind. Amounts are rounded to kobo and add up to the rounded total; zero parts are left
  // out. A negative total (an exchange that handed back more than it took) settles negative.
  std::vector<TenderAmount> Settlement(double total) const;
};

// What the till sent, for a sale of `total`. Fails with:
//   "unknown payment method %q — use cash, card, transfer, online, split or account"
//   "the split names %q, which is not cash, card, transfer or online"
//   "the split amounts must be numbers of zero or more"
//   "the split amounts add up to %.2f, not the total of %.2f"
//   "the payment details after %q are not readable"
//   "%q is not a tender the part payment can be made in"
// A credit sale's "paid" is kept between 0 and the total.
Result<Payment> ParsePayment(std::string_view text, double total);

// A stored payment (see above); never fails.
Payment PaymentOf(const std::string& method, const std::string& breakdown, double amountPaid,
                  double total);
Payment PaymentOfSale(const models::Sale& sale);

// The money a stored sale took from the customer: what a credit sale took at the till, the
// whole total of a completed layaway (paid before it was completed) and of every other sale.
double MoneyTakenBy(const models::Sale& sale);

// The tender a refund's money leaves through: the refund's own tender when it is a money
// tender; for "split" (a refund in the sale's own tender) the sale's split, pro rata; for a
// credit or layaway word the tender the sale's part payment came in (cash when none). The
// parts add up to `money`.
std::vector<TenderAmount> RefundMoneyOut(std::string_view refundMethod, const Payment& sale,
                                         double money);

}  // namespace zentrel::services
