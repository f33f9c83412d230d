/*
 * Carries vendor bills and customer invoices through draft, post, pay and void, writing each
 * step's journal entry and status change in one transaction, and answers listings and ageing
 * reports over them. BillKind and InvoiceKind hold what differs between the two (table, control
 * account 2100 or 1200, which side the control account sits on, status words, reference prefixes).
 * The templates loadDoc, postDoc, payDoc, voidDoc and aging run the shared steps once for both.
 * Each write leases a connection, begins a transaction, reloads the document, posts lines through
 * a Ledger bound to that connection, and ends with setStatus. Its conditional UPDATE refuses the
 * write if the row changed since it was read; only then is the transaction committed and the
 * document reloaded.
 */
#include "accounting/payables.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "accounting/documents_internal.h"
#include "accounting/ledger.h"
#include "accounting/ledger_internal.h"
#include "core/csv.h"
#include "core/money.h"
#include "core/text.h"
#include "db/mapper.h"
#include "models/sales.h"
#include "services/stock_journal.h"
#include "services/tender.h"

namespace zentrel::accounting {

namespace docs {

// A branch id of 0 stands for "no branch", so the ledger is given an empty optional rather than
// branch 0.
std::optional<uint64_t> branchOf(uint64_t branch) {
  if (branch == 0) return std::nullopt;
  return branch;
}

Result<std::optional<models::TenantConfig>> config(db::Connection& conn) {
  return services::stock::LoadTenantConfig(conn);
}

// Reads a "YYYY-MM-DD" day, trimmed, as local noon of that day, the form due dates are stored in.
// Empty or unreadable text gives nullopt so the caller picks its own default.
std::optional<Time> LocalNoonOf(const std::string& day) {
  int y = 0, m = 0, d = 0;
  if (!ParseDayText(Trimmed(day), y, m, d)) return std::nullopt;
  return Time::Local(y, m, d, 12);
}

// Moves by whole calendar days through day numbers, so month and year ends roll over. For example,
// 2024-01-15 plus 30 gives 2024-02-14. The result is local noon whatever the time of day of `t`.
Time LocalNoonDaysAfter(const Time& t, int days) {
  const Time::Civil c = t.InLocal().Fields();
  int y = 0, m = 0, d = 0;
  CivilFromDays(DaysFromCivil(c.year, c.month, c.day) + days, y, m, d);
  return Time::Local(y, m, d, 12);
}

// The local calendar day of `t` as a day count, so subtracting two results gives whole days
// between dates regardless of the time of day; aging uses it for days overdue.
int64_t LocalDayNumber(const Time& t) {
  const Time::Civil c = t.InLocal().Fields();
  return DaysFromCivil(c.year, c.month, c.day);
}

// A readable day gives the report end of that day; anything else gives the end of the current
// local day, so an empty as-at means today.
Time AsAtEnd(const std::string& day, const Time& now) {
  int y = 0, m = 0, d = 0;
  if (ParseDayText(Trimmed(day), y, m, d)) return ReportEnd(Trimmed(day));
  return EndOfDay(now.InLocal());
}

// Answers one above the highest purely numeric tail among references starting with the stem,
// zero-padded to four digits. With tails 0007 and 0012 under "BILL-AB12CD34-", the answer is
// "BILL-AB12CD34-0013". With an empty marker the stem is just "BILL-", and other terminals'
// references are skipped because their tails hold the marker. Callers run it inside the creating
// transaction so the count and the insert see the same rows.
Result<std::string> NextReference(db::Connection& conn, const char* table, const char* prefix,
                                  const std::string& terminal) {
  const std::string marker = ReferenceMarker(terminal);
  const std::string stem = std::string(prefix) + "-" + (marker.empty() ? "" : marker + "-");
  // Every row counts, soft-deleted ones too: a reference is never given out twice.
  ASSIGN_OR_RETURN(db::Statement st,
                   conn.Prepare(std::string("SELECT reference FROM ") + table +
                                " WHERE substr(reference, 1, ?) = ?"));
  // The stem's length and text are bound as values, so characters in the marker need no LIKE
  // escaping.
  RETURN_IF_ERROR(st.BindAll({db::V(static_cast<int64_t>(stem.size())), db::V(stem)}));
  int highest = 0;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) break;
    const std::string tail = st.Text(0).substr(stem.size());
    // Tails that are empty, longer than nine characters or not all digits are ignored. Nine digits
    // at most keeps std::stoi within int range (999999999).
    if (tail.empty() || tail.size() > 9 ||
        !std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    highest = std::max(highest, std::stoi(tail));
  }
  // %04d pads but never cuts, so past 9999 the number grows to five digits.
  return Format("%s%04d", stem.c_str(), highest + 1);
}

// Tries `base`, then base-2, base-3 and so on until no journal entry carries that reference. A
// second payment on BILL-X-0001 thus gets "PAY-BILL-X-0001-2".
Result<std::string> FreeEntryReference(const Ledger& ledger, const std::string& base) {
  std::string ref = base;
  for (int n = 2;; ++n) {
    ASSIGN_OR_RETURN(bool taken, ledger.EntryExists(ref));
    if (!taken) return ref;
    ref = base + "-" + std::to_string(n);
  }
}

}  // namespace docs

