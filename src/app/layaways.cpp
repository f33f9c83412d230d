/*
 * Keeps layaways: goods set aside for a registered customer who pays over time and then either
 * takes them as a sale or cancels. Create, RecordPayment, Complete and Cancel each lease a
 * connection, open one transaction and write stock changes, rows and ledger postings, with a
 * single Commit at the end. The last three load the layaway and refuse it unless it is active and
 * held by this branch. Complete and Cancel change its status through a conditional update that
 * fails if another change came first. List and Detail shape rows as JSON for the page.
 */
#include "app/layaways.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "accounting/ledger.h"
#include "accounting/postings.h"
#include "core/money.h"
#include "core/text.h"
#include "db/mapper.h"
#include "logger/logger.h"
#include "models/ids.h"
#include "models/staff.h"
#include "services/sellable_variant.h"
#include "services/stock_journal.h"

namespace zentrel::layaways {

namespace {

// Below this a balance is rounding noise: a layaway owing a kobo or less is paid.
constexpr double kSettledWithin = 0.01 + 1e-9;

// At most eight characters of the terminal ID go into a reference.
constexpr size_t kMarkerLength = 8;

// Branch 0 means no branch, so the posting carries no branch at all rather than branch 0.
std::optional<uint64_t> branchOf(uint64_t branch) {
  if (branch == 0) return std::nullopt;
  return branch;
}

// The ledger's document date for the clock's current time, used as the posting date.
std::string today(const Clock& clock) { return accounting::DocDate(clock.Now()); }

// This till's terminal ID, or an empty string when there is no tenant config, which yields
// references without a marker.
Result<std::string> terminalID(db::Connection& conn) {
  ASSIGN_OR_RETURN(auto cfg, services::stock::LoadTenantConfig(conn));
  return cfg ? cfg->TerminalID : std::string();
}

// The next free number of `prefix-marker-`, read inside the caller's write transaction.
Result<std::string> nextLayawayReference(db::Connection& conn, const std::string& terminal) {
  // With n = 0 ReferenceFor yields, for example, "LAY-AB12CD34-0000"; dropping the four zeros
  // leaves the stem "LAY-AB12CD34-" that every layaway of this terminal shares. With no marker the
  // stem is "LAY-".
  const std::string head = ReferenceFor("LAY", terminal, 0);
  const std::string stem = head.substr(0, head.size() - 4);  // without "0000"
  ASSIGN_OR_RETURN(db::Statement st,
                   conn.Prepare("SELECT reference FROM layaways WHERE substr(reference, 1, ?) = ?"));
  RETURN_IF_ERROR(st.BindAll({db::V(static_cast<int64_t>(stem.size())), db::V(stem)}));
  // Tails that are not one to nine digits are skipped, which keeps stoi from throwing or
  // overflowing. For example, rows ending 0007 and 0012 give 13. With the stem "LAY-", marked
  // references also match, but their tails hold letters and are skipped.
  int highest = 0;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) break;
    const std::string tail = st.Text(0).substr(stem.size());
    if (tail.empty() || tail.size() > 9 ||
        !std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    highest = std::max(highest, std::stoi(tail));
  }
  // The highest number plus one, so gaps below the highest are never filled.
  return ReferenceFor("LAY", terminal, highest + 1);
}

// Debit cash or bank, credit 2460, for money taken against a layaway.
Result<models::JournalEntry> postMoneyIn(accounting::Ledger& ledger, uint64_t branch,
                                         const std::string& date, const std::string& reference,
                                         const std::string& description,
                                         const std::string& paymentMethod, double amount) {
  // Both accounts are looked up on every call; if either is missing, the operation fails before
  // anything is posted.
  auto money = ledger.LookupAccount(MoneyAccountCode(paymentMethod));
  auto deposits = ledger.LookupAccount("2460");
  if (!money || !deposits) return Error("chart of accounts is missing the cash or deposit account");
  // Two lines of the same amount, money debited and 2460 credited, so the entry balances by
  // construction.
  return ledger.postForBranchWithUID("", branchOf(branch), date, reference, description,
                                     {{money->ID, amount, 0}, {deposits->ID, 0, amount}});
}

// The status text comes from the row itself, for example "this layaway is already completed".
Error alreadyClosed(const models::Layaway& l) {
  return Errorf("this layaway is already %s", l.Status.c_str());
}

// The conditional status change of a completion or cancellation: refused when another till
// (or an earlier try) changed the layaway first.
Status closeLayaway(db::Connection& conn, const std::string& setSQL,
                    std::vector<db::Value> args, uint64_t layawayID) {
  // The layaway ID goes last because the statement ends in "WHERE id = ?"; the placeholders in
  // setSQL take the earlier args in order.
  args.push_back(db::V(layawayID));
  ASSIGN_OR_RETURN(int64_t changed,
                   conn.Run("UPDATE layaways SET synced_at = NULL, " + setSQL +
                                " WHERE id = ? AND status = 'active'",
                            args));
  // No changed row means the layaway was no longer active or no longer there. When two tills close
  // the same layaway, only the first update succeeds.
  if (changed == 0) return Error("this layaway was changed meanwhile — open it again");
  return Ok();
}

// Variants named "Standard" or "Default", or with a blank name, show the product name alone; other
// variants show as, for example, "Shirt (Large)".
std::string itemLabel(const models::LayawayItem& item) {
  std::string variant = Trimmed(item.VariantName);
  if (variant.empty() || variant == "Standard" || variant == "Default") return item.ProductName;
  return item.ProductName + " (" + item.VariantName + ")";
}

}  // namespace

