/*
 * Turns payment method text into a typed Payment and answers the questions the rest of the till
 * asks of it. ParsePayment strictly checks what the till sends, while PaymentOf leniently rebuilds
 * a Payment from the stored method, breakdown and amount-paid columns. Both split the text at its
 * first colon through headAndRest and classify the normalised head word. A Payment then yields its
 * stored columns (Method, Breakdown), the money taken now (MoneyNow) and a per-tender settlement
 * (Settlement), and RefundMoneyOut routes refund money back through the sale's tenders. Amounts
 * are rounded to kobo at each step so that parts add up exactly.
 */
#include "services/tender.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/money.h"
#include "core/text.h"
#include "models/sales.h"

namespace zentrel::services {

namespace {

using nlohmann::json;

// GCC 12 sees a null dereference inside nlohmann's inlined lookups that cannot happen.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"

json parseObject(std::string_view text) {
  // With exceptions turned off, malformed input yields a discarded value instead of throwing.
  // Anything that is not an object, arrays and numbers included, becomes a null json, which
  // callers test with is_object().
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  return j.is_object() ? j : json();
}

// The word before a ":" that is not the first character, and what follows it.
std::pair<std::string, std::string_view> headAndRest(std::string_view text) {
  text = TrimmedView(text);
  const size_t colon = text.find(':');
  // A colon at position 0 is not a separator. "Card:Visa" gives head "card" and rest "Visa", while
  // ":x" keeps ":x" as the head, which classifies as other.
  if (colon == std::string_view::npos || colon == 0) return {NormaliseTenderWord(text), {}};
  return {NormaliseTenderWord(text.substr(0, colon)), text.substr(colon + 1)};
}

bool isAccountWord(const std::string& w) {
  return w == "account" || w == "credit" || w == "on_account";
}

Tender classifyNormalised(const std::string& w) {
  if (w == "cash") return Tender::kCash;
  if (w == "card" || w == "pos") return Tender::kCard;
  if (w == "transfer" || w == "bank") return Tender::kTransfer;
  if (w == "online") return Tender::kOnline;
  if (w == "split") return Tender::kSplit;
  if (isAccountWord(w)) return Tender::kAccount;
  if (w == "layaway") return Tender::kLayaway;
  return Tender::kOther;
}

// Keeps an amount on the total's side of zero and no larger than it. With a total of 100, 150
// becomes 100 and -5 becomes 0; with -100, -150 becomes -100 and 5 becomes 0. NaN and infinities
// read as 0.
double clampSigned(double v, double total) {
  if (!std::isfinite(v)) return 0;
  return total >= 0 ? std::clamp(v, 0.0, total) : std::clamp(v, total, 0.0);
}

// "paid" and "tender" of a credit or layaway breakdown, leniently: a "paid" that is not a
// number counts as nothing, a tender that is not a money tender as cash.
void readDeposit(const json& j, Payment& p, double total) {
  if (!j.is_object()) return;
  if (auto it = j.find("paid"); it != j.end() && it->is_number())
    p.paid = RoundKobo(clampSigned(it->get<double>(), total));
  if (auto it = j.find("tender"); it != j.end() && it->is_string()) {
    const Tender t = ClassifyTender(it->get<std::string>());
    if (IsMoneyTender(t)) p.paidTender = t;
  }
}

std::string quotedWord(std::string_view s) { return Quote(std::string(s)); }

#pragma GCC diagnostic pop

}  // namespace

std::string NormaliseTenderWord(std::string_view word) { return LowerASCII(TrimmedView(word)); }

// Only the head word counts, so "split:{...}" is kSplit and "Cash: till 2" is kCash.
Tender ClassifyTender(std::string_view word) { return classifyNormalised(headAndRest(word).first); }

bool IsMoneyTender(Tender t) {
  return t == Tender::kCash || t == Tender::kCard || t == Tender::kTransfer ||
         t == Tender::kOnline;
}

bool TakenOnAccount(std::string_view paymentMethod) {
  const Tender t = ClassifyTender(paymentMethod);
  return t == Tender::kAccount || t == Tender::kLayaway;
}

// Online is tallied with transfers. Split, account, layaway and other all fall to kOther, so a
// split's money reaches the money buckets only through its parts.
TenderBucket BucketOf(Tender t) {
  switch (t) {
    case Tender::kCash:
      return TenderBucket::kCash;
    case Tender::kCard:
      return TenderBucket::kCard;
    case Tender::kTransfer:
    case Tender::kOnline:
      return TenderBucket::kTransfer;
    default:
      return TenderBucket::kOther;
  }
}

std::string SettlementCodeOf(Tender t) {
  switch (t) {
    case Tender::kCash:
      return "1030";
    case Tender::kCard:
    case Tender::kTransfer:
    case Tender::kOnline:
      return "1060";
    case Tender::kAccount:
      return "1200";
    default:
      return "1095";
  }
}

std::string TenderWord(Tender t) {
  switch (t) {
    case Tender::kCash:
      return "cash";
    case Tender::kCard:
      return "card";
    case Tender::kTransfer:
      return "transfer";
    case Tender::kOnline:
      return "online";
    case Tender::kSplit:
      return "split";
    case Tender::kAccount:
      return "account";
    case Tender::kLayaway:
      return "layaway";
    case Tender::kOther:
      break;
  }
  return "other";
}

// ---- Payment ------------------------------------------------------------------------------

std::string Payment::Method() const {
  // Money tenders and unknown words keep the text as given, so "Card:Visa" stays "Card:Visa".
  // Split, account and layaway store only their word, and their details go to the breakdown
  // column.
  if (IsMoneyTender(tender) || tender == Tender::kOther) return text;
  return TenderWord(tender);
}

std::string Payment::Breakdown() const {
  // Details as sent take precedence. Otherwise a split is written as an object keyed by tender
  // word, an account only when something was paid, and a layaway as its reference or else as a
  // deposit object.
  if (!details.empty()) return details;
  switch (tender) {
    case Tender::kSplit: {
      json j = json::object();
      for (const auto& part : parts) j[TenderWord(part.tender)] = part.amount;
      return j.dump();
    }
    case Tender::kAccount:
      if (paid == 0) return "";
      return json{{"paid", paid}, {"tender", TenderWord(paidTender)}}.dump();
    case Tender::kLayaway:
      if (!reference.empty()) return reference;
      return json{{"paid", paid}, {"tender", TenderWord(paidTender)}}.dump();
    default:
      return "";
  }
}

// For example, account with paid 300 on a total of 1000 gives 300; a completed layaway took
// nothing at this till, and any other payment took the whole total.
double Payment::MoneyNow(double total) const {
  switch (tender) {
    case Tender::kAccount:
      return clampSigned(paid, total);
    case Tender::kLayaway:
      return 0;
    default:
      return total;
  }
}

std::vector<TenderAmount> Payment::Settlement(double total) const {
  // Rounding the total first makes each remainder (total - sum, total - now) exact in kobo, so the
  // parts add up to the rounded total.
  total = RoundKobo(total);
  std::vector<TenderAmount> out;
  // Merges amounts into one entry per tender and skips zeros, so an account paid in full leaves no
  // zero owed row.
  auto add = [&out](Tender t, double amount) {
    amount = RoundKobo(amount);
    if (amount == 0) return;
    for (auto& o : out) {
      if (o.tender == t) {
        o.amount = RoundKobo(o.amount + amount);
        return;
      }
    }
    out.push_back({t, amount});
  };
  switch (tender) {
    case Tender::kSplit: {
      // An unreadable or empty stored split cannot be apportioned, so the whole total settles as
      // other.
      if (!partsReadable || parts.empty()) {
        add(Tender::kOther, total);
        break;
      }
      // Example: parts cash 600 and card 300 on a total of 1000 give cash 600, card 300 and other
      // 100.
      double sum = 0;
      for (const auto& part : parts) {
        add(part.tender, part.amount);
        sum = RoundKobo(sum + RoundKobo(part.amount));
      }
      add(Tender::kOther, total - sum);  // a stored split its amounts do not cover
      break;
    }
    case Tender::kAccount: {
      // For example, paid 250 by card on a total of 1000 settles card 250 and account 750. A
      // negative total settles negative through the same clamping.
      const double now = RoundKobo(clampSigned(paid, total));
      add(paidTender, now);
      add(Tender::kAccount, total - now);
      break;
    }
    case Tender::kLayaway:
      add(Tender::kLayaway, total);
      break;
    default:
      add(tender, total);
      break;
  }
  // Merged entries can sum to zero (+5 and -5), which add cannot see in advance, so this final
  // pass removes them.
  out.erase(std::remove_if(out.begin(), out.end(), [](const TenderAmount& a) { return a.amount == 0; }),
            out.end());
  return out;
}

// ---- Reading ------------------------------------------------------------------------------

Result<Payment> ParsePayment(std::string_view text, double total) {
  const auto [head, rest] = headAndRest(text);
  // Only whitespace after the colon counts as no details.
  const bool hasRest = !TrimmedView(rest).empty();
  Payment p;
  p.tender = classifyNormalised(head);
  auto unreadable = [&, h = head]() {
    return Errorf("the payment details after %s are not readable", quotedWord(h).c_str());
  };
  switch (p.tender) {
    case Tender::kCash:
    case Tender::kCard:
    case Tender::kTransfer:
    case Tender::kOnline:
      // The whole trimmed text is kept, so a suffix such as ":Visa" survives into Method().
      p.text = std::string(TrimmedView(text));
      return p;
    case Tender::kSplit: {
      const json j = parseObject(rest);
      // An empty object is refused along with non-objects, so a split always names at least one
      // tender.
      if (!j.is_object() || j.empty()) return unreadable();
      double sum = 0;
      for (const auto& [key, value] : j.items()) {
        const Tender t = ClassifyTender(key);
        if (!IsMoneyTender(t)) {
          return Errorf("the split names %s, which is not cash, card, transfer or online",
                        quotedWord(key).c_str());
        }
        if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0)
          return Error("the split amounts must be numbers of zero or more");
        const double v = RoundKobo(value.get<double>());
        sum = RoundKobo(sum + v);
        // A zero amount is accepted and counted in the sum but produces no part.
        if (v == 0) continue;
        // Keys "cash" and " CASH " are distinct JSON keys but classify alike, so their amounts
        // merge into one cash part.
        auto same = std::find_if(p.parts.begin(), p.parts.end(),
                                 [t](const TenderAmount& a) { return a.tender == t; });
        if (same != p.parts.end())
          same->amount = RoundKobo(same->amount + v);
        else
          p.parts.push_back({t, v});
      }
      // Half a kobo absorbs floating error. For a total of 1000, parts of 333.33 and 666.67 pass,
      // while parts adding up to 999.99 are refused.
      if (std::fabs(sum - RoundKobo(total)) > 0.005) {
        return Errorf("the split amounts add up to %.2f, not the total of %.2f", sum,
                      RoundKobo(total));
      }
      p.text = "split";
      // The JSON text is kept as sent, so Breakdown() stores it as is rather than re-serialising
      // the parts.
      p.details = std::string(TrimmedView(rest));
      return p;
    }
    case Tender::kAccount:
    case Tender::kLayaway: {
      p.text = TenderWord(p.tender);
      // Without details, the payment keeps paid 0 in cash: a pure credit sale, or a layaway with
      // no deposit.
      if (!hasRest) return p;
      p.details = std::string(TrimmedView(rest));
      const json j = parseObject(rest);
      if (!j.is_object()) return unreadable();
      // An absent or null paid keeps 0; a number is clamped, so 1500 on a total of 1000 becomes
      // 1000.
      if (auto it = j.find("paid"); it != j.end() && !it->is_null()) {
        if (!it->is_number() || !std::isfinite(it->get<double>())) return unreadable();
        p.paid = RoundKobo(clampSigned(it->get<double>(), total));
      }
      if (auto it = j.find("tender"); it != j.end() && !it->is_null()) {
        // A non-string tender is dumped only so the error can name it: 5 reads as "5" and is
        // refused.
        const std::string word = it->is_string() ? it->get<std::string>() : it->dump();
        const Tender t = it->is_string() ? ClassifyTender(word) : Tender::kOther;
        if (!IsMoneyTender(t)) {
          return Errorf("%s is not a tender the part payment can be made in",
                        quotedWord(word).c_str());
        }
        p.paidTender = t;
      }
      return p;
    }
    case Tender::kOther:
      break;
  }
  return Errorf("unknown payment method %s — use cash, card, transfer, online, split or account",
                quotedWord(TrimmedView(text)).c_str());
}