namespace {

using docs::branchOf;

// Below this a balance is rounding noise: a document owing a kobo or less is paid.
constexpr double kSettledWithin = 0.01 + 1e-9;

// Every bucket is written into the ageing result, at zero when no document falls in it; the names
// must match those bucketFor returns.
const char* const kBuckets[] = {"current", "1_30", "31_60", "61_90", "over_90"};

// Days past due, sorted into buckets: 0 or less (due today or later) is current, then 1–30, 31–60,
// 61–90 and above 90. A document due 2024-03-01, as at 2024-04-05, is 35 days past due and lands
// in "31_60".
const char* bucketFor(int64_t daysOverdue) {
  if (daysOverdue <= 0) return "current";
  if (daysOverdue <= 30) return "1_30";
  if (daysOverdue <= 60) return "31_60";
  if (daysOverdue <= 90) return "61_90";
  return "over_90";
}

// What differs between a bill and an invoice; the shared steps below are written once.
struct BillKind {
  using Doc = models::Bill;
  using Item = models::BillItem;
  using Payment = models::BillPayment;
  static constexpr const char* kTable = "bills";
  static constexpr const char* kDateColumn = "bill_date";
  static constexpr const char* kParty = "Vendor";
  static constexpr const char* kNoun = "bill";
  // The control account a bill is posted to and paid down from: 2100, accounts payable.
  static constexpr const char* kControl = "2100";
  // The status a bill takes when posted; invoices take "sent" instead, and payable() must accept
  // it.
  static constexpr const char* kPostedStatus = "posted";
  static const Time& date(const Doc& d) { return d.BillDate; }
  static std::string postDescription(const Doc& d) { return "AP Bill: " + d.Description; }
  static std::string paymentReference(const Doc& d) { return "PAY-" + d.Reference; }
  static std::string paymentDescription(const Doc& d) {
    return "Payment for Bill " + d.Reference;
  }
  // Ties a new payment row to its document; bills and invoices use different foreign-key fields.
  static void linkPayment(Payment& p, uint64_t id) { p.BillID = id; }
  // Items are debited, payables credited.
  static bool controlIsDebit() { return false; }
  // An empty name when the preloaded Vendor is absent.
  static std::string party(const Doc& d) { return d.Vendor ? d.Vendor->Name : std::string(); }
  static constexpr const char* kIDKey = "bill_id";
  static constexpr const char* kPartyKey = "vendor";
  // The states in which payDoc accepts a payment; "paid" and "voided" are reported separately
  // before this is asked.
  static bool payable(const std::string& s) { return s == "posted" || s == "partially_paid"; }
};

// The mirror of BillKind. An invoice debits receivables 1200 and credits its item lines. "overdue"
// is also payable because GetARInvoices moves sent and part-paid invoices into it.
struct InvoiceKind {
  using Doc = models::ARInvoice;
  using Item = models::ARInvoiceItem;
  using Payment = models::ARPayment;
  static constexpr const char* kTable = "ar_invoices";
  static constexpr const char* kDateColumn = "invoice_date";
  static constexpr const char* kParty = "Customer";
  static constexpr const char* kNoun = "invoice";
  static constexpr const char* kControl = "1200";
  static constexpr const char* kPostedStatus = "sent";
  static const Time& date(const Doc& d) { return d.InvoiceDate; }
  static std::string postDescription(const Doc& d) { return "AR Invoice: " + d.Description; }
  static std::string paymentReference(const Doc& d) { return "RCPT-" + d.Reference; }
  static std::string paymentDescription(const Doc& d) {
    return "Payment received for Invoice " + d.Reference;
  }
  static void linkPayment(Payment& p, uint64_t id) { p.InvoiceID = id; }
  // Receivables sit on the debit side, so postDoc puts 1200 first as a debit and payDoc credits
  // 1200.
  static bool controlIsDebit() { return true; }
  static std::string party(const Doc& d) { return d.Customer ? d.Customer->Name : std::string(); }
  static constexpr const char* kIDKey = "invoice_id";
  static constexpr const char* kPartyKey = "customer";
  static bool payable(const std::string& s) {
    return s == "sent" || s == "overdue" || s == "partially_paid";
  }
};

// Reads the document with its items, payments and party. A missing id becomes "<noun> not found",
// and other errors pass through unchanged. Each write calls it at its start and again after commit
// to answer the stored state.
template <typename K>
Result<typename K::Doc> loadDoc(db::Connection& conn, uint64_t id) {
  auto found = db::Query<typename K::Doc>(conn)
                   .Where("id = ?", {db::V(id)})
                   .Preload("Items")
                   .Preload("Payments")
                   .Preload(K::kParty)
                   .First();
  if (!found.ok() && db::IsNotFound(found.error())) return Errorf("%s not found", K::kNoun);
  return found;
}

// A null handle answers errDatabaseNotOpen instead of being dereferenced; otherwise a connection
// is leased from the pool.
template <typename K>
Result<db::Database::Lease> connect(const db::DbPtr& db) {
  if (!db) return db::errDatabaseNotOpen;
  return db->Acquire();
}

// The conditional status change that ends each write: refused when another terminal or
// call changed the document since it was read.
template <typename K>
Status setStatus(db::Connection& conn, uint64_t id, const std::string& from,
                 const std::string& set, const std::vector<db::Value>& values) {
  // The values for the placeholders in `set` come first, then id and the expected old status for
  // the WHERE. For example, set "status = ?, posted_by_id = ?" gives the argument list [status,
  // user, id, from].
  std::vector<db::Value> args = values;
  args.push_back(db::V(id));
  args.push_back(db::V(from));
  ASSIGN_OR_RETURN(int64_t changed,
                   conn.Run(std::string("UPDATE ") + K::kTable + " SET " + set +
                                " WHERE id = ? AND status = ? AND deleted_at IS NULL",
                            args));
  // Zero rows changed means the status was no longer `from` or the row was deleted. The error
  // returns before Commit, so the journal lines posted earlier in this transaction are never
  // committed.
  if (changed == 0) return Errorf("this %s was changed meanwhile — open it again", K::kNoun);
  return Ok();
}

template <typename K>
Result<typename K::Doc> postDoc(const db::DbPtr& db, uint64_t id, uint64_t userID) {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect<K>(db));
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  ASSIGN_OR_RETURN(typename K::Doc doc, loadDoc<K>(conn, id));
  // Only drafts post; a repeated call finds "posted" or "sent" and stops here.
  if (doc.Status != "draft") return Errorf("only draft %ss can be posted", K::kNoun);
  Ledger ledger(db, conn);
  auto control = ledger.LookupAccount(K::kControl);
  // A missing control account stops the posting before any line is built; the message names 2100
  // or 1200 after the kind.
  if (!control) {
    if (std::string(K::kControl) == "2100") return Error("accounts payable account (2100) not found");
    return Error("AR account (1200) not found");
  }
  // An entry already carrying the document's reference means it was posted before, and the posting
  // is refused rather than made twice.
  ASSIGN_OR_RETURN(bool exists, ledger.EntryExists(doc.Reference));
  if (exists) return Errorf("%s is already in the ledger", doc.Reference.c_str());