void to_json(nlohmann::json& j, const LayawayItemInput& line) {
  j = nlohmann::json{
      {"variant_id", line.VariantID}, {"quantity", line.Quantity}, {"price", line.Price}};
}

// The line is reset first, so missing or null keys leave default values rather than stale ones,
// and a null document gives an all-default line. get_to throws on a value of the wrong type.
void from_json(const nlohmann::json& j, LayawayItemInput& line) {
  line = LayawayItemInput{};
  if (j.is_null()) return;
  auto read = [&j](const char* key, auto& field) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(field);
  };
  read("variant_id", line.VariantID);
  read("quantity", line.Quantity);
  read("price", line.Price);
}

// Hyphens are dropped, ASCII lowercase letters are upper-cased and other characters pass through,
// up to kMarkerLength; for example, " ab12-cd34-ef56 " gives "AB12CD34".
std::string TerminalMarker(const std::string& terminalID) {
  std::string marker;
  for (char c : Trimmed(terminalID)) {
    if (c == '-') continue;
    marker.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    if (marker.size() == kMarkerLength) break;
  }
  return marker;
}

// For n = 42 this gives "LAY-AB12CD34-0042" with a marker and "LAY-0042" without one. %04d only
// pads, so 12345 prints in full.
std::string ReferenceFor(const std::string& prefix, const std::string& terminalID, int n) {
  const std::string marker = TerminalMarker(terminalID);
  if (marker.empty()) return Format("%s-%04d", prefix.c_str(), n);
  return Format("%s-%s-%04d", prefix.c_str(), marker.c_str(), n);
}

// A case-insensitive substring match: "Bank Transfer" and "transfer" both give 1060, and any other
// method, an empty one included, gives 1030.
std::string MoneyAccountCode(const std::string& paymentMethod) {
  const std::string m = LowerASCII(Trimmed(paymentMethod));
  if (m.find("bank") != std::string::npos || m.find("transfer") != std::string::npos)
    return "1060";
  return "1030";
}

// Loads the items and payments with the row; not-found becomes "layaway not found", and any other
// failure is returned as it is.
Result<models::Layaway> Load(db::Connection& conn, uint64_t layawayID) {
  auto found = db::Query<models::Layaway>(conn)
                   .Where("id = ?", {db::V(layawayID)})
                   .Preload("Items")
                   .Preload("Payments")
                   .First();
  if (!found.ok() && db::IsNotFound(found.error())) return Error("layaway not found");
  return found;
}

