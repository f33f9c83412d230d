// Tender words and the text forms of split and credit payments.
//
// The front end sends the payment method as free text. The words the system recognises are
// compared after trimming and lower-casing:
//
//   cash                 cash into the drawer
//   card, pos            card through a payment terminal
//   transfer, bank       bank transfer
//   online               paid online
//   split                several tenders; amounts in the payment breakdown
//   account              credit sale (part or nothing paid now)
//   credit, on_account, layaway   also taken on account when refunding
//
// CompleteSale receives "split:<json>" and "account:<json>" (prefixes matched exactly, case
// included); SplitPaymentMethod turns that text into the stored method and breakdown.
//
// Thread-safety: pure functions.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zentrel::services {

enum class Tender { kCash, kCard, kTransfer, kOnline, kSplit, kAccount, kOther };

// The tender a word names (trimmed, any case); kOther for words the system does not know,
// including "credit", "on_account" and "layaway" (see TakenOnAccount).
Tender ClassifyTender(std::string_view word);

// Trimmed and lower-cased, the form tender words are compared in.
std::string NormaliseTenderWord(std::string_view word);

// True for "account", "layaway", "on_account" and "credit" (trimmed, any case): a sale
// whose money was not all taken at the till.
bool TakenOnAccount(std::string_view paymentMethod);

// What a sale stores for the payment method text it was given.
struct PaymentText {
  std::string method;     // "split", "account" or the text as received
  std::string breakdown;  // the JSON text after the prefix, or empty
};
PaymentText SplitPaymentMethod(const std::string& received);

// The breakdown of a credit sale: the amount paid now and, optionally, its tender. Text
// that is not a JSON object, or a "paid" that is not a number, counts as nothing paid.
struct AccountBreakdown {
  double paid = 0;
  std::string tender;  // empty when the breakdown names none
};
AccountBreakdown ParseAccountBreakdown(const std::string& breakdown);

// The breakdown of a split payment: tender word (normalised) to amount. Entries whose
// amount is not a number are left out; text that is not a JSON object gives an empty map.
std::map<std::string, double> ParseSplitBreakdown(const std::string& breakdown);

}  // namespace zentrel::services