  // Lines are {account, debit, credit}. For a bill with items 1500.00 and 250.50, each item
  // account is debited and 2100 is credited 1750.50, last. An invoice debits 1200 with the total
  // first and credits each item. Items whose account id is 0 get no line.
  std::vector<LineInput> lines;
  const double total = RoundKobo(doc.TotalAmount);
  if (K::controlIsDebit()) lines.push_back({control->ID, total, 0});
  for (const auto& item : doc.Items) {
    if (item.AccountID == 0) continue;
    const double amount = RoundKobo(item.LineTotal);
    if (K::controlIsDebit()) {
      lines.push_back({item.AccountID, 0, amount});
    } else {
      lines.push_back({item.AccountID, amount, 0});
    }
  }
  if (!K::controlIsDebit()) lines.push_back({control->ID, 0, total});
  // The entry is dated by the document's own date, under its branch, with the document's
  // reference. voidDoc later finds the entry to reverse by that reference.
  auto entry = ledger.postForBranchWithUID("", branchOf(doc.BranchID), DocDate(K::date(doc)),
                                           doc.Reference, K::postDescription(doc), lines);
  if (!entry.ok()) return Wrapf(entry.error(), "journal posting failed");
  // Moves the status from "draft" only if it is still draft, and records who posted it.
  RETURN_IF_ERROR(setStatus<K>(conn, doc.ID, "draft", "status = ?, posted_by_id = ?",
                               {db::V(K::kPostedStatus), db::V(userID)}));
  RETURN_IF_ERROR(tx->Commit());
  return loadDoc<K>(conn, id);
}