// A till with no config or no branch passes, and so does a layaway with branch 0; only two
// different non-zero branches are refused.
Status OwnsLayaway(db::Connection& conn, const models::Layaway& layaway) {
  ASSIGN_OR_RETURN(auto cfg, services::stock::LoadTenantConfig(conn));
  const uint64_t mine = cfg ? cfg->BranchID : 0;
  if (mine == 0 || layaway.BranchID == 0 || mine == layaway.BranchID) return Ok();
  return Error(
      "this layaway belongs to another branch — manage it at the branch holding the goods");
}

// Sets goods aside: takes tracked stock per line, writes the layaway and its items, and posts any
// deposit in one transaction.
Result<models::Layaway> Create(const db::DbPtr& db, const Clock& clock, const CreateInput& in) {
  // These checks run before the database is touched. A non-finite deposit is refused here, while a
  // negative or too large one is clamped further down.
  if (in.Items.empty()) return Error("a layaway needs at least one item");
  if (in.CustomerID == 0) return Error("a layaway needs a registered customer");
  if (!std::isfinite(in.Discount) || in.Discount < 0)
    return Error("the discount must be zero or more");
  if (!std::isfinite(in.Deposit)) return Error("the deposit must be a number");
  if (!db) return db::errDatabaseNotOpen;
  ASSIGN_OR_RETURN(db::Database::Lease lease, db->Acquire());
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));

  // A retry of an attempt that did commit (its answer was lost) finds that layaway again
  // instead of setting the goods aside a second time.
  if (!in.ClientUID.empty()) {
    ASSIGN_OR_RETURN(auto same, db::Query<models::Layaway>(conn)
                                    .Where("client_uid = ?", {db::V(in.ClientUID)})
                                    .All());
    // The earlier layaway is returned as stored, even if this call's items or amounts differ from
    // it.
    if (!same.empty()) return Load(conn, same.front().ID);
  }

  auto customer = db::FindByID<models::Customer>(conn, in.CustomerID);
  if (!customer.ok()) {
    if (db::IsNotFound(customer.error())) return Error("customer not found");
    return customer.error();
  }
  // The customer needs a phone number or an email that is not blank after trimming.
  if (Trimmed(customer->Phone).empty() && Trimmed(customer->Email).empty())
    return Error("a layaway customer must have a phone number or email on file");

  ASSIGN_OR_RETURN(auto cfg, services::stock::LoadTenantConfig(conn));
  // A missing or unknown sales rep is not an error; only the rep's name is left empty.
  auto rep = db::FindByID<models::User>(conn, in.SalesRepID);

  std::vector<uint64_t> ids;
  for (const auto& line : in.Items) ids.push_back(line.VariantID);
  // Variants are loaded in one batch. A variant ID given on two lines still yields two layaway
  // lines, and stock is taken for each.
  ASSIGN_OR_RETURN(auto variants, services::LoadSellableVariants(conn, ids));

  models::Layaway l;
  double gross = 0;
  for (const auto& line : in.Items) {
    // Each line is checked while the lines are built, so one bad line refuses the whole layaway
    // before any row is written.
    if (line.Quantity < 1) return Error("item quantity must be at least 1");
    auto it = variants.find(line.VariantID);
    if (it == variants.end())
      return Errorf("variant #%llu not found", static_cast<unsigned long long>(line.VariantID));
    if (!std::isfinite(line.Price)) return Error("an item's price must be a number");
    const services::SellableVariant& v = it->second;
    models::LayawayItem item;
    item.VariantID = v.id;
    item.ProductName = v.productName;
    item.VariantName = v.name;
    item.SKU = v.sku;
    item.Quantity = line.Quantity;
    // A price of zero or less falls back to the variant's own price. The unit cost is copied here
    // so that the sale made at completion carries it.
    item.Price = line.Price > 0 ? line.Price : v.price;
    item.UnitCost = v.costPrice;
    gross += item.Quantity * item.Price;
    l.Items.push_back(std::move(item));
  }

  // For example, 2 × 1500 and 1 × 999.50 give a subtotal of 3999.50; a discount of 500 leaves
  // 3499.50; at a VAT rate of 7.5, VAT is 262.46 (262.4625 rounded to the kobo), for a total of
  // 3761.96. A discount above the subtotal floors the taxable amount at zero.
  const double subtotal = RoundKobo(gross);
  const double discount = RoundKobo(in.Discount);
  const double taxable = std::max(0.0, subtotal - discount);
  const double rate = cfg ? cfg->VatRate : 0;
  const double vat = rate > 0 ? RoundKobo(taxable * rate / 100) : 0;
  const double total = RoundKobo(taxable + vat);
  // The deposit is clamped to [0, total]: a deposit above the total is taken only up to the total,
  // and a negative one counts as none.
  const double deposit = std::clamp(RoundKobo(in.Deposit), 0.0, total);
  // A blank method is recorded as cash; any other method keeps the caller's text untrimmed.
  const std::string method = Trimmed(in.PaymentMethod).empty() ? "cash" : in.PaymentMethod;

  const std::string terminal = cfg ? cfg->TerminalID : std::string();
  // A caller that sends no ClientUID gets a fresh UUID, so only callers that send one are found
  // again on a retry.
  l.ClientUID = in.ClientUID.empty() ? models::NewUUID() : in.ClientUID;
  ASSIGN_OR_RETURN(l.Reference, nextLayawayReference(conn, terminal));
  if (cfg) {
    l.TenantID = cfg->TenantID;
    l.BranchID = cfg->BranchID;
  }
  l.CustomerID = customer->ID;
  l.CustomerName = customer->Name;
  l.CustomerPhone = customer->Phone;
  l.CustomerEmail = customer->Email;
  l.SalesRepID = in.SalesRepID;
  if (rep.ok()) l.SalesRepName = rep->Username;
  l.Subtotal = subtotal;
  l.Discount = discount;
  l.VAT = vat;
  l.TotalAmount = total;
  l.AmountPaid = 0;
  l.Status = "active";
  l.CreatedAt = clock.Now();
  // The items are moved out so that the layaway row is created without them; each item then gets
  // the new ID as its LayawayID.
  std::vector<models::LayawayItem> items = std::move(l.Items);
  l.Items.clear();
  RETURN_IF_ERROR(db::Create(conn, l));

  // The "quantity >= ?1" guard makes the decrement conditional. With 3 in stock and 5 asked for,
  // no row changes and the whole layaway is refused, so stock never goes negative here; a deleted
  // variant changes nothing and is refused the same way.
  ASSIGN_OR_RETURN(db::Statement take,
                   conn.Prepare("UPDATE product_variants SET quantity = quantity - ?1"
                                " WHERE id = ?2 AND deleted_at IS NULL AND quantity >= ?1"));
  for (auto& item : items) {
    item.LayawayID = l.ID;
    RETURN_IF_ERROR(db::Create(conn, item));
    const services::SellableVariant& v = variants.at(item.VariantID);
    // A variant that does not track stock gets its line but no decrement.
    if (!v.tracksStock) continue;
    take.Reset();
    RETURN_IF_ERROR(take.BindAll({db::V(item.Quantity), db::V(v.id)}));
    RETURN_IF_ERROR(take.Exec());
    if (conn.Changes() == 0) return Errorf("not enough stock to set aside for %s", v.sku.c_str());
  }

  // With no deposit there is no posting and no payment row, and amount_paid keeps the 0 written
  // above.
  if (deposit > 0) {
    accounting::Ledger ledger(db, conn);
    // The entry's reference is "DEP-" plus the layaway reference, for example
    // "DEP-LAY-AB12CD34-0013".
    auto entry = postMoneyIn(ledger, l.BranchID, today(clock), "DEP-" + l.Reference,
                             "Layaway deposit: " + l.Reference, method, deposit);
    if (!entry.ok()) return Wrapf(entry.error(), "deposit posting failed");
    models::LayawayPayment p;
    p.LayawayID = l.ID;
    p.Amount = deposit;
    p.PaymentMethod = method;
    p.IsDeposit = true;
    p.RecordedByID = in.SalesRepID;
    p.JournalEntryID = entry->ID;
    p.PaymentDate = clock.Now();
    RETURN_IF_ERROR(db::Create(conn, p));
    // amount_paid is set to the clamped deposit after the payment row is written, inside the same
    // transaction.
    ASSIGN_OR_RETURN(int64_t set, conn.Run("UPDATE layaways SET amount_paid = ? WHERE id = ?",
                                           {db::V(deposit), db::V(l.ID)}));
    (void)set;
  }
  RETURN_IF_ERROR(tx->Commit());
  logger::Info("layaway created", {logger::Str("reference", l.Reference),
                                   logger::Num("total", total), logger::Num("deposit", deposit)});
  // Reloads over the same lease, so the answer carries the stored items and the deposit payment.
  return Load(conn, l.ID);
}