Payment PaymentOf(const std::string& method, const std::string& breakdown, double amountPaid,
                  double total) {
  const auto [head, rest] = headAndRest(method);
  // Older rows carry the breakdown in the method text itself ("Account:{...}").
  const bool embedded = !TrimmedView(rest).empty() && TrimmedView(rest).front() == '{';
  // Details embedded in the method text win over the breakdown column.
  const std::string_view details = embedded ? rest : std::string_view(breakdown);
  Payment p;
  p.tender = classifyNormalised(head);
  switch (p.tender) {
    case Tender::kSplit: {
      p.text = "split";
      const json j = parseObject(details);
      // One non-number value marks the whole split unreadable, and Settlement then files its total
      // as other.
      p.partsReadable = j.is_object() && !j.empty();
      if (p.partsReadable) {
        for (const auto& [key, value] : j.items()) p.partsReadable = p.partsReadable && value.is_number();
      }
      if (!p.partsReadable) return p;
      for (const auto& [key, value] : j.items()) {
        const Tender t = ClassifyTender(key);
        // Unlike ParsePayment, this keeps an unknown key as a kOther part instead of refusing it,
        // and it neither rounds the amounts nor checks them against the total.
        p.parts.push_back({IsMoneyTender(t) ? t : Tender::kOther, value.get<double>()});
      }
      return p;
    }
    case Tender::kAccount: {
      p.text = "account";
      const json j = parseObject(details);
      readDeposit(j, p, total);
      // Rows written as "account" hold what was paid. The other forms were stored as paid in
      // full whatever was taken, so an amount paid of the whole total says nothing and only
      // their breakdown tells; a smaller one was recorded as taken.
      const bool fullOrMore = total >= 0 ? amountPaid >= total : amountPaid <= total;
      // Example on a total of 1000: "credit" with amount paid 1000 and breakdown {"paid":200}
      // gives 200, and with amount paid 400 it gives 400. Plain "account" always takes its amount
      // paid.
      if ((head == "account" && !embedded) || !fullOrMore)
        p.paid = RoundKobo(clampSigned(amountPaid, total));
      return p;
    }
    case Tender::kLayaway: {
      p.text = "layaway";
      const json j = parseObject(details);
      // A breakdown that parses as an object is a deposit; any other text is taken as the
      // completed layaway's reference.
      if (j.is_object()) {
        readDeposit(j, p, total);
      } else {
        p.reference = std::string(TrimmedView(details));
      }
      return p;
    }
    case Tender::kOther:
    default:
      p.text = std::string(TrimmedView(method));
      return p;
  }
}