template <typename K>
Result<typename K::Doc> payDoc(const db::DbPtr& db, uint64_t id, double amount,
                               const std::string& method, const std::string& reference) {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect<K>(db));
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  ASSIGN_OR_RETURN(typename K::Doc doc, loadDoc<K>(conn, id));
  // Voided and paid documents are named as such; any other status payable() refuses, such as
  // draft, gets the "post first" message.
  if (doc.Status == "voided" || doc.Status == "paid")
    return Errorf("%s is already %s", K::kNoun, doc.Status.c_str());
  if (!K::payable(doc.Status))
    return Errorf("only posted %ss can be paid — post this %s first", K::kNoun, K::kNoun);
  // NaN, infinity and amounts that round to zero or below are refused before any ledger work.
  if (!std::isfinite(amount) || RoundKobo(amount) <= 0)
    return Error("the amount must be greater than zero");
  // Worked from the stored totals: with a total of 1000 and 600 already paid, 400 is outstanding,
  // and a payment of 500 is cut to 400.
  const double outstanding = RoundKobo(doc.TotalAmount - doc.AmountPaid);
  if (outstanding <= kSettledWithin) return Errorf("this %s is already fully paid", K::kNoun);
  const double paid = std::min(RoundKobo(amount), outstanding);
  // A blank method is recorded as "cash" and moves money through the account
  // DocumentMoneyAccountCode gives for it.
  const std::string how = Trimmed(method).empty() ? "cash" : Trimmed(method);

  Ledger ledger(db, conn);
  // Both accounts must exist and accept postings; either failing gives the same combined error.
  auto control = ledger.PostingAccount(K::kControl);
  auto money = ledger.PostingAccount(DocumentMoneyAccountCode(how));
  if (!control.ok() || !money.ok()) return Error("required GL accounts not found");
  ASSIGN_OR_RETURN(std::string entryRef,
                   docs::FreeEntryReference(ledger, K::paymentReference(doc)));
  std::vector<LineInput> lines;
  // A receipt debits the money account and credits 1200; a bill payment debits 2100 and credits
  // the money account. Both sides use the capped amount.
  if (K::controlIsDebit()) {
    lines = {{money->ID, paid, 0}, {control->ID, 0, paid}};
  } else {
    lines = {{control->ID, paid, 0}, {money->ID, 0, paid}};
  }
  // Payment entries are dated now, not on the document's date, and carry the free PAY- or RCPT-
  // reference.
  ASSIGN_OR_RETURN(models::JournalEntry entry,
                   ledger.postForBranchWithUID("", branchOf(doc.BranchID), DocDate(ledger.Now()),
                                               entryRef, K::paymentDescription(doc), lines));
  typename K::Payment p;
  K::linkPayment(p, doc.ID);
  p.Amount = paid;
  p.PaymentDate = ledger.Now();
  p.PaymentMethod = how;
  p.Reference = reference;
  p.JournalEntryID = entry.ID;
  RETURN_IF_ERROR(db::Create(conn, p));
  // A document counts as settled within kSettledWithin of its total, so a total of 1000 with
  // 999.99 paid becomes "paid".
  const double newPaid = RoundKobo(doc.AmountPaid + paid);
  const bool settled = newPaid >= RoundKobo(doc.TotalAmount) - kSettledWithin;
  // Conditional on the status read at the start. If a concurrent payment changed it, this call
  // fails and its entry and payment row are not committed.
  RETURN_IF_ERROR(setStatus<K>(conn, doc.ID, doc.Status, "amount_paid = ?, status = ?",
                               {db::V(newPaid), db::V(settled ? "paid" : "partially_paid")}));
  RETURN_IF_ERROR(tx->Commit());
  return loadDoc<K>(conn, id);
}

template <typename K>
Result<typename K::Doc> voidDoc(const db::DbPtr& db, uint64_t id) {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect<K>(db));
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  ASSIGN_OR_RETURN(typename K::Doc doc, loadDoc<K>(conn, id));
  if (doc.Status == "voided") return Errorf("%s is already voided", K::kNoun);
  // Any recorded payment blocks the void, even while the status still reads as posted.
  if (doc.Status == "paid" || doc.AmountPaid > 0 || !doc.Payments.empty())
    return Errorf("this %s has payments — reverse the payments first", K::kNoun);
  // Drafts were never posted, so they have no entry and go straight to voided.
  if (doc.Status != "draft") {
    // The posting is taken back by its mirror entry, in this same transaction.
    Ledger ledger(db, conn);
    // Finds every posted entry whose reference equals the document's, oldest first. Payment
    // entries carry PAY- or RCPT- prefixed references and so are not matched.
    ASSIGN_OR_RETURN(auto posted, db::Query<models::JournalEntry>(conn)
                                      .Where("reference = ? AND status = ?",
                                             {db::V(doc.Reference), db::V("posted")})
                                      .Order("id")
                                      .All());
    // A posted document whose entry cannot be found is not voided.
    if (posted.empty())
      return Errorf("the ledger entry of %s was not found", doc.Reference.c_str());
    for (const auto& e : posted) {
      auto reversed = ledger.ReverseJournalEntry(e.ID, "Void of " + doc.Reference);
      if (!reversed.ok()) return Wrapf(reversed.error(), "the %s could not be reversed", K::kNoun);
    }
  }
  // Conditional on the status read at the start, so a payment or post that landed meanwhile makes
  // the void fail.
  RETURN_IF_ERROR(setStatus<K>(conn, doc.ID, doc.Status, "status = ?", {db::V("voided")}));
  RETURN_IF_ERROR(tx->Commit());
  return loadDoc<K>(conn, id);
}