Result<models::Layaway> RecordPayment(const db::DbPtr& db, const Clock& clock, uint64_t layawayID,
                                      double amount, const std::string& paymentMethod,
                                      const std::string& reference, const std::string& notes,
                                      uint64_t recordedByID) {
  if (!db) return db::errDatabaseNotOpen;
  ASSIGN_OR_RETURN(db::Database::Lease lease, db->Acquire());
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  ASSIGN_OR_RETURN(models::Layaway l, Load(conn, layawayID));
  if (l.Status != "active") return alreadyClosed(l);
  RETURN_IF_ERROR(OwnsLayaway(conn, l));
  // Zero, negative, non-finite and sub-kobo amounts are refused. An amount above the balance is
  // cut to it: 5000 against 3200 outstanding records 3200.
  if (!std::isfinite(amount) || RoundKobo(amount) <= 0)
    return Error("the amount must be greater than zero");
  const double outstanding = RoundKobo(l.TotalAmount - l.AmountPaid);
  // A balance of a kobo or less counts as settled, so no further payment is taken.
  if (outstanding <= kSettledWithin) return Error("this layaway is already fully paid");
  const double paid = std::min(RoundKobo(amount), outstanding);
  const std::string method = Trimmed(paymentMethod).empty() ? "cash" : paymentMethod;

  // The payment's own number on this layaway, with this terminal's marker: unique however
  // many payments one second sees, and on whichever till of the branch.
  accounting::Ledger ledger(db, conn);
  ASSIGN_OR_RETURN(std::string terminal, terminalID(conn));
  const std::string marker = TerminalMarker(terminal);
  std::string entryRef;
  // Numbering starts after the payments already on the layaway and steps past any reference the
  // ledger already holds. For example, with a deposit and one payment, the next try is
  // "PMT-LAY-AB12CD34-0013-AB12CD34-3".
  for (size_t n = l.Payments.size() + 1;; ++n) {
    entryRef = "PMT-" + l.Reference + "-" + (marker.empty() ? "" : marker + "-") +
               std::to_string(n);
    ASSIGN_OR_RETURN(bool taken, ledger.EntryExists(entryRef));
    if (!taken) break;
  }
  auto entry = postMoneyIn(ledger, l.BranchID, today(clock), entryRef,
                           "Layaway payment: " + l.Reference, method, paid);
  if (!entry.ok()) return Wrapf(entry.error(), "posting failed");

  models::LayawayPayment p;
  p.LayawayID = l.ID;
  p.Amount = paid;
  p.PaymentMethod = method;
  p.Reference = reference;
  p.Notes = notes;
  p.RecordedByID = recordedByID;
  p.JournalEntryID = entry->ID;
  p.PaymentDate = clock.Now();
  RETURN_IF_ERROR(db::Create(conn, p));
  // The new total is the loaded AmountPaid plus this payment, rounded to the kobo.
  ASSIGN_OR_RETURN(int64_t set,
                   conn.Run("UPDATE layaways SET synced_at = NULL, amount_paid = ? WHERE id = ?",
                            {db::V(RoundKobo(l.AmountPaid + paid)), db::V(l.ID)}));
  (void)set;
  RETURN_IF_ERROR(tx->Commit());
  return Load(conn, l.ID);
}

