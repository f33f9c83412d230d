/*
 * Books trading events into the ledger as balanced journal entries: sales, credit sales with a
 * deposit, refunds, exchanges, voids, till differences and stock adjustments. The public entry
 * points take the process-wide posting lock and check for an existing entry by reference. They
 * then load the sale or return and pass amounts to Ledger methods, which resolve account codes and
 * post debit and credit lines. Tender words become settlement codes through the tender module, and
 * byCode folds per-tender amounts into one amount per code. Amounts go through RoundKobo along the
 * way so that lines compare and add in whole kobo.
 */
#include "accounting/postings.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "accounting/ledger_internal.h"
#include "core/money.h"
#include "core/text.h"
#include "db/mapper.h"
#include "logger/logger.h"
#include "models/sales.h"
#include "services/shift_service.h"
#include "services/tender.h"

namespace zentrel::accounting {

using internal::Lower;
using models::Account;

namespace {

// Voided and cancelled sales never happened as far as the books are concerned.
bool saleNeverHappened(const std::string& status) {
  // Lower-cased so any letter case matches, and both spellings of cancelled are accepted.
  std::string s = Lower(status);
  return s == "voided" || s == "cancelled" || s == "canceled";
}

std::string saleDescription(const models::Sale& sale) {
  // An empty customer name falls back to the bare description.
  return sale.CustomerName.empty() ? std::string("POS sale") : "POS sale to " + sale.CustomerName;
}

using services::Payment;
using services::PaymentOf;
using services::PaymentOfSale;
using services::Tender;

// A credit sale that took money now: the deposit goes to its tender's account, only the
// unpaid rest to receivables.
bool isAccountSaleWithPayment(const Payment& p, double total) {
  // Only an account tender with a positive rounded amount taken now counts. A credit sale with
  // nothing paid falls through to postSale, where its whole total settles by its payment method.
  return p.tender == Tender::kAccount && RoundKobo(p.MoneyNow(total)) > 0;
}

Result<models::Sale> loadSale(db::Connection& conn, const std::string& id) {
  // Items are preloaded because SaleCost and the return cost lookup read them. An error from First
  // is checked with db::IsNotFound further down, to tell a missing row from other failures.
  return db::Query<models::Sale>(conn).Where("id = ?", {db::V(id)}).Preload("Items").First();
}

// A line carries either a debit or a credit, never both; the other side is 0.
LineInput debit(const Account& a, double amount) { return LineInput{a.ID, amount, 0}; }
LineInput credit(const Account& a, double amount) { return LineInput{a.ID, 0, amount}; }

}  // namespace

// ---- Tenders and amounts ------------------------------------------------------------------

std::string settlementCodeFor(const std::string& tender) {
  // The tender is classified first, so every spelling of one tender maps to the same code.
  return services::SettlementCodeOf(services::ClassifyTender(tender));
}

bool isSplitTender(const std::string& paymentMethod) {
  return services::ClassifyTender(paymentMethod) == Tender::kSplit;
}

namespace {

// Sums tender parts per settlement code; sign -1 turns them into negative amounts, which
// PostByCodes reads as credits. std::map yields codes in ascending order, and a code whose sum
// rounds to 0 is dropped. Example: cash 1000, card 500 and pos 200 give {1030: 1000, 1060: 700}.
std::vector<std::pair<std::string, double>> byCode(const std::vector<services::TenderAmount>& parts,
                                                   double sign = 1) {
  std::map<std::string, double> codes;
  for (const auto& part : parts) {
    double& sum = codes[services::SettlementCodeOf(part.tender)];
    // Rounding after each addition keeps the running sum in kobo instead of letting float error
    // build up.
    sum = RoundKobo(sum + sign * part.amount);
  }
  std::vector<std::pair<std::string, double>> out;
  for (const auto& [code, amount] : codes) {
    // An exact zero test works here because every sum was rounded.
    if (amount != 0) out.emplace_back(code, amount);
  }
  return out;
}

}  // namespace

// Reads the stored payment with nothing paid, lets Settlement split the total across tenders, then
// folds the parts by code.
std::vector<std::pair<std::string, double>> SettlementAmounts(const std::string& paymentMethod,
                                                              const std::string& breakdown,
                                                              double total) {
  // Every tender's amount is rounded, and the remainder is taken from those rounded amounts,
  // so the debits always add up to the rounded total.
  return byCode(PaymentOf(paymentMethod, breakdown, 0, total).Settlement(total));
}

double VATPortionOf(double amount, const models::Sale& sale) {
  if (sale.TotalAmount <= 0 || sale.VAT <= 0) return 0;
  // The share is capped at 1, so an amount above the sale total never claims more than the sale's
  // VAT. Example: total 1075, VAT 75, amount 430 gives 0.4 x 75 = 30.
  return RoundKobo(std::min(amount / sale.TotalAmount, 1.0) * sale.VAT);
}

double SaleCost(const models::Sale& sale) {
  double cost = 0;
  // Summed unrounded, then rounded once. Example: 3 x 250.5 + 2 x 100 = 951.5.
  for (const auto& item : sale.Items) cost += item.Quantity * item.UnitCost;
  return RoundKobo(cost);
}

std::string depositTender(const std::string& breakdown) {
  // Reads the breakdown as an account payment with zero amounts, only to learn which tender the
  // part payment used.
  return services::TenderWord(PaymentOf("account", breakdown, 0, 0).paidTender);
}

bool TillDifferenceIsPostable(double difference) {
  // The 1e-9 margin absorbs float error, so a difference of exactly one kobo is never posted:
  // -0.01 is skipped and -0.02 is posted.
  return std::abs(RoundKobo(difference)) > 0.01 + 1e-9;
}

// ---- Ledger postings of trading events ----------------------------------------------------

Result<std::vector<LineInput>> Ledger::settlementLines(const std::string& paymentMethod,
                                                       const std::string& breakdown,
                                                       double total) const {
  std::vector<LineInput> lines;
  // One debit per settlement code. A code with no posting account fails the whole sale through
  // ASSIGN_OR_RETURN.
  for (const auto& [code, amount] : SettlementAmounts(paymentMethod, breakdown, total)) {
    ASSIGN_OR_RETURN(Account a, PostingAccount(code));
    lines.push_back(debit(a, amount));
  }
  return lines;
}

Status Ledger::postSale(std::optional<uint64_t> branch, bool shared, const Time& when,
                        const std::string& reference, double total, double vat, double cost,
                        const std::string& description, const std::string& paymentMethod,
                        const std::string& breakdown) {
  // The settlement account is used only for the zero line below, but it is still required: a
  // missing account aborts the posting.
  ASSIGN_OR_RETURN(Account settlement, PostingAccount(settlementCodeFor(paymentMethod)));
  ASSIGN_OR_RETURN(Account sales, PostingAccount("4200"));
  // VAT, cost of goods and stock accounts are optional here; when LookupAccount finds none, their
  // lines are left out instead of failing.
  std::optional<Account> vatAccount = LookupAccount("2300");
  std::optional<Account> cogs = LookupAccount("5020");
  std::optional<Account> stock = LookupAccount("1520");

  ASSIGN_OR_RETURN(std::vector<LineInput> lines, settlementLines(paymentMethod, breakdown, total));
  // Revenue is credited net of VAT; the VAT goes to its own line.
  lines.push_back(credit(sales, total - vat));
  if (vat > 0 && vatAccount) lines.push_back(credit(*vatAccount, vat));
  // Cost moves to the cost of goods account only when both accounts exist, so the pair is never
  // half-posted.
  if (cost > 0 && cogs && stock) {
    lines.push_back(debit(*cogs, cost));
    lines.push_back(credit(*stock, cost));
  }
  // A sale of nothing (total and cost 0) still has to be booked, or every reconciliation
  // pass would find it unbooked and fail on it again: its settlement side is a zero line.
  if (lines.size() < 2) lines.insert(lines.begin(), debit(settlement, 0));

  std::string day = DocDate(when);
  // Online sales come with shared set and post through PostSharedForBranch; till sales post with
  // an empty UID and no branch.
  Result<models::JournalEntry> posted =
      shared ? PostSharedForBranch(branch, day, reference, description, lines)
             : postForBranchWithUID("", branch, day, reference, description, lines);
  // Only the status matters to callers; the posted entry itself is dropped.
  if (!posted.ok()) return posted.error();
  return Ok();
}

Status Ledger::PostCreditSaleWithDeposit(const Time& when, const std::string& reference,
                                         const std::string& description, double deposit,
                                         double total, double vat, double cost,
                                         const std::string& tender) {
  // tender is the deposit's tender word; bookSaleHoldingLock passes the word of the payment's paid
  // tender.
  ASSIGN_OR_RETURN(Account settlement, PostingAccount(settlementCodeFor(tender)));
  ASSIGN_OR_RETURN(Account receivable, PostingAccount("1200"));
  ASSIGN_OR_RETURN(Account sales, PostingAccount("4200"));
  // Rounded first, so the deposit and the rest are two kobo amounts that add up to the total.
  total = RoundKobo(total);
  // A NaN or infinite deposit counts as 0, and the deposit is then clamped to [0, total]. Example:
  // a total of 10000 with a deposit of 12000 books 10000 to the tender and no receivable line.
  deposit = std::isfinite(deposit) ? RoundKobo(deposit) : 0;
  if (deposit > total) deposit = total;
  if (deposit < 0) deposit = 0;

  std::vector<LineInput> lines;
  lines.push_back(credit(sales, total - vat));
  if (deposit > 0) lines.push_back(debit(settlement, deposit));
  // Rounded again so that, for example, 10000 - 3333.33 gives exactly 6666.67.
  if (double rest = RoundKobo(total - deposit); rest > 0) lines.push_back(debit(receivable, rest));
  if (vat > 0) {
    // Unlike postSale, a missing VAT, cost or stock account is skipped when PostingAccount fails,
    // rather than aborting the entry.
    if (auto v = PostingAccount("2300"); v.ok()) lines.push_back(credit(*v, vat));
  }
  if (cost > 0) {
    auto cogs = PostingAccount("5020");
    auto stock = PostingAccount("1520");
    if (cogs.ok() && stock.ok()) {
      lines.push_back(debit(*cogs, cost));
      lines.push_back(credit(*stock, cost));
    }
  }
  auto posted = PostJournalEntry(DocDate(when), reference, description, lines);
  if (!posted.ok()) return posted.error();
  return Ok();
}

Status Ledger::PostSaleReversal(const Time& when, const std::string& reference,
                                const std::string& description, double amount, double vat,
                                double cost, const std::string& paymentMethod, double owed) {
  // Mirrors postSale for a single tender; the part still owed goes back against receivables
  // instead of the tender.
  ASSIGN_OR_RETURN(Account settlement, PostingAccount(settlementCodeFor(paymentMethod)));
  ASSIGN_OR_RETURN(Account sales, PostingAccount("4200"));
  std::optional<Account> vatAccount = LookupAccount("2300");
  std::optional<Account> cogs = LookupAccount("5020");
  std::optional<Account> stock = LookupAccount("1520");
  amount = RoundKobo(amount);
  // NaN or infinity counts as nothing owed, and owed is clamped to [0, amount]. Example: amount
  // 500 with owed 800 becomes 500, so no settlement credit is made and receivables are credited
  // 500.
  owed = std::isfinite(owed) ? std::clamp(RoundKobo(owed), 0.0, std::max(amount, 0.0)) : 0;

  std::vector<LineInput> lines;
  lines.push_back(debit(sales, amount - vat));
  if (vat > 0 && vatAccount) lines.push_back(debit(*vatAccount, vat));
  if (owed > 0) {
    // Receivables are resolved only when something is owed, so a missing account fails only those
    // reversals.
    ASSIGN_OR_RETURN(Account receivable, PostingAccount("1200"));
    if (double money = RoundKobo(amount - owed); money > 0)
      lines.push_back(credit(settlement, money));
    lines.push_back(credit(receivable, owed));
  } else {
    lines.push_back(credit(settlement, amount));
  }
  if (cost > 0 && cogs && stock) {
    // Cost goes back from cost of goods to stock, the reverse of the booking.
    lines.push_back(debit(*stock, cost));
    lines.push_back(credit(*cogs, cost));
  }
  auto posted = PostJournalEntry(DocDate(when), reference, description, lines);
  if (!posted.ok()) return posted.error();
  return Ok();
}

Status Ledger::PostSaleVoidReversal(const Time& when, const std::string& reference,
                                    const std::string& description, const models::Sale& sale,
                                    double cost) {
  ASSIGN_OR_RETURN(Account settlement, PostingAccount(settlementCodeFor(sale.PaymentMethod)));
  ASSIGN_OR_RETURN(Account sales, PostingAccount("4200"));
  std::optional<Account> vatAccount = LookupAccount("2300");
  std::optional<Account> cogs = LookupAccount("5020");
  std::optional<Account> stock = LookupAccount("1520");

  // The settlement credits take back exactly what the booking debited: the deposit and the
  // receivable of an on-account sale, each tender of a split sale.
  std::vector<LineInput> credits;
  // Example: a split sale paid cash 600 and card 400 gets credits of 600 on 1030 and 400 on 1060,
  // the same amounts booking debited.
  for (const auto& [code, amount] :
       byCode(PaymentOfSale(sale).Settlement(sale.TotalAmount))) {
    ASSIGN_OR_RETURN(Account a, PostingAccount(code));
    credits.push_back(credit(a, amount));
  }
  // A zero-total sale still gets a settlement line, matching the zero line postSale added when it
  // was booked.
  if (credits.empty()) credits.push_back(credit(settlement, 0));

  std::vector<LineInput> lines;
  lines.push_back(debit(sales, sale.TotalAmount - sale.VAT));
  if (sale.VAT > 0 && vatAccount) lines.push_back(debit(*vatAccount, sale.VAT));
  lines.insert(lines.end(), credits.begin(), credits.end());
  if (cost > 0 && cogs && stock) {
    lines.push_back(debit(*stock, cost));
    lines.push_back(credit(*cogs, cost));
  }
  auto posted = PostJournalEntry(DocDate(when), reference, description, lines);
  if (!posted.ok()) return posted.error();
  return Ok();
}

// Positive amounts become debits and negative amounts credits. Codes given more than once are
// netted first.
Status Ledger::PostByCodes(const Time& when, const std::string& reference,
                           const std::string& description,
                           const std::vector<std::pair<std::string, double>>& amounts) {
  // Netted per code, in the order the codes first appear.
  std::vector<std::pair<std::string, double>> net;
  for (const auto& [code, amount] : amounts) {
    // A linear search keeps codes in the order they first appear; entries hold only a few codes.
    auto it = std::find_if(net.begin(), net.end(), [&](const auto& n) { return n.first == code; });
    if (it == net.end())
      net.emplace_back(code, RoundKobo(amount));
    else
      it->second = RoundKobo(it->second + amount);
  }
  std::vector<LineInput> lines;
  for (const auto& [code, amount] : net) {
    // A code that nets to 0 gets no line.
    if (amount == 0) continue;
    std::optional<Account> a;
    // VAT, cost of goods and stock codes are skipped when their account does not exist; any other
    // code without an account fails the posting.
    if (code == "2300" || code == "5020" || code == "1520") {
      a = LookupAccount(code);
      if (!a) continue;
    } else {
      ASSIGN_OR_RETURN(Account found, PostingAccount(code));
      a = found;
    }
    // Example: {4200: 930, 2300: 70, 1030: -1000} gives debits of 930 and 70 and a credit of 1000
    // on 1030.
    lines.push_back(amount > 0 ? debit(*a, amount) : credit(*a, -amount));
  }
  // When everything nets to zero no entry is written, so a later EntryExists on this reference
  // finds nothing.
  if (lines.empty()) return Ok();
  auto posted = PostJournalEntry(DocDate(when), reference, description, lines);
  if (!posted.ok()) return posted.error();
  return Ok();
}

Status Ledger::PostTillDiscrepancy(const Time& when, uint64_t shiftID, const std::string& userName,
                                   double difference) {
  double d = RoundKobo(difference);
  if (!TillDifferenceIsPostable(d)) return Ok();
  ASSIGN_OR_RETURN(Account cash, PostingAccount("1030"));
  ASSIGN_OR_RETURN(Account shortOver, PostingAccount("5630"));
  // A negative difference is cash missing from the till.
  const bool shortage = d < 0;
  const char* word = shortage ? "shortage" : "overage";
  const char* upper = shortage ? "SHORTAGE" : "OVERAGE";
  // Cast to match the %llu format below, whatever width uint64_t has; the reference reads like
  // TILL-SHORTAGE-42.
  auto shift = static_cast<unsigned long long>(shiftID);
  std::string reference = Format("TILL-%s-%llu", upper, shift);
  std::string description =
      Format("Till cash %s for %s (shift #%llu)", word, userName.c_str(), shift);
  std::vector<LineInput> lines =
      shortage ? std::vector<LineInput>{debit(shortOver, -d), credit(cash, -d)}
               : std::vector<LineInput>{debit(cash, d), credit(shortOver, d)};
  auto posted = PostJournalEntry(DocDate(when), reference, description, lines);
  if (!posted.ok()) return posted.error();
  return Ok();
}

Status Ledger::PostStockWriteOff(const Time& when, const std::string& reference,
                                 const std::string& description, double amount) {
  amount = RoundKobo(amount);
  // Zero or negative amounts are ignored, and an existing reference makes a repeat call a no-op.
  if (amount <= 0) return Ok();
  ASSIGN_OR_RETURN(bool exists, EntryExists(reference));
  if (exists) return Ok();
  ASSIGN_OR_RETURN(Account damaged, PostingAccount("5635"));
  ASSIGN_OR_RETURN(Account cogs, PostingAccount("5020"));
  auto posted = PostJournalEntry(DocDate(when), reference, description,
                                 {debit(damaged, amount), credit(cogs, amount)});
  if (!posted.ok()) return posted.error();
  return Ok();
}

Status Ledger::PostStockSwap(const Time& when, const std::string& reference,
                             const std::string& description, double amount) {
  amount = RoundKobo(amount);
  // The sign picks the direction. A positive swap (replacements cost more than restocked goods)
  // moves the extra from stock to cost of goods; a negative swap moves it back.
  if (amount == 0) return Ok();
  ASSIGN_OR_RETURN(bool exists, EntryExists(reference));
  if (exists) return Ok();
  ASSIGN_OR_RETURN(Account cogs, PostingAccount("5020"));
  ASSIGN_OR_RETURN(Account stock, PostingAccount("1520"));
  std::vector<LineInput> lines =
      amount > 0 ? std::vector<LineInput>{debit(cogs, amount), credit(stock, amount)}
                 : std::vector<LineInput>{debit(stock, -amount), credit(cogs, -amount)};
  auto posted = PostJournalEntry(DocDate(when), reference, description, lines);
  if (!posted.ok()) return posted.error();
  return Ok();
}

// ---- Booking events -----------------------------------------------------------------------

void PostingLock::lock() {
  // The waiting count rises before blocking and falls once the mutex is held, so Waiting() counts
  // only threads blocked in lock(); try_lock never touches it.
  waiting_.fetch_add(1);
  mu_.lock();
  waiting_.fetch_sub(1);
}

PostingLock& salePostingLock() {
  // A function-local static, created once on first use and shared by the whole process.
  static PostingLock lock;
  return lock;
}

void logPostingFailure(std::string_view what, const Error& error) {
  logger::Error("accounting posting failed", {logger::Str("what", what), logger::Err(error)});
}

Status bookSaleHoldingLock(Ledger& ledger, const models::Sale& sale) {
  // Voided or cancelled sales are left out before anything is loaded or posted.
  if (saleNeverHappened(sale.Status)) return Ok();
  const std::string reference = "POS-" + sale.ID;
  const double cost = SaleCost(sale);
  const Payment payment = PaymentOfSale(sale);
  // Layaway sales are booked their own way, dated at the sale's creation.
  if (payment.tender == Tender::kLayaway)
    return bookLayawayCompletionHoldingLock(ledger, sale, sale.CreatedAt);
  if (isAccountSaleWithPayment(payment, sale.TotalAmount)) {
    // Only what is still owed is a receivable. A sale paid in full on account goes wholly
    // to the tender's account: booking it to receivables would record a debt the customer
    // does not have and leave the money taken out of the books.
    const double paid = RoundKobo(payment.MoneyNow(sale.TotalAmount));
    std::string description = sale.TotalAmount > paid ? std::string("POS sale (part payment)")
                                                       : saleDescription(sale);
    return ledger.PostCreditSaleWithDeposit(sale.CreatedAt, reference, description, paid,
                                            sale.TotalAmount, sale.VAT, cost,
                                            services::TenderWord(payment.paidTender));
  }
  // All other sales post unshared with no branch, settled by their payment method and breakdown.
  return ledger.postSale(std::nullopt, false, sale.CreatedAt, reference, sale.TotalAmount, sale.VAT,
                         cost, saleDescription(sale), sale.PaymentMethod, sale.PaymentBreakdown);
}

Status bookCloudSaleHoldingLock(Ledger& ledger, const models::Sale& sale) {
  const std::string reference = "POS-" + sale.ID;
  // This path checks its own reference, because postCloudSaleToLedger does not.
  ASSIGN_OR_RETURN(bool exists, ledger.EntryExists(reference));
  if (exists) return Ok();
  std::optional<uint64_t> branch;
  // A BranchID of 0 means no branch.
  if (sale.BranchID != 0) branch = sale.BranchID;
  return ledger.postSale(branch, true, sale.CreatedAt, reference, sale.TotalAmount, sale.VAT,
                         SaleCost(sale), saleDescription(sale), sale.PaymentMethod,
                         sale.PaymentBreakdown);
}

Status postSaleToLedger(const db::DbPtr& db, const std::string& saleID) {
  if (!db) return errDatabaseNotOpen;
  // The lock is held from the existence check to the posting, so two callers cannot both find the
  // entry missing and book it twice.
  std::lock_guard lock(salePostingLock());
  Ledger ledger(db);
  // Checked before loading, so a sale that is already booked costs no query for the sale itself.
  ASSIGN_OR_RETURN(bool exists, ledger.EntryExists("POS-" + saleID));
  if (exists) return Ok();
  // The leased connection is used only to load the sale; the Ledger was built from the handle and
  // posts on its own.
  ASSIGN_OR_RETURN(auto lease, db->Acquire());
  auto sale = loadSale(*lease, saleID);
  if (!sale.ok()) return Wrapf(sale.error(), "load sale %s", saleID.c_str());
  return bookSaleHoldingLock(ledger, *sale);
}

BatchResult postSalesToLedger(const db::DbPtr& db, const std::vector<std::string>& saleIDs,
                              std::string_view what) {
  BatchResult r;
  // An empty list returns all zeros without taking the lock.
  if (saleIDs.empty()) return r;
  auto failAll = [&](const Error& e) {
    // Every id counts as failed, since nothing in the batch was tried.
    r.failed = static_cast<int>(saleIDs.size());
    logPostingFailure(what, e);
    return r;
  };
  if (!db) return failAll(errDatabaseNotOpen);
  std::lock_guard lock(salePostingLock());
  auto lease = db->Acquire();
  if (!lease.ok()) return failAll(lease.error());
  db::Connection& conn = **lease;
  auto tx = db::Transaction::Begin(conn);
  if (!tx.ok()) return failAll(tx.error());
  // Bound to this transaction, every posting is a savepoint: one that fails rolls back
  // alone and the others of the batch stay.
  Ledger ledger(db, conn);
  for (const auto& id : saleIDs) {
    // A failed existence check fails only that sale; the loop goes on.
    auto exists = ledger.EntryExists("POS-" + id);
    if (!exists.ok()) {
      ++r.failed;
      logPostingFailure(what, exists.error());
      continue;
    }
    if (*exists) {
      ++r.skipped;
      continue;
    }
    auto sale = loadSale(conn, id);
    if (!sale.ok()) {
      ++r.failed;
      logPostingFailure(what, Wrapf(sale.error(), "load sale %s", id.c_str()));
      continue;
    }
    // Counted as skipped here. bookSaleHoldingLock would return Ok for it, which would wrongly
    // count it as booked.
    if (saleNeverHappened(sale->Status)) {
      ++r.skipped;
      continue;
    }
    if (Status s = bookSaleHoldingLock(ledger, *sale); !s.ok()) {
      ++r.failed;
      logPostingFailure(what, s.error());
    } else {
      ++r.booked;
    }
  }
  // When the commit fails, nothing was kept: all booked sales become failed. Example: 5 booked and
  // 1 failed become 0 booked and 6 failed, and skipped stays as it was.
  if (Status s = (*tx)->Commit(); !s.ok()) {
    r.failed += r.booked;
    r.booked = 0;
    logPostingFailure(what, s.error());
  }
  return r;
}

Status postCloudSaleToLedger(const db::DbPtr& db, const models::Sale& sale) {
  if (!db) return errDatabaseNotOpen;
  std::lock_guard lock(salePostingLock());
  Ledger ledger(db);
  // The caller supplies the loaded sale; nothing is read from the database here.
  return bookCloudSaleHoldingLock(ledger, sale);
}

Status postReturnToLedger(const db::DbPtr& db, const std::string& returnClientUID) {
  if (!db) return errDatabaseNotOpen;
  std::lock_guard lock(salePostingLock());
  Ledger ledger(db);
  ASSIGN_OR_RETURN(auto lease, db->Acquire());
  db::Connection& conn = *lease;
  auto loaded = db::Query<models::SaleReturn>(conn)
                    .Where("client_uid = ?", {db::V(returnClientUID)})
                    .Preload("Items")
                    .Preload("ReplacementItems")
                    .First();
  if (!loaded.ok()) return Wrapf(loaded.error(), "load return %s", returnClientUID.c_str());
  const models::SaleReturn& ret = *loaded;
  // Any replacement item makes it an exchange, which also picks the reference prefix, so the
  // existence check can only follow the load.
  const bool exchange = !ret.ReplacementItems.empty();
  const std::string reference = (exchange ? "EXCHANGE-" : "RETURN-") + ret.ClientUID;
  ASSIGN_OR_RETURN(bool exists, ledger.EntryExists(reference));
  if (exists) return Ok();

  auto sale = loadSale(conn, ret.SaleID);
  if (!sale.ok()) {
    return Wrapf(sale.error(), "load sale %s for return %s", ret.SaleID.c_str(),
                 ret.ClientUID.c_str());
  }
  // The return's own payment method wins; an empty one falls back to the sale's.
  const std::string paymentMethod =
      ret.PaymentMethod.empty() ? sale->PaymentMethod : ret.PaymentMethod;

  std::map<uint64_t, double> unitCost;
  // Unit costs are keyed by sale item ID; a returned item with no matching sale item is costed at
  // 0.
  for (const auto& item : sale->Items) unitCost[item.ID] = item.UnitCost;
  double damagedCost = 0, restockCost = 0;
  for (const auto& item : ret.Items) {
    auto it = unitCost.find(item.SaleItemID);
    double cost = item.Quantity * (it == unitCost.end() ? 0 : it->second);
    // The disposition is compared trimmed and lower-cased. Anything but "damaged", including an
    // empty value, counts as restocked.
    if (Lower(Trimmed(item.Disposition)) == "damaged")
      damagedCost += cost;
    else
      restockCost += cost;
  }
  damagedCost = RoundKobo(damagedCost);
  restockCost = RoundKobo(restockCost);

  if (exchange) {
    double value = 0, cost = 0;
    for (const auto& item : ret.ReplacementItems) {
      value += item.Quantity * item.UnitPrice;
      cost += item.Quantity * item.UnitCost;
    }
    const std::string description = "Item Exchange Swap for Sale: " + ret.Reason;
    // Posted first under its own "-COGS" reference, which PostStockSwap checks, so a retry after a
    // later failure does not post it again.
    if (double swap = RoundKobo(cost - restockCost); swap != 0) {
      RETURN_IF_ERROR(ledger.PostStockSwap(ret.CreatedAt, reference + "-COGS", description, swap));
    }
    // The exchange's own sale, named after the return: the returned goods' revenue and VAT
    // come back, the replacements' go in, and the difference settles as that sale was paid
    // (money in or out, or the customer's balance).
    auto replacement = loadSale(conn, "EXC-" + ret.ClientUID);
    if (replacement.ok()) {
      const double credited = RoundKobo(ret.TotalRefund);
      const double creditedVAT = VATPortionOf(credited, *sale);
      // A positive revenue or VAT amount means the returned goods carried more than the
      // replacement and is debited; a negative one is credited.
      std::vector<std::pair<std::string, double>> amounts = {
          {"4200", RoundKobo(credited - creditedVAT - replacement->Subtotal)},
          {"2300", RoundKobo(creditedVAT - replacement->VAT)}};
      for (const auto& part : byCode(PaymentOfSale(*replacement).Settlement(replacement->TotalAmount)))
        amounts.push_back(part);
      return ledger.PostByCodes(ret.CreatedAt, reference, description, amounts);
    }
    // Only a missing replacement sale falls through to the older path; any other load error is
    // returned.
    if (!db::IsNotFound(replacement.error())) return replacement.error();
    // Exchanges recorded before their sale was named after the return: the difference at
    // the sale's VAT share, settled in the exchange's tender.
    const double difference = RoundKobo(value - ret.TotalRefund);
    if (difference > 0) {
      // Cost is 0 here because the cost moved in the swap entry. The empty breakdown settles the
      // whole difference in paymentMethod.
      return ledger.postSale(std::nullopt, false, ret.CreatedAt, reference, difference,
                             VATPortionOf(difference, *sale), 0, description, paymentMethod, "");
    }
    if (difference < 0) {
      return ledger.PostSaleReversal(ret.CreatedAt, reference, description, -difference,
                                     VATPortionOf(-difference, *sale), 0, paymentMethod);
    }
    return Ok();
  }

  if (damagedCost > 0) {
    // The write-off is posted before the refund under its own "-WO" reference, which
    // PostStockWriteOff checks, so retries do not repeat it.
    RETURN_IF_ERROR(ledger.PostStockWriteOff(ret.CreatedAt, reference + "-WO",
                                             "Damaged on return: " + ret.Reason, damagedCost));
  }
  // The credit takes back revenue and VAT; the money actually handed back (cash_refunded)
  // leaves through the tender it was handed back in; on a sale taken on account the rest
  // of the credit comes off what the customer owes. Goods put back on the shelf return to
  // stock at cost even when nothing was credited (a sale discounted to nothing).
  const double credited = std::max(RoundKobo(ret.TotalRefund), 0.0);
  const double vat = VATPortionOf(credited, *sale);
  const Payment paidBy = PaymentOfSale(*sale);
  // The money handed back is clamped to [0, credited], so it never exceeds the credit.
  const double money =
      std::clamp(RoundKobo(services::cashActuallyRefunded(ret, &*sale)), 0.0, credited);
  std::vector<std::pair<std::string, double>> amounts = {{"4200", RoundKobo(credited - vat)},
                                                         {"2300", vat}};
  for (const auto& [code, amount] :
       byCode(services::RefundMoneyOut(paymentMethod, paidBy, money), -1))
    amounts.emplace_back(code, amount);
  // Example: credited 1000 with 600 handed back leaves 400. An account or layaway sale credits
  // 1200 with it; any other sale credits 1095.
  if (const double rest = RoundKobo(credited - money); rest > 0) {
    const bool onAccount = paidBy.tender == Tender::kAccount || paidBy.tender == Tender::kLayaway;
    amounts.emplace_back(onAccount ? "1200" : "1095", -rest);
  }
  // Netted and filtered by PostByCodes: a restock cost of 0 adds no lines.
  amounts.emplace_back("1520", restockCost);
  amounts.emplace_back("5020", -restockCost);
  return ledger.PostByCodes(ret.CreatedAt, reference, "Refund for Sale: " + ret.Reason, amounts);
}

Time voidReversalDate(const Ledger& ledger, const models::Sale& sale) {
  // A sale with no creation time, or one in a locked period, is reversed at the ledger's current
  // time.
  if (sale.CreatedAt.IsZero() || ledger.PeriodIsLocked(sale.CreatedAt)) return ledger.Now();
  return sale.CreatedAt;
}

Status postSaleVoidToLedger(const db::DbPtr& db, const std::string& saleID,
                            const std::string& reason) {
  if (!db) return errDatabaseNotOpen;
  std::lock_guard lock(salePostingLock());
  Ledger ledger(db);
  ASSIGN_OR_RETURN(auto lease, db->Acquire());
  // Only a booking that still counts is taken back: one voided or reversed by hand has
  // already left the books, and mirroring it again would take the sale out twice.
  ASSIGN_OR_RETURN(int64_t counting,
                   db::Query<models::JournalEntry>(*lease)
                       .Where("reference = ? AND status = 'posted'", {db::V("POS-" + saleID)})
                       .Count());
  if (counting == 0) return Ok();
  // An existing "VOID-" entry means the reversal was already booked.
  ASSIGN_OR_RETURN(bool voided, ledger.EntryExists("VOID-" + saleID));
  if (voided) return Ok();
  auto sale = loadSale(*lease, saleID);
  if (!sale.ok()) return Wrapf(sale.error(), "load sale %s", saleID.c_str());
  // Cost is worked out again from the sale's items, the same way the booking worked it out.
  return ledger.PostSaleVoidReversal(voidReversalDate(ledger, *sale), "VOID-" + saleID,
                                     "Voided sale: " + reason, *sale, SaleCost(*sale));
}

}  // namespace zentrel::accounting