template <typename K>
Result<nlohmann::json> aging(const db::DbPtr& db, const std::string& asAtDay, uint64_t branch) {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect<K>(db));
  db::Connection& conn = *lease;
  // The as-at instant is the end of the given local day, or the end of today.
  const Time asAt = docs::AsAtEnd(asAtDay, db->Now());
  db::Query<typename K::Doc> q(conn);
  // Drafts and voids are left out, as are documents dated after the as-at day. Rows come in
  // due-date order, then by id.
  q.Where("status NOT IN (?, ?)", {db::V("voided"), db::V("draft")})
      .Where(std::string("julianday(") + K::kDateColumn + ") <= julianday(?)",
             {db::V(internal::SqlBound(asAt))})
      .Preload("Payments")
      .Preload(K::kParty)
      .Order("julianday(due_date), id");
  if (branch != 0) q.Where("branch_id = ?", {db::V(branch)});
  ASSIGN_OR_RETURN(auto docs, q.All());

  nlohmann::json buckets = nlohmann::json::object();
  for (const char* b : kBuckets) buckets[b] = 0.0;
  nlohmann::json rows = nlohmann::json::array();
  // The as-at day's number; each document's days overdue is this minus its due day's number.
  const int64_t asAtDay_ = docs::LocalDayNumber(asAt);
  for (const auto& d : docs) {
    // Only payments dated on or before the as-at instant count, so a past day's report is rebuilt
    // from the payment rows rather than from AmountPaid.
    double paid = 0;
    for (const auto& p : d.Payments) {
      if (p.PaymentDate <= asAt) paid += p.Amount;
    }
    const double outstanding = RoundKobo(d.TotalAmount - paid);
    // Documents settled as at that day are left out of both the rows and the buckets.
    if (outstanding <= kSettledWithin) continue;
    const int64_t days = asAtDay_ - docs::LocalDayNumber(d.DueDate);
    const char* bucket = bucketFor(days);
    // The bucket total is rounded on every addition, so float error does not build up across many
    // rows.
    buckets[bucket] = RoundKobo(buckets[bucket].template get<double>() + outstanding);
    rows.push_back({{K::kIDKey, d.ID},
                    {"reference", d.Reference},
                    {K::kPartyKey, K::party(d)},
                    {"due_date", DocDate(d.DueDate)},
                    {"outstanding", outstanding},
                    {"days_overdue", days},
                    {"bucket", bucket}});
  }
  return nlohmann::json{{"as_at", DocDate(asAt)}, {"buckets", buckets}, {"rows", rows}};
}

// The items of a new document, priced and tied to their accounts.
template <typename Item>
Result<std::vector<Item>> buildItems(db::Connection& conn,
                                     const std::vector<DocItemInput>& inputs, double& subtotal) {
  std::vector<Item> items;
  subtotal = 0;
  for (const auto& in : inputs) {
    // A NaN or infinite quantity or price stops the whole build; nothing is written for any item.
    if (!std::isfinite(in.Quantity) || !std::isfinite(in.UnitPrice))
      return Error("an item's quantity and price must be numbers");
    Item item;
    item.Description = Trimmed(in.Description);
    item.Quantity = in.Quantity;
    item.UnitPrice = in.UnitPrice;
    // Each line total is rounded on its own, and the subtotal is summed from these rounded totals.
    item.LineTotal = RoundKobo(in.Quantity * in.UnitPrice);
    item.AccountID = in.AccountID;
    // An account id that no longer exists keeps the id but leaves code and name blank; other
    // lookup errors stop the build.
    if (in.AccountID != 0) {
      auto account = db::FindByID<models::Account>(conn, in.AccountID);
      if (account.ok()) {
        item.AccountCode = account->Code;
        item.AccountName = account->Name;
      } else if (!db::IsNotFound(account.error())) {
        return account.error();
      }
    }
    subtotal = RoundKobo(subtotal + item.LineTotal);
    items.push_back(std::move(item));
  }
  return items;
}