Result<models::Sale> Complete(const db::DbPtr& db, const Clock& clock, uint64_t layawayID,
                              uint64_t salesRepID) {
  if (!db) return db::errDatabaseNotOpen;
  // The sale and its "POS-" entry commit together under the sale poster's lock: a
  // reconciliation pass never sees the sale without its entry.
  std::lock_guard posting(accounting::salePostingLock());
  ASSIGN_OR_RETURN(db::Database::Lease lease, db->Acquire());
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  ASSIGN_OR_RETURN(models::Layaway l, Load(conn, layawayID));
  if (l.Status != "active") return alreadyClosed(l);
  RETURN_IF_ERROR(OwnsLayaway(conn, l));
  // Completion needs the balance settled to within a kobo.
  const double outstanding = RoundKobo(l.TotalAmount - l.AmountPaid);
  if (outstanding > kSettledWithin)
    return Errorf("₦%.2f is still outstanding on this layaway", outstanding);

  ASSIGN_OR_RETURN(auto cfg, services::stock::LoadTenantConfig(conn));
  auto rep = db::FindByID<models::User>(conn, salesRepID);
  const Time now = clock.Now();
  // A kobo left unpaid is given as discount, so the sale's total is the money the layaway
  // holds and the deposits account clears exactly.
  const double shortfall = std::max(0.0, outstanding);
  models::Sale sale;
  // The sale's ID is a fresh UUID string, unlike the layaway's numeric ID.
  sale.ID = models::NewUUID();
  sale.BranchID = l.BranchID;
  if (cfg) {
    sale.TerminalID = cfg->TerminalID;
    sale.TerminalName = cfg->TerminalName;
  }
  sale.Channel = "terminal";
  sale.PaymentMethod = "layaway";
  // PaymentBreakdown holds the layaway reference, which links the sale back to the layaway.
  sale.PaymentBreakdown = l.Reference;
  sale.Status = "Completed";
  sale.SalesRepID = salesRepID;
  sale.SalesRepName = rep.ok() ? rep->Username : l.SalesRepName;
  sale.CustomerID = l.CustomerID;
  sale.CustomerName = l.CustomerName;
  sale.CustomerPhone = l.CustomerPhone;
  sale.CustomerEmail = l.CustomerEmail;
  sale.Subtotal = l.Subtotal;
  // For example, a total of 3761.96 with 3761.95 paid gives a shortfall of 0.01; it moves into the
  // discount, and the sale total becomes 3761.95, the amount paid.
  sale.Discount = RoundKobo(l.Discount + shortfall);
  sale.VAT = l.VAT;
  sale.TotalAmount = RoundKobo(l.TotalAmount - shortfall);
  sale.AmountPaid = sale.TotalAmount;
  sale.CreatedAt = now;
  RETURN_IF_ERROR(db::Create(conn, sale));
  // Each line's price serves as both base and selling price. Stock is not touched here, since
  // Create already took it.
  for (const auto& li : l.Items) {
    models::SaleItem item;
    item.SaleID = sale.ID;
    item.VariantID = li.VariantID;
    item.ProductName = li.ProductName;
    item.VariantName = li.VariantName;
    item.SKU = li.SKU;
    item.Quantity = li.Quantity;
    item.BasePrice = li.Price;
    item.Price = li.Price;
    item.UnitCost = li.UnitCost;
    RETURN_IF_ERROR(db::Create(conn, item));
    sale.Items.push_back(item);
  }
  // The conditional close runs before the posting. If another till completed or cancelled the
  // layaway first, this returns before Commit, so the sale rows just created are not committed and
  // nothing is posted.
  RETURN_IF_ERROR(closeLayaway(conn, "status = 'completed', completed_at = ?, completed_sale_id = ?",
                               {db::V(now), db::V(sale.ID)}, l.ID));
  accounting::Ledger ledger(db, conn);
  // The HoldingLock variant is used because this function already holds the sale-posting lock
  // taken above.
  if (Status s = accounting::bookLayawayCompletionHoldingLock(ledger, sale, now); !s.ok())
    return Wrapf(s.error(), "completion posting failed");
  RETURN_IF_ERROR(tx->Commit());
  logger::Info("layaway completed",
               {logger::Str("reference", l.Reference), logger::Str("sale_id", sale.ID)});
  return sale;
}

