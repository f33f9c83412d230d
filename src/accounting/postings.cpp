#include "accounting/postings.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "accounting/ledger_internal.h"
#include "core/money.h"
#include "db/mapper.h"
#include "logger/logger.h"
#include "models/sales.h"

namespace zentrel::accounting {

using internal::Lower;
using internal::Trim;
using models::Account;

namespace {

// Voided and cancelled sales never happened as far as the books are concerned.
bool saleNeverHappened(const std::string& status) {
  std::string s = Lower(status);
  return s == "voided" || s == "cancelled" || s == "canceled";
}

std::string saleDescription(const models::Sale& sale) {
  return sale.CustomerName.empty() ? std::string("POS sale") : "POS sale to " + sale.CustomerName;
}

// An on-account sale with money taken now: the deposit goes to the tender's account, only
// the unpaid rest to receivables.
// A sale taken on account, whatever its deposit.
bool takenOnAccount(const models::Sale& sale) {
  const std::string m = Lower(Trim(sale.PaymentMethod));
  return m == "account" || m == "layaway" || m == "on_account" || m == "credit";
}

bool isAccountSaleWithPayment(const models::Sale& sale) {
  return sale.PaymentMethod == "account" && sale.AmountPaid > 0;
}

Result<models::Sale> loadSale(db::Connection& conn, const std::string& id) {
  return db::Query<models::Sale>(conn).Where("id = ?", {db::V(id)}).Preload("Items").First();
}

LineInput debit(const Account& a, double amount) { return LineInput{a.ID, amount, 0}; }
LineInput credit(const Account& a, double amount) { return LineInput{a.ID, 0, amount}; }

}  // namespace

// ---- Tenders and amounts ------------------------------------------------------------------

std::string settlementCodeFor(const std::string& tender) {
  std::string t = Lower(Trim(tender));
  if (size_t colon = t.find(':'); colon != std::string::npos && colon > 0) t = t.substr(0, colon);
  if (t == "pos" || t == "bank" || t == "card" || t == "online" || t == "transfer") return "1060";
  if (t == "cash") return "1030";
  if (t == "credit" || t == "account" || t == "on_account") return "1200";
  return "1095";
}

bool isSplitTender(const std::string& paymentMethod) {
  return Lower(paymentMethod).find("split") != std::string::npos;
}

std::vector<std::pair<std::string, double>> SettlementAmounts(const std::string& paymentMethod,
                                                              const std::string& breakdown,
                                                              double total) {
  // Every tender's amount is rounded before it is summed, and the remainder is taken from
  // those rounded amounts, so the debits always add up to the rounded total: a breakdown
  // with fractions of a kobo still books balanced.
  std::map<std::string, double> byCode;
  bool gotAmounts = false;
  const bool split = isSplitTender(paymentMethod);
  if (split && !Trim(breakdown).empty()) {
    nlohmann::json j = nlohmann::json::parse(breakdown, nullptr, false);
    bool allNumbers = j.is_object();
    if (allNumbers) {
      for (const auto& [tender, amount] : j.items()) {
        if (!amount.is_number()) allNumbers = false;
      }
    }
    if (allNumbers) {
      for (const auto& [tender, amount] : j.items()) {
        const double v = RoundKobo(amount.get<double>());
        if (v == 0 || !std::isfinite(v)) continue;
        double& sum = byCode[settlementCodeFor(tender)];
        sum = RoundKobo(sum + v);
        gotAmounts = true;
      }
    }
  }
  double sum = 0;
  for (const auto& [code, amount] : byCode) sum += amount;
  const double remainder = RoundKobo(RoundKobo(total) - sum);
  if (remainder != 0) {
    std::string code = !split && !gotAmounts ? settlementCodeFor(paymentMethod) : "1095";
    byCode[code] = RoundKobo(byCode[code] + remainder);
  }
  std::vector<std::pair<std::string, double>> out;
  for (const auto& [code, amount] : byCode) out.emplace_back(code, amount);
  return out;
}

double VATPortionOf(double amount, const models::Sale& sale) {
  if (sale.TotalAmount <= 0 || sale.VAT <= 0) return 0;
  return RoundKobo(std::min(amount / sale.TotalAmount, 1.0) * sale.VAT);
}

double SaleCost(const models::Sale& sale) {
  double cost = 0;
  for (const auto& item : sale.Items) cost += item.Quantity * item.UnitCost;
  return RoundKobo(cost);
}

// GCC 12 sees a null dereference inside nlohmann's inlined lookups here that cannot happen.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
std::string depositTender(const std::string& breakdown) {
  nlohmann::json j = nlohmann::json::parse(breakdown, nullptr, false);
  if (!j.is_object()) return "";
  auto it = j.find("tender");
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}
#pragma GCC diagnostic pop

bool TillDifferenceIsPostable(double difference) {
  return std::abs(RoundKobo(difference)) > 0.01 + 1e-9;
}

// ---- Ledger postings of trading events ----------------------------------------------------

Result<std::vector<LineInput>> Ledger::settlementLines(const std::string& paymentMethod,
                                                       const std::string& breakdown,
                                                       double total) const {
  std::vector<LineInput> lines;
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
  ASSIGN_OR_RETURN(Account settlement, PostingAccount(settlementCodeFor(paymentMethod)));
  ASSIGN_OR_RETURN(Account sales, PostingAccount("4200"));
  std::optional<Account> vatAccount = LookupAccount("2300");
  std::optional<Account> cogs = LookupAccount("5020");
  std::optional<Account> stock = LookupAccount("1520");

  ASSIGN_OR_RETURN(std::vector<LineInput> lines, settlementLines(paymentMethod, breakdown, total));
  lines.push_back(credit(sales, total - vat));
  if (vat > 0 && vatAccount) lines.push_back(credit(*vatAccount, vat));
  if (cost > 0 && cogs && stock) {
    lines.push_back(debit(*cogs, cost));
    lines.push_back(credit(*stock, cost));
  }
  // A sale of nothing (total and cost 0) still has to be booked, or every reconciliation
  // pass would find it unbooked and fail on it again: its settlement side is a zero line.
  if (lines.size() < 2) lines.insert(lines.begin(), debit(settlement, 0));

  std::string day = DocDate(when);
  Result<models::JournalEntry> posted =
      shared ? PostSharedForBranch(branch, day, reference, description, lines)
             : postForBranchWithUID("", branch, day, reference, description, lines);
  if (!posted.ok()) return posted.error();
  return Ok();
}

Status Ledger::PostCreditSaleWithDeposit(const Time& when, const std::string& reference,
                                         const std::string& description, double deposit,
                                         double total, double vat, double cost,
                                         const std::string& tender) {
  ASSIGN_OR_RETURN(Account settlement, PostingAccount(settlementCodeFor(tender)));
  ASSIGN_OR_RETURN(Account receivable, PostingAccount("1200"));
  ASSIGN_OR_RETURN(Account sales, PostingAccount("4200"));
  // Rounded first, so the deposit and the rest are two kobo amounts that add up to the total.
  total = RoundKobo(total);
  deposit = std::isfinite(deposit) ? RoundKobo(deposit) : 0;
  if (deposit > total) deposit = total;
  if (deposit < 0) deposit = 0;

  std::vector<LineInput> lines;
  lines.push_back(credit(sales, total - vat));
  if (deposit > 0) lines.push_back(debit(settlement, deposit));
  if (double rest = RoundKobo(total - deposit); rest > 0) lines.push_back(debit(receivable, rest));
  if (vat > 0) {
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
  ASSIGN_OR_RETURN(Account settlement, PostingAccount(settlementCodeFor(paymentMethod)));
  ASSIGN_OR_RETURN(Account sales, PostingAccount("4200"));
  std::optional<Account> vatAccount = LookupAccount("2300");
  std::optional<Account> cogs = LookupAccount("5020");
  std::optional<Account> stock = LookupAccount("1520");
  amount = RoundKobo(amount);
  owed = std::isfinite(owed) ? std::clamp(RoundKobo(owed), 0.0, std::max(amount, 0.0)) : 0;

  std::vector<LineInput> lines;
  lines.push_back(debit(sales, amount - vat));
  if (vat > 0 && vatAccount) lines.push_back(debit(*vatAccount, vat));
  if (owed > 0) {
    ASSIGN_OR_RETURN(Account receivable, PostingAccount("1200"));
    if (double money = RoundKobo(amount - owed); money > 0)
      lines.push_back(credit(settlement, money));
    lines.push_back(credit(receivable, owed));
  } else {
    lines.push_back(credit(settlement, amount));
  }
  if (cost > 0 && cogs && stock) {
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
  if (isAccountSaleWithPayment(sale)) {
    ASSIGN_OR_RETURN(Account tender,
                     PostingAccount(settlementCodeFor(depositTender(sale.PaymentBreakdown))));
    ASSIGN_OR_RETURN(Account receivable, PostingAccount("1200"));
    double deposit = std::min(RoundKobo(sale.AmountPaid), RoundKobo(sale.TotalAmount));
    if (deposit > 0) credits.push_back(credit(tender, deposit));
    if (double rest = RoundKobo(sale.TotalAmount - deposit); rest > 0)
      credits.push_back(credit(receivable, rest));
  } else {
    for (const auto& [code, amount] :
         SettlementAmounts(sale.PaymentMethod, sale.PaymentBreakdown, sale.TotalAmount)) {
      ASSIGN_OR_RETURN(Account a, PostingAccount(code));
      credits.push_back(credit(a, amount));
    }
  }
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

Status Ledger::PostTillDiscrepancy(const Time& when, uint64_t shiftID, const std::string& userName,
                                   double difference) {
  double d = RoundKobo(difference);
  if (!TillDifferenceIsPostable(d)) return Ok();
  ASSIGN_OR_RETURN(Account cash, PostingAccount("1030"));
  ASSIGN_OR_RETURN(Account shortOver, PostingAccount("5630"));
  const bool shortage = d < 0;
  const char* word = shortage ? "shortage" : "overage";
  const char* upper = shortage ? "SHORTAGE" : "OVERAGE";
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
  waiting_.fetch_add(1);
  mu_.lock();
  waiting_.fetch_sub(1);
}

PostingLock& salePostingLock() {
  static PostingLock lock;
  return lock;
}

void logPostingFailure(std::string_view what, const Error& error) {
  logger::Error("accounting posting failed", {logger::Str("what", what), logger::Err(error)});
}

Status bookSaleHoldingLock(Ledger& ledger, const models::Sale& sale) {
  if (saleNeverHappened(sale.Status)) return Ok();
  const std::string reference = "POS-" + sale.ID;
  const double cost = SaleCost(sale);
  if (isAccountSaleWithPayment(sale)) {
    // Only what is still owed is a receivable. A sale paid in full on account goes wholly
    // to the tender's account: booking it to receivables would record a debt the customer
    // does not have and leave the money taken out of the books.
    std::string description = sale.TotalAmount > sale.AmountPaid
                                  ? std::string("POS sale (part payment)")
                                  : saleDescription(sale);
    return ledger.PostCreditSaleWithDeposit(sale.CreatedAt, reference, description, sale.AmountPaid,
                                            sale.TotalAmount, sale.VAT, cost,
                                            depositTender(sale.PaymentBreakdown));
  }
  return ledger.postSale(std::nullopt, false, sale.CreatedAt, reference, sale.TotalAmount, sale.VAT,
                         cost, saleDescription(sale), sale.PaymentMethod, sale.PaymentBreakdown);
}

Status bookCloudSaleHoldingLock(Ledger& ledger, const models::Sale& sale) {
  const std::string reference = "POS-" + sale.ID;
  ASSIGN_OR_RETURN(bool exists, ledger.EntryExists(reference));
  if (exists) return Ok();
  std::optional<uint64_t> branch;
  if (sale.BranchID != 0) branch = sale.BranchID;
  return ledger.postSale(branch, true, sale.CreatedAt, reference, sale.TotalAmount, sale.VAT,
                         SaleCost(sale), saleDescription(sale), sale.PaymentMethod,
                         sale.PaymentBreakdown);
}

Status postSaleToLedger(const db::DbPtr& db, const std::string& saleID) {
  if (!db) return errDatabaseNotOpen;
  std::lock_guard lock(salePostingLock());
  Ledger ledger(db);
  ASSIGN_OR_RETURN(bool exists, ledger.EntryExists("POS-" + saleID));
  if (exists) return Ok();
  ASSIGN_OR_RETURN(auto lease, db->Acquire());
  auto sale = loadSale(*lease, saleID);
  if (!sale.ok()) return Wrapf(sale.error(), "load sale %s", saleID.c_str());
  return bookSaleHoldingLock(ledger, *sale);
}

BatchResult postSalesToLedger(const db::DbPtr& db, const std::vector<std::string>& saleIDs,
                              std::string_view what) {
  BatchResult r;
  if (saleIDs.empty()) return r;
  auto failAll = [&](const Error& e) {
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
  const bool exchange = !ret.ReplacementItems.empty();
  const std::string reference = (exchange ? "EXCHANGE-" : "RETURN-") + ret.ClientUID;
  ASSIGN_OR_RETURN(bool exists, ledger.EntryExists(reference));
  if (exists) return Ok();

  auto sale = loadSale(conn, ret.SaleID);
  if (!sale.ok()) {
    return Wrapf(sale.error(), "load sale %s for return %s", ret.SaleID.c_str(),
                 ret.ClientUID.c_str());
  }
  const std::string paymentMethod =
      ret.PaymentMethod.empty() ? sale->PaymentMethod : ret.PaymentMethod;

  std::map<uint64_t, double> unitCost;
  for (const auto& item : sale->Items) unitCost[item.ID] = item.UnitCost;
  double damagedCost = 0, restockCost = 0;
  for (const auto& item : ret.Items) {
    auto it = unitCost.find(item.SaleItemID);
    double cost = item.Quantity * (it == unitCost.end() ? 0 : it->second);
    if (Lower(Trim(item.Disposition)) == "damaged")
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
    const double difference = RoundKobo(value - ret.TotalRefund);
    const std::string description = "Item Exchange Swap for Sale: " + ret.Reason;
    if (double swap = RoundKobo(cost - restockCost); swap != 0) {
      RETURN_IF_ERROR(ledger.PostStockSwap(ret.CreatedAt, reference + "-COGS", description, swap));
    }
    if (difference > 0) {
      return ledger.postSale(std::nullopt, false, ret.CreatedAt, reference, difference,
                             VATPortionOf(difference, *sale), 0, description, paymentMethod, "");
    }
    if (difference < 0) {
      return ledger.PostSaleReversal(ret.CreatedAt, reference, description, -difference,
                                     VATPortionOf(-difference, *sale), 0, paymentMethod);
    }
    return Ok();
  }

  if (ret.TotalRefund <= 0) return Ok();
  if (damagedCost > 0) {
    RETURN_IF_ERROR(ledger.PostStockWriteOff(ret.CreatedAt, reference + "-WO",
                                             "Damaged on return: " + ret.Reason, damagedCost));
  }
  // Only what was paid goes back as money (cash_refunded); on a sale taken on account the
  // rest of the credit comes off what the customer owes. The money leaves through the
  // tender the part payment came in, not through receivables.
  double owed = 0;
  std::string moneyTender = paymentMethod;
  if (takenOnAccount(*sale)) {
    owed = RoundKobo(ret.TotalRefund - std::clamp(ret.CashRefunded, 0.0, ret.TotalRefund));
    if (settlementCodeFor(moneyTender) == "1200") {
      std::string tender = depositTender(sale->PaymentBreakdown);
      moneyTender = Trim(tender).empty() ? "cash" : tender;
    }
  }
  return ledger.PostSaleReversal(ret.CreatedAt, reference, "Refund for Sale: " + ret.Reason,
                                 ret.TotalRefund, VATPortionOf(ret.TotalRefund, *sale), restockCost,
                                 moneyTender, owed);
}

Time voidReversalDate(const Ledger& ledger, const models::Sale& sale) {
  if (sale.CreatedAt.IsZero() || ledger.PeriodIsLocked(sale.CreatedAt)) return Time::Now();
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
  ASSIGN_OR_RETURN(bool voided, ledger.EntryExists("VOID-" + saleID));
  if (voided) return Ok();
  auto sale = loadSale(*lease, saleID);
  if (!sale.ok()) return Wrapf(sale.error(), "load sale %s", saleID.c_str());
  return ledger.PostSaleVoidReversal(voidReversalDate(ledger, *sale), "VOID-" + saleID,
                                     "Voided sale: " + reason, *sale, SaleCost(*sale));
}

}  // namespace zentrel::accounting