// A readable due day is held at local noon of that day; an empty or unreadable one falls back to
// local noon 30 days after now.
Time dueDateOf(const std::string& dueDay, const Time& now) {
  if (auto t = docs::LocalNoonOf(dueDay)) return *t;
  return docs::LocalNoonDaysAfter(now, 30);
}

}  // namespace

void to_json(nlohmann::json& j, const DocItemInput& item) {
  j = nlohmann::json{{"description", item.Description},
                     {"quantity", item.Quantity},
                     {"unit_price", item.UnitPrice},
                     {"account_id", item.AccountID}};
}

// Starts from defaults, so absent or null keys keep 0 or empty, and a JSON null item becomes an
// all-default line. A value of the wrong type makes get_to throw.
void from_json(const nlohmann::json& j, DocItemInput& item) {
  item = DocItemInput{};
  if (j.is_null()) return;
  auto read = [&j](const char* key, auto& field) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(field);
  };
  read("description", item.Description);
  read("quantity", item.Quantity);
  read("unit_price", item.UnitPrice);
  read("account_id", item.AccountID);
}

std::string DocumentMoneyAccountCode(const std::string& paymentMethod) {
  // Matching is done on the trimmed, lower-cased text, so "Bank Deposit" and "Wire Transfer" both
  // go to 1060 before any tender classification.
  const std::string m = LowerASCII(Trimmed(paymentMethod));
  if (m.find("bank") != std::string::npos || m.find("transfer") != std::string::npos)
    return "1060";
  // Other words go through ClassifyTender; a money tender takes its settlement code, and anything
  // else settles to 1030.
  const services::Tender t = services::ClassifyTender(m);
  if (services::IsMoneyTender(t)) return services::SettlementCodeOf(t);
  return "1030";
}

Status EnsureDocumentIndexes(db::Connection& conn) {
  // The partial indexes skip blank references, so rows holding "" can exist side by side, while a
  // duplicate non-blank reference fails its insert.
  static constexpr const char* kIndexes[] = {
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_bills_reference_unique ON bills (reference)"
      " WHERE reference <> ''",
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_ar_invoices_reference_unique ON ar_invoices"
      " (reference) WHERE reference <> ''",
  };
  // IF NOT EXISTS makes every call after the first do nothing; the first failing statement stops
  // the rest.
  for (const char* sql : kIndexes) RETURN_IF_ERROR(conn.Exec(sql));
  return Ok();
}

// Drops '-', upper-cases ASCII a–z only, keeps every other character as it is, and stops at eight
// kept characters. For example, " ab-12-cd-34-ef " gives "AB12CD34".
std::string ReferenceMarker(const std::string& terminalID) {
  std::string marker;
  for (char c : Trimmed(terminalID)) {
    if (c == '-') continue;
    marker.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    if (marker.size() == 8) break;
  }
  return marker;
}

namespace {

// A decimal number of a CSV field, 0 when it does not read as one.
double decimalOf(const std::string& field) {
  const std::string t = Trimmed(field);
  if (t.empty()) return 0;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // Text left after the number, as in "12abc", and values such as "inf" or "nan" give 0 rather
  // than a partial or infinite value.
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return 0;
  return v;
}

}  // namespace

namespace docs {
double DecimalOf(const std::string& field) { return decimalOf(field); }
}  // namespace docs

// The first record is skipped as the header, and so is any record with fewer than three fields;
// unreadable numbers become 0. An account code that does not resolve leaves AccountID at 0, and
// postDoc then gives that item no line.
Result<std::vector<BillItemInput>> ParseBillCSV(const db::DbPtr& db, const std::string& text) {
  auto records = csv::Read(text);
  if (!records.ok()) return Wrapf(records.error(), "invalid CSV");
  Ledger ledger(db);
  std::vector<BillItemInput> items;
  for (size_t i = 1; i < records->size(); ++i) {
    const csv::Record& r = (*records)[i];
    if (r.size() < 3) continue;
    BillItemInput item;
    item.Description = Trimmed(r[0]);
    item.Quantity = decimalOf(r[1]);
    item.UnitPrice = decimalOf(r[2]);
    if (r.size() >= 4 && !Trimmed(r[3]).empty()) {
      if (auto a = ledger.LookupAccount(Trimmed(r[3]))) item.AccountID = a->ID;
    }
    items.push_back(std::move(item));
  }
  return items;
}

// ---- Vendors ----

Result<models::Vendor> Payables::CreateVendor(const std::string& name, const std::string& contact,
                                              const std::string& phone, const std::string& email,
                                              const std::string& address,
                                              const std::string& taxID) {
  // Only a blank name is refused; the other fields are stored as given.
  if (Trimmed(name).empty()) return Error("enter the vendor's name");
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect<BillKind>(db_));
  ASSIGN_OR_RETURN(auto cfg, docs::config(*lease));
  models::Vendor v;
  // TenantID is 0 when no tenant config exists.
  v.TenantID = cfg ? cfg->TenantID : 0;
  v.Name = Trimmed(name);
  v.Contact = contact;
  v.Phone = phone;
  v.Email = email;
  v.Address = address;
  v.TaxID = taxID;
  RETURN_IF_ERROR(db::Create(*lease, v));
  return v;
}