Result<models::Layaway> Cancel(const db::DbPtr& db, const Clock& clock, uint64_t layawayID,
                               double refund, const std::string& paymentMethod,
                               const std::string& reason, uint64_t cancelledByID) {
  if (!db) return db::errDatabaseNotOpen;
  ASSIGN_OR_RETURN(db::Database::Lease lease, db->Acquire());
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  ASSIGN_OR_RETURN(models::Layaway l, Load(conn, layawayID));
  if (l.Status != "active") return alreadyClosed(l);
  RETURN_IF_ERROR(OwnsLayaway(conn, l));
  const double paid = RoundKobo(l.AmountPaid);
  // A non-finite refund becomes 0, and any other refund is clamped to [0, paid]; the rest is kept.
  // With 2000 paid, a refund of 2500 gives back 2000 and keeps 0, while a refund of 500 gives back
  // 500 and keeps 1500.
  const double back = std::isfinite(refund) ? std::clamp(RoundKobo(refund), 0.0, paid) : 0.0;
  const double kept = RoundKobo(paid - back);

  ASSIGN_OR_RETURN(db::Statement restock,
                   conn.Prepare("UPDATE product_variants SET quantity = quantity + ?"
                                " WHERE id = ? AND deleted_at IS NULL AND track_inventory = 1"));
  // Every line is put back, but only on undeleted variants that track inventory.
  for (const auto& item : l.Items) {
    restock.Reset();
    RETURN_IF_ERROR(restock.BindAll({db::V(item.Quantity), db::V(item.VariantID)}));
    RETURN_IF_ERROR(restock.Exec());
  }
  RETURN_IF_ERROR(closeLayaway(conn,
                               "status = 'cancelled', cancelled_at = ?, cancelled_by_id = ?, "
                               "cancel_reason = ?, cancel_refunded = ?, cancel_forfeited = ?",
                               {db::V(clock.Now()), db::V(cancelledByID), db::V(reason),
                                db::V(back), db::V(kept)},
                               l.ID));
  // Debits 2460 by all that was paid, credits the money account with the refund and 4460 with the
  // rest; for example, 2000 = 500 + 1500. Lines of zero are left out, and nothing is posted when
  // nothing was paid.
  if (paid > 0) {
    accounting::Ledger ledger(db, conn);
    auto deposits = ledger.LookupAccount("2460");
    // The refund's account follows the method given at cancellation, not the method the money was
    // taken with.
    auto money = ledger.LookupAccount(
        MoneyAccountCode(Trimmed(paymentMethod).empty() ? "cash" : paymentMethod));
    auto misc = ledger.LookupAccount("4460");
    if (!deposits || !money || !misc)
      return Error("cancellation posting failed: chart of accounts is missing an account");
    std::vector<accounting::LineInput> lines{{deposits->ID, paid, 0}};
    if (back > 0) lines.push_back({money->ID, 0, back});
    if (kept > 0) lines.push_back({misc->ID, 0, kept});
    auto entry = ledger.postForBranchWithUID("", branchOf(l.BranchID), today(clock),
                                             "CXL-" + l.Reference,
                                             "Layaway cancelled: " + l.Reference, lines);
    if (!entry.ok()) return Wrapf(entry.error(), "cancellation posting failed");
  }
  RETURN_IF_ERROR(tx->Commit());
  logger::Info("layaway cancelled", {logger::Str("reference", l.Reference),
                                     logger::Num("refunded", back), logger::Num("kept", kept),
                                     logger::Uint("cancelled_by", cancelledByID)});
  return Load(conn, l.ID);
}