Payment PaymentOfSale(const models::Sale& sale) {
  return PaymentOf(sale.PaymentMethod, sale.PaymentBreakdown, sale.AmountPaid, sale.TotalAmount);
}

double MoneyTakenBy(const models::Sale& sale) {
  const Payment p = PaymentOfSale(sale);
  if (p.tender == Tender::kAccount) return p.MoneyNow(sale.TotalAmount);
  // A recorded amount paid on a completed layaway counts at most the total.
  if (p.tender == Tender::kLayaway && sale.AmountPaid > 0)
    return std::min(sale.AmountPaid, sale.TotalAmount);
  return sale.TotalAmount;
}

std::vector<TenderAmount> RefundMoneyOut(std::string_view refundMethod, const Payment& sale,
                                         double money) {
  money = RoundKobo(money);
  // A refund that rounds to zero produces no rows.
  if (money == 0) return {};
  Tender t = ClassifyTender(refundMethod);
  // An empty refund method means the sale's own tender.
  if (TrimmedView(refundMethod).empty()) t = sale.tender;
  if (t == Tender::kSplit) {
    // A split refund needs a readable split sale; otherwise the money leaves as other.
    if (sale.tender != Tender::kSplit || !sale.partsReadable || sale.parts.empty())
      return {{Tender::kOther, money}};
    // Back in the tenders it came in, in the same proportions; the last takes the rounding.
    double whole = 0;
    for (const auto& part : sale.parts) whole += part.amount;
    if (whole == 0) return {{Tender::kOther, money}};
    std::vector<TenderAmount> out;
    double given = 0;
    for (size_t i = 0; i < sale.parts.size(); ++i) {
      // Each part but the last gets its rounded share, and the last gets the remainder. Refunding
      // 100 from cash 200 and card 100 gives cash 66.67 and card 33.33.
      const double share = i + 1 == sale.parts.size()
                               ? RoundKobo(money - given)
                               : RoundKobo(money * sale.parts[i].amount / whole);
      given = RoundKobo(given + share);
      if (share != 0) out.push_back({sale.parts[i].tender, share});
    }
    return out;
  }
  if (t == Tender::kAccount || t == Tender::kLayaway) {
    // Money back on a credit sale leaves through the tender its part payment came in.
    const Tender paidIn = sale.tender == Tender::kAccount || sale.tender == Tender::kLayaway
                              ? sale.paidTender
                              : (IsMoneyTender(sale.tender) ? sale.tender : Tender::kCash);
    return {{paidIn, money}};
  }
  return {{t, money}};
}

}  // namespace zentrel::services