Result<std::vector<models::Vendor>> Payables::GetVendors() const {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect<BillKind>(db_));
  // Sorted by name without regard to case, with id breaking ties between equal names.
  return db::Query<models::Vendor>(*lease).Order("name COLLATE NOCASE, id").All();
}

Status Payables::DeleteVendor(uint64_t vendorID) {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect<BillKind>(db_));
  // A missing vendor is reported as "vendor not found"; other lookup errors pass through.
  auto v = db::FindByID<models::Vendor>(*lease, vendorID);
  if (!v.ok()) {
    if (db::IsNotFound(v.error())) return Error("vendor not found");
    return v.error();
  }
  return db::Delete(*lease, *v);
}

// ---- Bills ----

Result<models::Bill> Payables::CreateBill(uint64_t vendorID, const std::string& description,
                                          const std::string& dueDay,
                                          const std::vector<BillItemInput>& items,
                                          std::optional<uint64_t> branch) {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect<BillKind>(db_));
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  // The indexes are made inside the transaction, before the reference is counted and the row
  // inserted, so a duplicate reference fails the insert and the transaction.
  RETURN_IF_ERROR(EnsureDocumentIndexes(conn));
  auto vendor = db::FindByID<models::Vendor>(conn, vendorID);
  if (!vendor.ok()) {
    if (db::IsNotFound(vendor.error())) return Error("vendor not found");
    return vendor.error();
  }
  ASSIGN_OR_RETURN(auto cfg, docs::config(conn));
  models::Bill b;
  double subtotal = 0;
  ASSIGN_OR_RETURN(std::vector<models::BillItem> lines,
                   buildItems<models::BillItem>(conn, items, subtotal));
  // The reference is counted in the same transaction that inserts the bill.
  ASSIGN_OR_RETURN(b.Reference, docs::NextReference(conn, BillKind::kTable, "BILL",
                                                    cfg ? cfg->TerminalID : std::string()));
  const Time now = db_->Now();
  b.TenantID = cfg ? cfg->TenantID : 0;
  // An explicit branch wins, even 0; otherwise the terminal's branch is used, or 0 when there is
  // no config.
  b.BranchID = branch.value_or(cfg ? cfg->BranchID : 0);
  b.VendorID = vendor->ID;
  b.Description = Trimmed(description);
  b.BillDate = now;
  b.DueDate = dueDateOf(dueDay, now);
  // The total is the item subtotal; nothing is added to it here.
  b.SubTotal = b.TotalAmount = subtotal;
  b.Status = "draft";
  RETURN_IF_ERROR(db::Create(conn, b));
  // Items are inserted only after the bill, since they need its new id.
  for (auto& item : lines) {
    item.BillID = b.ID;
    RETURN_IF_ERROR(db::Create(conn, item));
  }
  RETURN_IF_ERROR(tx->Commit());
  return loadDoc<BillKind>(conn, b.ID);
}

Result<models::Bill> Payables::PostBill(uint64_t billID, uint64_t userID) {
  return postDoc<BillKind>(db_, billID, userID);
}

Result<models::Bill> Payables::PayBill(uint64_t billID, double amount, const std::string& method,
                                       const std::string& reference) {
  return payDoc<BillKind>(db_, billID, amount, method, reference);
}

Result<models::Bill> Payables::VoidBill(uint64_t billID) { return voidDoc<BillKind>(db_, billID); }

Result<std::vector<models::Bill>> Payables::GetBills(const std::string& status,
                                                     const std::string& vendor,
                                                     uint64_t branch) const {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect<BillKind>(db_));
  db::Query<models::Bill> q(*lease);
  const std::string s = Trimmed(status);
  if (!s.empty() && s != "all") q.Where("status = ?", {db::V(s)});
  const std::string v = Trimmed(vendor);
  if (!v.empty() && v != "0") {
    // The vendor filter must be a positive whole number. "12" filters by vendor 12, while "1.5",
    // "-3" and "abc" (which reads as 0) are refused.
    const double id = decimalOf(v);
    if (id <= 0 || id != std::floor(id)) return Error("the vendor filter must be a vendor id");
    q.Where("vendor_id = ?", {db::V(static_cast<int64_t>(id))});
  }
  if (branch != 0) q.Where("branch_id = ?", {db::V(branch)});
  // Newest first, with id breaking ties between equal creation times.
  return q.Preload("Vendor").Preload("Items").Preload("Payments").Order("created_at DESC, id DESC").All();
}