Result<nlohmann::json> List(db::Connection& conn, const Clock& clock, const std::string& status,
                            uint64_t branch) {
  db::Query<models::Layaway> q(conn);
  // A blank status or "active" lists active rows, "all" applies no status filter, and any other
  // value filters by the caller's text as given, untrimmed and in its original case.
  const std::string wanted = LowerASCII(Trimmed(status));
  if (wanted.empty() || wanted == "active")
    q.Where("status = ?", {db::V(std::string("active"))});
  else if (wanted != "all")
    q.Where("status = ?", {db::V(status)});
  // Branch 0 lists the layaways of every branch.
  if (branch != 0) q.Where("branch_id = ?", {db::V(branch)});
  ASSIGN_OR_RETURN(auto rows, q.Order("created_at DESC, id DESC").Preload("Items").All());
  const Time now = clock.Now();
  nlohmann::json out = nlohmann::json::array();
  for (const auto& l : rows) {
    int count = 0;
    std::string summary;
    for (const auto& item : l.Items) {
      count += item.Quantity;
      if (!summary.empty()) summary += ", ";
      // The summary reads, for example, "2× Shirt (Large), 1× Cap"; item_count sums quantities,
      // not lines.
      summary += std::to_string(item.Quantity) + "× " + itemLabel(item);
    }
    // Whole days open, truncated: 47 hours gives 1 day.
    const int64_t hours = (now.UnixSeconds() - l.CreatedAt.UnixSeconds()) / 3600;
    out.push_back({{"id", l.ID},
                   {"reference", l.Reference},
                   {"branch_id", l.BranchID},
                   {"customer_id", l.CustomerID},
                   {"customer_name", l.CustomerName},
                   {"customer_phone", l.CustomerPhone},
                   {"customer_email", l.CustomerEmail},
                   {"status", l.Status},
                   {"total_amount", l.TotalAmount},
                   {"amount_paid", l.AmountPaid},
                   {"balance", RoundKobo(l.TotalAmount - l.AmountPaid)},
                   {"item_count", count},
                   {"item_summary", summary},
                   {"days_open", static_cast<int>(hours / 24)},
                   {"created_at", l.CreatedAt.JsonText()}});
  }
  return out;
}