Result<nlohmann::json> Payables::APAging(const std::string& asAt, uint64_t branch) const {
  return aging<BillKind>(db_, asAt, branch);
}

// ---- Invoices ----

Result<models::ARInvoice> Payables::CreateARInvoice(int64_t customerID,
                                                    const std::string& description,
                                                    const std::string& dueDay,
                                                    const std::vector<ARInvoiceItemInput>& items,
                                                    std::optional<uint64_t> branch) {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect<InvoiceKind>(db_));
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  RETURN_IF_ERROR(EnsureDocumentIndexes(conn));
  models::ARInvoice inv;
  // A customer id of 0 or less makes an invoice with no customer; a positive id must exist.
  if (customerID > 0) {
    auto customer = db::FindByID<models::Customer>(conn, static_cast<uint64_t>(customerID));
    if (!customer.ok()) {
      if (db::IsNotFound(customer.error())) return Error("customer not found");
      return customer.error();
    }
    inv.CustomerID = customer->ID;
  }
  ASSIGN_OR_RETURN(auto cfg, docs::config(conn));
  double subtotal = 0;
  ASSIGN_OR_RETURN(std::vector<models::ARInvoiceItem> lines,
                   buildItems<models::ARInvoiceItem>(conn, items, subtotal));
  ASSIGN_OR_RETURN(inv.Reference, docs::NextReference(conn, InvoiceKind::kTable, "INV",
                                                      cfg ? cfg->TerminalID : std::string()));
  const Time now = db_->Now();
  inv.TenantID = cfg ? cfg->TenantID : 0;
  // An explicit branch wins, even 0; otherwise the terminal's branch, or 0 without config.
  inv.BranchID = branch.value_or(cfg ? cfg->BranchID : 0);
  inv.Description = Trimmed(description);
  inv.InvoiceDate = now;
  inv.DueDate = dueDateOf(dueDay, now);
  inv.SubTotal = inv.TotalAmount = subtotal;
  inv.Status = "draft";
  RETURN_IF_ERROR(db::Create(conn, inv));
  for (auto& item : lines) {
    item.InvoiceID = inv.ID;
    RETURN_IF_ERROR(db::Create(conn, item));
  }
  RETURN_IF_ERROR(tx->Commit());
  return loadDoc<InvoiceKind>(conn, inv.ID);
}

Result<models::ARInvoice> Payables::PostARInvoice(uint64_t invoiceID, uint64_t userID) {
  return postDoc<InvoiceKind>(db_, invoiceID, userID);
}

Result<models::ARInvoice> Payables::ReceiveARPayment(uint64_t invoiceID, double amount,
                                                     const std::string& method,
                                                     const std::string& reference) {
  return payDoc<InvoiceKind>(db_, invoiceID, amount, method, reference);
}

Result<models::ARInvoice> Payables::VoidARInvoice(uint64_t invoiceID) {
  return voidDoc<InvoiceKind>(db_, invoiceID);
}

Result<std::vector<models::ARInvoice>> Payables::GetARInvoices(const std::string& status,
                                                               int64_t customerID,
                                                               uint64_t branch) {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect<InvoiceKind>(db_));
  db::Connection& conn = *lease;
  // Past their due day (before the start of today, as local days) they are overdue.
  const Time todayStart = ReportStart(DocDate(db_->Now().InLocal()));
  // Runs on every listing before the query, so an "overdue" filter already sees invoices that fell
  // due earlier. The comparison is strictly before the start of today, so an invoice due today is
  // not yet overdue.
  ASSIGN_OR_RETURN(int64_t marked,
                   conn.Run("UPDATE ar_invoices SET status = ? WHERE status IN (?, ?)"
                            " AND deleted_at IS NULL AND julianday(due_date) < julianday(?)",
                            {db::V("overdue"), db::V("sent"), db::V("partially_paid"),
                             db::V(internal::SqlBound(todayStart))}));
  (void)marked;
  db::Query<models::ARInvoice> q(conn);
  const std::string s = Trimmed(status);
  if (!s.empty() && s != "all") q.Where("status = ?", {db::V(s)});
  if (customerID > 0) q.Where("customer_id = ?", {db::V(customerID)});
  if (branch != 0) q.Where("branch_id = ?", {db::V(branch)});
  // Newest first, with the customer, items and payments loaded for each invoice.
  return q.Preload("Customer")
      .Preload("Items")
      .Preload("Payments")
      .Order("created_at DESC, id DESC")
      .All();
}

Result<nlohmann::json> Payables::ARAging(const std::string& asAt, uint64_t branch) const {
  return aging<InvoiceKind>(db_, asAt, branch);
}

}  // namespace zentrel::accounting