// Shapes one layaway, loaded with its items and payments, for the detail view. The balance is
// worked out here rather than read from the row, line totals are rounded to the kobo, and the
// cancellation and completion fields are sent whatever the status.
nlohmann::json Detail(const models::Layaway& l) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : l.Items) {
    items.push_back({{"name", itemLabel(item)},
                     {"sku", item.SKU},
                     {"quantity", item.Quantity},
                     {"price", item.Price},
                     {"line_total", RoundKobo(item.Quantity * item.Price)}});
  }
  nlohmann::json payments = nlohmann::json::array();
  for (const auto& p : l.Payments) {
    payments.push_back({{"date", accounting::DocDate(p.PaymentDate)},
                        {"amount", p.Amount},
                        {"method", p.PaymentMethod},
                        {"reference", p.Reference},
                        {"is_deposit", p.IsDeposit}});
  }
  return {{"id", l.ID},
          {"reference", l.Reference},
          {"status", l.Status},
          {"customer_name", l.CustomerName},
          {"customer_phone", l.CustomerPhone},
          {"customer_email", l.CustomerEmail},
          {"subtotal", l.Subtotal},
          {"discount", l.Discount},
          {"vat", l.VAT},
          {"total", l.TotalAmount},
          {"paid", l.AmountPaid},
          {"balance", RoundKobo(l.TotalAmount - l.AmountPaid)},
          {"items", items},
          {"payments", payments},
          {"cancel_reason", l.CancelReason},
          {"cancel_refunded", l.CancelRefunded},
          {"cancel_forfeited", l.CancelForfeited},
          {"completed_sale_id", l.CompletedSaleID}};
}

}  // namespace zentrel::layaways
