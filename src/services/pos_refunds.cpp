// POSService: refunds, exchanges and voids (refunds.h).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/money.h"
#include "core/text.h"
#include "db/mapper.h"
#include "db/strict_json.h"
#include "models/catalogue.h"
#include "models/ids.h"
#include "models/sales.h"
#include "services/pos_service.h"
#include "services/refunds.h"
#include "services/sellable_variant.h"
#include "services/stock_journal.h"
#include "services/tender.h"

namespace zentrel::services {

namespace {

// Gives Errorf's %llu conversion an argument of exactly unsigned long long, so the format and the
// argument type agree whatever uint64_t is defined as.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// A number from an aggregate query (NULL reads as 0).
Result<double> sumOf(db::Connection& conn, std::string_view sql,
                     const std::vector<db::Value>& args) {
  ASSIGN_OR_RETURN(db::Value v, conn.Scalar(sql, args));
  // count(*) comes back as an integer and a sum over money may come back as either an integer or a
  // double; any other value, including the NULL a sum over no rows yields, falls through to zero.
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return 0.0;
}

// One shared error value, returned by both refund entry points when the sale id does not resolve
// to a row.
const Error errSaleNotFound("sale transaction not found");

Result<models::Sale> loadSaleWithLines(db::Connection& conn, const std::string& id) {
  // The Items preload is required: recordReturn, refundDue and the exchange all walk sale.Items
  // and would see no lines without it.
  return db::Query<models::Sale>(conn).Where("id = ?", {db::V(id)}).Preload("Items").First();
}

// What a return recorded, for the exchange that builds on it.
struct RecordedReturn {
  // Key of the sale_returns row; the later total_refund update and the exchange items are written
  // against it.
  uint64_t returnID = 0;
  // The credit the return recorded, already rounded to kobo, which the exchange may still lower.
  double credited = 0;
  models::Sale sale;  // with its lines as the return left them
};

}  // namespace

// ---- Inputs -------------------------------------------------------------------------------

namespace {

// Keys that are absent or null leave the field as it was. Strings and integers go through the
// strict converters. Any other field type is treated as a vector whose elements are decoded with
// their own from_json.
template <typename T>
void readField(const nlohmann::json& j, const char* key, T& field) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    field = db::strict::Text(*it);
  } else if constexpr (std::is_integral_v<T>) {
    field = db::strict::WholeNumber<T>(*it);
  } else {
    // The clear below means a list that is present replaces what the field held rather than adding
    // to it.
    if (!it->is_array()) db::strict::refuse("expected a list", *it);
    field.clear();
    for (const auto& e : *it) field.push_back(e.template get<typename T::value_type>());
  }
}

// Every decoder checks this first, so a scalar or an array at the top level goes to refuse before
// any key is looked up.
void requireObject(const nlohmann::json& j) {
  if (!j.is_object()) db::strict::refuse("expected an object", j);
}

}  // namespace

void from_json(const nlohmann::json& j, PartialReturnItemInput& in) {
  requireObject(j);
  in = PartialReturnItemInput{};
  readField(j, "sale_item_id", in.SaleItemID);
  readField(j, "quantity", in.Quantity);
  readField(j, "disposition", in.Disposition);
}

void from_json(const nlohmann::json& j, ProcessPartialRefundInput& in) {
  requireObject(j);
  in = ProcessPartialRefundInput{};
  readField(j, "sale_id", in.SaleID);
  readField(j, "sales_rep_id", in.SalesRepID);
  readField(j, "reason", in.Reason);
  readField(j, "payment_method", in.PaymentMethod);
  readField(j, "items", in.Items);
  readField(j, "approver_pin", in.ApproverPIN);
}

void from_json(const nlohmann::json& j, ReplacementItemInput& in) {
  requireObject(j);
  in = ReplacementItemInput{};
  readField(j, "variant_id", in.VariantID);
  readField(j, "quantity", in.Quantity);
}

void from_json(const nlohmann::json& j, ProcessItemExchangeInput& in) {
  requireObject(j);
  in = ProcessItemExchangeInput{};
  readField(j, "sale_id", in.SaleID);
  readField(j, "sales_rep_id", in.SalesRepID);
  readField(j, "reason", in.Reason);
  readField(j, "payment_method", in.PaymentMethod);
  // The replacements arrive in one of two forms, as a list or as the single variant-and-quantity
  // pair below, and ExchangeReplacements chooses between them.
  readField(j, "returned_items", in.ReturnedItems);
  readField(j, "replacement_items", in.ReplacementItems);
  readField(j, "replacement_variant_id", in.ReplacementVariantID);
  readField(j, "replacement_quantity", in.ReplacementQuantity);
  readField(j, "approver_pin", in.ApproverPIN);
}

// The list wins when it is non-empty. Otherwise a non-zero single variant id becomes a one-entry
// list; for example, variant 42 with quantity 2 gives {42, 2}. With neither present the result is
// empty, and ProcessItemExchange rejects that.
std::vector<ReplacementItemInput> ExchangeReplacements(const ProcessItemExchangeInput& input) {
  if (!input.ReplacementItems.empty()) return input.ReplacementItems;
  if (input.ReplacementVariantID != 0)
    return {ReplacementItemInput{input.ReplacementVariantID, input.ReplacementQuantity}};
  return {};
}

// ---- Money rules --------------------------------------------------------------------------

bool saleTakenOnAccount(const models::Sale& sale) {
  // Account and layaway sales both leave part of the total owed, so an exchange on them can take
  // its credit off the balance instead of paying it out.
  const Tender t = PaymentOfSale(sale).tender;
  return t == Tender::kAccount || t == Tender::kLayaway;
}

// Credits returned goods at their share of what the sale charged. With a subtotal of 10000 and a
// total of 8600, after discount and VAT, a return of 5000 gross credits 4300. The return that
// empties the sale instead takes whatever is left of the total.
Result<double> refundDue(db::Connection& conn, uint64_t returnID, double gross,
                         const models::Sale& sale) {
  const double value = RoundKobo(gross);
  // With no positive subtotal there is nothing to prorate against, so the credit is the rounded
  // gross.
  if (sale.Subtotal <= 0) return value;
  // A sale discounted to nothing took nothing for its goods, so they credit nothing.
  if (sale.TotalAmount <= 0) return 0.0;
  const double prorated = RoundKobo(value * sale.TotalAmount / sale.Subtotal);
  // By this point recordReturn has already added this return's quantities to ReturnedQuantity. Any
  // line that still has units out therefore means the sale is not emptied.
  for (const auto& line : sale.Items) {
    if (line.ReturnedQuantity < line.Quantity) return prorated;
  }
  // This return empties the sale: unless an exchange was made against it, it takes the rest
  // of the total, so every rounding difference lands here and the credits add up.
  ASSIGN_OR_RETURN(double exchangeLines,
                   sumOf(conn,
                         "SELECT count(*) FROM sale_exchange_items x"
                         " JOIN sale_returns r ON r.id = x.return_id WHERE r.sale_id = ?",
                         {db::V(sale.ID)}));
  // With an exchange on the sale, part of its total was settled through the exchange's own sale.
  // "The rest" would count that part again, so the prorated figure is used.
  if (exchangeLines > 0) return prorated;
  ASSIGN_OR_RETURN(double others, sumOf(conn,
                                        "SELECT sum(total_refund) FROM sale_returns"
                                        " WHERE sale_id = ? AND id <> ?",
                                        {db::V(sale.ID), db::V(returnID)}));
  // Worked example: total 100, subtotal 300, three lines of 100. The first two returns credit
  // 33.33 each, and the last takes 100 - 66.66 = 33.34, so the credits add up to 100. The id
  // filter keeps this return's own row out of "others".
  const double rest = RoundKobo(sale.TotalAmount - others);
  // A negative remainder, where earlier credits already exceed the total, falls back to the
  // prorated figure rather than crediting below zero.
  return rest >= 0 ? rest : prorated;
}

// Money already paid out against a sale comes from two places: cash_refunded on its returns, and
// the negative amount_paid of each exchange sale tied to one of those returns. The given return is
// left out of both sums.
Result<double> moneyHandedBackOn(db::Connection& conn, const std::string& saleID,
                                 uint64_t exceptReturnID) {
  ASSIGN_OR_RETURN(double refunded, sumOf(conn,
                                          "SELECT sum(cash_refunded) FROM sale_returns"
                                          " WHERE sale_id = ? AND id <> ?",
                                          {db::V(saleID), db::V(exceptReturnID)}));
  // An exchange pays its difference out through its own sale, "EXC-" and its return's UID.
  ASSIGN_OR_RETURN(double exchanged,
                   sumOf(conn,
                         "SELECT sum(-s.amount_paid) FROM sales s JOIN sale_returns r"
                         " ON s.id = 'EXC-' || r.client_uid"
                         " WHERE r.sale_id = ? AND r.id <> ? AND s.amount_paid < 0",
                         {db::V(saleID), db::V(exceptReturnID)}));
  // Rounded once, after both sums are added, so the caller compares whole kobo.
  return RoundKobo(refunded + exchanged);
}

// Cash goes back only as far as money was taken. The result is the smallest of the credit, the
// credit's share of what was paid, and what is still unrefunded. Example: total 1000, paid 400,
// earlier payouts 150, credit 500. Then paidShare is 200 and stillPayable is 250, so 200 goes
// back.
Result<double> refundPayableInCash(db::Connection& conn, uint64_t returnID, double credited,
                                   const models::Sale& sale) {
  const double value = RoundKobo(credited);
  if (value <= 0) return 0.0;
  const double paid = RoundKobo(MoneyTakenBy(sale));
  // A sale that took no money, such as one wholly on account, hands none back; the credit has to
  // be settled some other way.
  if (paid <= 0) return 0.0;
  // A non-positive total cannot be divided by. Money was taken, so the whole credit is payable.
  if (sale.TotalAmount <= 0) return value;
  ASSIGN_OR_RETURN(double others, moneyHandedBackOn(conn, sale.ID, returnID));
  const double stillPayable = RoundKobo(paid - others);
  if (stillPayable <= 0) return 0.0;
  const double paidShare = RoundKobo(value * paid / sale.TotalAmount);
  return std::min({value, paidShare, stillPayable});
}

// ---- Refunds ------------------------------------------------------------------------------

namespace {

// An exchange's own sale ("EXC-") is settled through its return: voiding or refunding it
// on its own would put the replacements back or pay money out with nothing in the books.
const Error errExchangeSaleIsSettled(
    "this is an exchange's replacement sale — it cannot be voided or refunded on its own");

// rfind from position 0 only matches at the start, so this is a prefix test for ids that begin
// with "EXC-".
bool isExchangeSale(const std::string& saleID) { return saleID.rfind("EXC-", 0) == 0; }

// The tender a refund is handed back in: a money tender, a credit word (back the way the
// part payment came) or "split" (back over the sale's own split); empty means the sale's own.
Status checkRefundTender(const std::string& method) {
  if (Trimmed(method).empty()) return Ok();
  const Tender t = ClassifyTender(method);
  if (t == Tender::kOther) {
    return Errorf("unknown refund tender %s — use cash, card, transfer or online",
                  Quote(Trimmed(method)).c_str());
  }
  return Ok();
}

// The refund on `conn`, inside the caller's write transaction. The sale and its remaining
// quantities are read here, under the write lock, so what is checked is what is written.
// `handsBackMoney` false records a return that pays nothing out (an exchange's).
Result<RecordedReturn> recordReturn(db::Connection& conn, const Time& now,
                                    const ProcessPartialRefundInput& input, bool handsBackMoney) {
  auto loaded = loadSaleWithLines(conn, input.SaleID);
  // A missing row becomes the shared not-found error. Any other database error is passed through
  // unchanged.
  if (!loaded.ok()) return db::IsNotFound(loaded.error()) ? errSaleNotFound : loaded.error();
  models::Sale sale = std::move(loaded).value();
  if (sale.Status == "Voided") {
    return Error(
        "this sale was voided — its stock has already gone back, so there is nothing to refund");
  }
  // "Partially Refunded" and "Exchanged" sales are let through; the per-line remaining-quantity
  // check below is what limits them.
  if (sale.Status == "Refunded") return Error("this sale has already been fully refunded");

  ASSIGN_OR_RETURN(auto cfg, stock::LoadTenantConfig(conn));
  models::SaleReturn ret;
  // An exchange sets ClientUID before calling in, and its "EXC-" sale id is built from that same
  // value. A fresh UUID is drawn only when the caller gave none.
  ret.ClientUID = input.ClientUID.empty() ? models::NewUUID() : input.ClientUID;
  ret.TerminalID = cfg ? cfg->TerminalID : "";
  // The terminal's configured branch wins. A missing config, or a branch of 0, falls back to the
  // sale's own branch.
  ret.BranchID = cfg && cfg->BranchID != 0 ? cfg->BranchID : sale.BranchID;
  ret.SaleID = sale.ID;
  ret.SalesRepID = input.SalesRepID;
  ret.ApprovedByID = input.ApprovedByID;
  // No tender named: the money goes back the way it came.
  ret.PaymentMethod = Trimmed(input.PaymentMethod).empty() ? sale.PaymentMethod : input.PaymentMethod;
  ret.Reason = input.Reason;
  ret.CreatedAt = now;
  // The row is created before its totals are known because refundDue and refundPayableInCash need
  // ret.ID to leave this return out of their sums. The totals are filled in by the update further
  // down.
  RETURN_IF_ERROR(db::Create(conn, ret));

  // Both statements are prepared once and then reset and rebound for each line.
  ASSIGN_OR_RETURN(db::Statement markReturned,
                   conn.Prepare("UPDATE sale_items SET returned_quantity = returned_quantity + ?"
                                " WHERE id = ?"));
  ASSIGN_OR_RETURN(db::Statement restock,
                   conn.Prepare("UPDATE product_variants SET quantity = quantity + ?"
                                " WHERE id = ? AND deleted_at IS NULL"));
  double gross = 0;
  std::vector<models::SaleReturnItem> lines;
  for (const auto& in : input.Items) {
    // Lines with zero or negative quantity are skipped rather than refused. If every line is
    // skipped, the empty check after the loop rejects the return.
    if (in.Quantity <= 0) continue;
    auto it = std::find_if(sale.Items.begin(), sale.Items.end(),
                           [&](const models::SaleItem& s) { return s.ID == in.SaleItemID; });
    if (it == sale.Items.end())
      return Errorf("sale item ID %llu not found in sale", ull(in.SaleItemID));
    models::SaleItem& item = *it;
    // Because ReturnedQuantity is raised in memory below, a sale line named twice in one request
    // is checked against what its earlier entry already took. Example: quantity 3, one already
    // returned, entries of 1 then 2. The second entry finds 1 remaining and fails.
    const int remaining = item.Quantity - item.ReturnedQuantity;
    if (in.Quantity > remaining) {
      return Errorf("cannot return %d of %s (only %d remaining)", in.Quantity,
                    item.ProductName.c_str(), remaining);
    }
    item.ReturnedQuantity += in.Quantity;
    markReturned.Reset();
    RETURN_IF_ERROR(markReturned.BindAll({db::V(in.Quantity), db::V(item.ID)}));
    RETURN_IF_ERROR(markReturned.Exec());
    // Gross is taken at the line's selling price, before the sale's discount and VAT; refundDue
    // converts it into the sale's terms.
    gross += in.Quantity * item.Price;

    // Any disposition other than exactly "damaged", including empty, is treated as restock.
    const std::string disposition = in.Disposition == "damaged" ? "damaged" : "restock";
    ASSIGN_OR_RETURN(auto variant, LoadSellableVariant(conn, item.VariantID));
    // Variants that are missing or that do not track stock move no stock and log no damage. Their
    // line is still recorded and credited.
    if (variant && variant->tracksStock) {
      if (disposition == "restock") {
        restock.Reset();
        RETURN_IF_ERROR(restock.BindAll({db::V(in.Quantity), db::V(variant->id)}));
        RETURN_IF_ERROR(restock.Exec());
      } else {
        models::DamagedInventory damaged;
        damaged.SaleID = sale.ID;
        damaged.VariantID = item.VariantID;
        damaged.ProductName = item.ProductName;
        damaged.VariantName = item.VariantName;
        damaged.SKU = item.SKU;
        damaged.Quantity = in.Quantity;
        damaged.UnitPrice = item.Price;
        damaged.Reason = input.Reason;
        damaged.LoggedBy = input.SalesRepID;
        damaged.CreatedAt = now;
        RETURN_IF_ERROR(db::Create(conn, damaged));
      }
    }
    models::SaleReturnItem line;
    line.SaleItemID = item.ID;
    line.VariantID = item.VariantID;
    line.ProductName = item.ProductName;
    line.VariantName = item.VariantName;
    line.SKU = item.SKU;
    line.Quantity = in.Quantity;
    line.UnitPrice = item.Price;
    line.Disposition = disposition;
    lines.push_back(std::move(line));
  }
  if (lines.empty()) return Error("no items selected for return");

  double credited = RoundKobo(gross);
  // When CreditAtLinePrice is set, goods are credited at gross. Otherwise they are prorated
  // through refundDue, which is also where the last return picks up the rounding remainder.
  if (!input.CreditAtLinePrice) {
    ASSIGN_OR_RETURN(credited, refundDue(conn, ret.ID, gross, sale));
  }
  double cash = 0;
  // An exchange passes false, so its cash_refunded stays 0 and moneyHandedBackOn counts its payout
  // only through the exchange sale.
  if (handsBackMoney) {
    ASSIGN_OR_RETURN(cash, refundPayableInCash(conn, ret.ID, credited, sale));
  }
  RETURN_IF_ERROR(
      conn.Run("UPDATE sale_returns SET total_refund = ?, cash_refunded = ? WHERE id = ?",
               {db::V(RoundKobo(credited)), db::V(RoundKobo(cash)), db::V(ret.ID)}));
  // Lines are written only now, once every requested line has passed its checks and ret.ID is
  // known.
  for (auto& line : lines) {
    line.ReturnID = ret.ID;
    RETURN_IF_ERROR(db::Create(conn, line));
  }
  // This is judged on the in-memory lines with this return applied, so it agrees with the database
  // after the per-line updates.
  const bool everything = std::all_of(sale.Items.begin(), sale.Items.end(), [](const auto& s) {
    return s.ReturnedQuantity >= s.Quantity;
  });
  sale.Status = everything ? "Refunded" : "Partially Refunded";
  RETURN_IF_ERROR(
      conn.Run("UPDATE sales SET status = ? WHERE id = ?", {db::V(sale.Status), db::V(sale.ID)}));
  // The updated sale is handed back so the exchange can see the quantities as this return left
  // them.
  return RecordedReturn{ret.ID, RoundKobo(credited), std::move(sale)};
}

}  // namespace

Result<double> POSService::ProcessPartialRefund(const db::DbPtr& database,
                                                const ProcessPartialRefundInput& input) {
  if (!database) return db::errDatabaseNotOpen;
  // The prefix check and the tender check both run before a connection is taken, so rejected
  // requests open no transaction.
  if (isExchangeSale(input.SaleID)) return errExchangeSaleIsSettled;
  RETURN_IF_ERROR(checkRefundTender(input.PaymentMethod));
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(*lease));
  // Any error returns here before Commit, so nothing from this return is committed.
  ASSIGN_OR_RETURN(RecordedReturn done, recordReturn(*lease, clock_->Now(), input, true));
  RETURN_IF_ERROR(tx->Commit());
  // This is the credit recorded, not the cash paid out; the cash amount is stored separately in
  // cash_refunded.
  return done.credited;
}

Status POSService::RefundSale(const db::DbPtr& database, const std::string& saleID,
                              const std::string& reason, const std::string& clientUID,
                              uint64_t processedByID, uint64_t approvedByID) {
  if (!database) return db::errDatabaseNotOpen;
  if (isExchangeSale(saleID)) return errExchangeSaleIsSettled;
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(*lease));
  // Reads the sale only to learn what is still out. recordReturn reads it again inside the same
  // transaction before writing.
  auto sale = loadSaleWithLines(*lease, saleID);
  if (!sale.ok()) return db::IsNotFound(sale.error()) ? errSaleNotFound : sale.error();
  ProcessPartialRefundInput input;
  input.SaleID = saleID;
  input.SalesRepID = processedByID;
  input.Reason = reason;
  // The refund goes back in the sale's own tender string. No checkRefundTender call is made here.
  input.PaymentMethod = sale->PaymentMethod;
  input.ApprovedByID = approvedByID;
  input.ClientUID = clientUID;
  for (const auto& line : sale->Items) {
    if (line.Quantity > line.ReturnedQuantity)
      input.Items.push_back({line.ID, line.Quantity - line.ReturnedQuantity, "restock"});
  }
  if (input.Items.empty()) return Error("sale has already been fully refunded");
  RETURN_IF_ERROR(recordReturn(*lease, clock_->Now(), input, true));
  return tx->Commit();
}

// ---- Exchanges ----------------------------------------------------------------------------

Result<double> POSService::ProcessItemExchange(const db::DbPtr& database,
                                               const ProcessItemExchangeInput& input) {
  const std::vector<ReplacementItemInput> replacements = ExchangeReplacements(input);
  // The replacement list is validated before the database is touched, so an empty exchange leases
  // no connection.
  if (replacements.empty()) return Error("at least one replacement item must be selected");
  if (!database) return db::errDatabaseNotOpen;
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  db::Connection& conn = *lease;
  // The refund and the exchange are one transaction: either the goods came back and the
  // replacements went out, or nothing happened.
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  const Time now = clock_->Now();

  std::vector<SellableVariant> variants;
  double replacementTotal = 0;
  // Each replacement is validated and priced from the catalogue. Stock is checked here only to
  // give an early message; the guarded decrement later is what actually holds.
  for (const auto& r : replacements) {
    if (r.Quantity < 1) return Error("replacement quantity must be at least 1");
    ASSIGN_OR_RETURN(auto v, LoadSellableVariant(conn, r.VariantID));
    if (!v) return Errorf("replacement variant #%llu not found", ull(r.VariantID));
    if (!v->available)
      return Errorf("item %s is currently unavailable / sold out", v->name.c_str());
    if (v->tracksStock && v->quantity < r.Quantity) {
      return Errorf("insufficient stock for %s (only %d available)", v->sku.c_str(), v->quantity);
    }
    replacementTotal += r.Quantity * v->price;
    // variants stays index-aligned with replacements, and the write loop below relies on that
    // pairing.
    variants.push_back(std::move(*v));
  }

  ASSIGN_OR_RETURN(auto cfg, stock::LoadTenantConfig(conn));
  // The replacements are a sale like any other: VAT on top of their prices.
  const double replacementSubtotal = RoundKobo(replacementTotal);
  const double rate = cfg ? cfg->VatRate : 0;
  // Example: a replacement subtotal of 10000 at a rate of 7.5 gives VAT 750 and a value of 10750.
  const double replacementVAT = rate > 0 ? RoundKobo(rate / 100 * replacementSubtotal) : 0;
  const double replacementValue = RoundKobo(replacementSubtotal + replacementVAT);

  ProcessPartialRefundInput refund;
  refund.SaleID = input.SaleID;
  refund.SalesRepID = input.SalesRepID;
  // The suffix marks the return as one half of an exchange in any report that lists return
  // reasons.
  refund.Reason = input.Reason + " (Item Exchange Swap)";
  refund.PaymentMethod = input.PaymentMethod;
  refund.Items = input.ReturnedItems;
  refund.ApprovedByID = input.ApprovedByID;
  refund.ClientUID = input.ClientUID.empty() ? models::NewUUID() : input.ClientUID;
  // Returned goods are credited at what the customer paid for them (their share of the
  // sale's discount and VAT), as a refund credits them.
  refund.CreditAtLinePrice = false;
  // The difference is settled through the exchange's own sale, so the return itself hands
  // back nothing; otherwise the drawer would count the same credit twice.
  ASSIGN_OR_RETURN(RecordedReturn ret, recordReturn(conn, now, refund, false));
  const models::Sale& original = ret.sale;

  double credited = ret.credited;
  // Positive means the customer pays and negative means the customer is owed. Example: value 10750
  // against a credit of 8600 gives due 2150.
  double due = RoundKobo(replacementValue - credited);
  // Example: a returned line sold at 1200 on a base price of 1000, swapped for 1000 of the same
  // product, credits 1200 and leaves due at -200. The 200 of upsell is kept, so the credit drops
  // to 1000 and due becomes 0.
  if (due < 0) {
    // Swapping within a product gives back the line's price, not an upsell charged on top of
    // the catalogue price: that part is kept.
    std::set<uint64_t> replacementProducts;
    for (const auto& v : variants) replacementProducts.insert(v.productID);
    double upsell = 0;
    for (const auto& in : input.ReturnedItems) {
      if (in.Quantity <= 0) continue;
      auto it = std::find_if(original.Items.begin(), original.Items.end(),
                             [&](const models::SaleItem& s) { return s.ID == in.SaleItemID; });
      // Lines the sale does not hold, and lines sold at or below their base price, carry no upsell
      // to keep.
      if (it == original.Items.end() || !(it->Price > it->BasePrice)) continue;
      ASSIGN_OR_RETURN(auto v, LoadSellableVariant(conn, it->VariantID));
      // Only returned lines whose product is also among the replacements count, so a swap into a
      // different product credits in full.
      if (v && replacementProducts.count(v->productID))
        upsell += in.Quantity * (it->Price - it->BasePrice);
    }
    if (upsell > 0) {
      credited = RoundKobo(credited - std::min(upsell, -due));
      due = RoundKobo(replacementValue - credited);
    }
  }

  // How the difference is settled.
  Payment payment;
  if (due > 0) {
    // The customer pays: the tender is checked exactly as a sale's.
    ASSIGN_OR_RETURN(payment, ParsePayment(input.PaymentMethod, due));
    if (payment.tender == Tender::kLayaway)
      return Error("an exchange's difference cannot be put on a layaway");
    if (payment.tender == Tender::kAccount) {
      ASSIGN_OR_RETURN(auto customer, loadCreditCustomer(conn, original.CustomerID));
      RETURN_IF_ERROR(checkCreditCustomer(original.CustomerID, customer));
    }
  } else {
    // The customer is owed -due. Money goes back only as far as the sale took money, in the
    // share a refund of the same value would hand back; on a credit sale the rest comes off
    // what the customer owes, on any other sale it is not credited.
    const std::string word = Trimmed(input.PaymentMethod).empty() ? "cash" : input.PaymentMethod;
    const Tender t = ClassifyTender(word);
    const bool onAccount = saleTakenOnAccount(original);
    if (!IsMoneyTender(t) && t != Tender::kAccount) {
      return Errorf("money handed back in an exchange goes out in cash, card, transfer or online, "
                    "not %s",
                    Quote(Trimmed(word)).c_str());
    }
    // Putting credit onto an account needs a sale that was itself taken on account or layaway.
    if (t == Tender::kAccount && !onAccount)
      return Error("only a credit sale's balance can take an exchange's credit");
    const double owedBack = -due;
    double money = 0;
    // The customer's payout is capped the same way a refund's would be. The id passed is this
    // exchange's own return, whose cash_refunded is 0.
    if (t != Tender::kAccount && owedBack > 0) {
      ASSIGN_OR_RETURN(money, refundPayableInCash(conn, ret.returnID, owedBack, original));
    }
    // On a sale that is not on account, the part that cannot go back as money is dropped from the
    // credit. Example: owed 300, payable 100. The credit falls by 200 and due becomes -100.
    if (!onAccount && money < owedBack) {
      credited = RoundKobo(credited - (owedBack - money));
      due = RoundKobo(replacementValue - credited);
    }
    // On an account sale, whatever is not paid out comes off the balance. paid carries the money
    // going back as a negative amount, and paidTender records how that money leaves.
    if (onAccount && RoundKobo(owedBack - money) > 0) {
      payment.tender = Tender::kAccount;
      payment.text = "account";
      payment.paid = -money;
      payment.paidTender = IsMoneyTender(t) ? t : Tender::kCash;
    } else {
      payment.tender = IsMoneyTender(t) ? t : Tender::kCash;
      payment.text = IsMoneyTender(t) ? Trimmed(word) : "cash";
    }
  }
  // total_refund is rewritten only when the upsell rule or the money cap lowered the credit.
  if (credited != ret.credited) {
    RETURN_IF_ERROR(conn.Run("UPDATE sale_returns SET total_refund = ? WHERE id = ?",
                             {db::V(credited), db::V(ret.returnID)}));
  }

  // ?1 is used twice, so one bound quantity is both subtracted and required to be on hand.
  ASSIGN_OR_RETURN(db::Statement take,
                   conn.Prepare("UPDATE product_variants SET quantity = quantity - ?1"
                                " WHERE id = ?2 AND deleted_at IS NULL AND quantity >= ?1"));
  models::Sale exchange;
  // Named after its return, so the books find the one from the other.
  exchange.ID = "EXC-" + refund.ClientUID;
  exchange.Channel = "terminal";
  exchange.Status = "Completed";
  exchange.BranchID = cfg && cfg->BranchID != 0 ? cfg->BranchID : original.BranchID;
  if (cfg) {
    exchange.TerminalID = cfg->TerminalID;
    exchange.TerminalName = cfg->TerminalName;
  }
  exchange.SalesRepID = input.SalesRepID;
  exchange.SalesRepName = original.SalesRepName;
  exchange.CustomerID = original.CustomerID;
  exchange.CustomerName = original.CustomerName;
  exchange.CustomerPhone = original.CustomerPhone;
  exchange.CustomerEmail = original.CustomerEmail;
  // Subtotal - discount + VAT = total: the returned goods' credit stands where a discount
  // would, and the replacements carry their own VAT.
  exchange.Subtotal = replacementSubtotal;
  // Example: subtotal 1000, VAT 75 and a credit of 1175 give a total of 1000 - 1175 + 75 = -100.
  // The total can be negative, and then it records money owed back.
  exchange.Discount = credited;
  exchange.VAT = replacementVAT;
  exchange.TotalAmount = due;
  exchange.PaymentMethod = payment.Method();
  exchange.PaymentBreakdown = payment.Breakdown();
  // A negative amount here is what moneyHandedBackOn later counts as money already handed back on
  // the original sale.
  exchange.AmountPaid = RoundKobo(payment.MoneyNow(due));
  exchange.CreatedAt = now;
  RETURN_IF_ERROR(db::Create(conn, exchange));

  for (size_t i = 0; i < replacements.size(); ++i) {
    const ReplacementItemInput& r = replacements[i];
    const SellableVariant& v = variants[i];
    if (v.tracksStock) {
      // Goods never leave uncounted: a decrement that finds too little fails the exchange.
      take.Reset();
      RETURN_IF_ERROR(take.BindAll({db::V(r.Quantity), db::V(v.id)}));
      RETURN_IF_ERROR(take.Exec());
      // No row changed means the quantity guard failed or the variant is deleted. The error
      // returns before Commit, so the return and the exchange sale are not committed either.
      if (conn.Changes() == 0) {
        ASSIGN_OR_RETURN(auto current, LoadSellableVariant(conn, v.id));
        return Errorf("insufficient stock for %s (only %d available)", v.sku.c_str(),
                      current ? current->quantity : 0);
      }
    }
    const std::string productName = v.productName.empty() ? v.name : v.productName;
    // Exchange items tie the replacements to the return. refundDue counts these rows to detect
    // that a sale was exchanged.
    models::SaleExchangeItem swap;
    swap.ReturnID = ret.returnID;
    swap.VariantID = v.id;
    swap.ProductName = productName;
    swap.VariantName = v.name;
    swap.SKU = v.sku;
    swap.Quantity = r.Quantity;
    swap.UnitPrice = v.price;
    swap.UnitCost = v.costPrice;
    RETURN_IF_ERROR(db::Create(conn, swap));

    models::SaleItem line;
    line.SaleID = exchange.ID;
    line.VariantID = v.id;
    line.ProductName = productName;
    line.VariantName = v.name;
    line.SKU = v.sku;
    line.Quantity = r.Quantity;
    line.BasePrice = v.price;
    line.Price = v.price;
    line.UnitCost = v.costPrice;
    RETURN_IF_ERROR(db::Create(conn, line));
  }
  // This overwrites the Refunded or Partially Refunded status that recordReturn just wrote.
  // VoidSale refuses "Exchanged" sales; recordReturn does not.
  RETURN_IF_ERROR(
      conn.Run("UPDATE sales SET status = 'Exchanged' WHERE id = ?", {db::V(original.ID)}));
  RETURN_IF_ERROR(tx->Commit());
  // What changes hands now: paid by the customer (positive) or handed back (negative).
  return exchange.AmountPaid;
}

// ---- Voids --------------------------------------------------------------------------------

Status POSService::VoidSale(const db::DbPtr& database, const std::string& saleID,
                            const std::string& voidedBy, const std::string& reason) {
  const std::string why = Trimmed(reason);
  // The reason is trimmed before it is checked and stored, so whitespace alone does not count as a
  // reason.
  if (why.empty()) return Error("a reason is required to void a sale");
  if (!database) return db::errDatabaseNotOpen;
  if (isExchangeSale(saleID)) return errExchangeSaleIsSettled;
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  auto sale = loadSaleWithLines(conn, saleID);
  // Every load error, not only a missing row, is wrapped with the same "sale not found" context.
  if (!sale.ok()) return Wrapf(sale.error(), "sale not found");
  if (sale->Status == "Voided") return Error("this sale has already been voided");
  // Once goods have come back or been swapped, the stock has already moved, so voiding could put
  // it back a second time.
  if (sale->Status == "Refunded" || sale->Status == "Partially Refunded" ||
      sale->Status == "Exchanged") {
    return Errorf("this sale was already %s — its stock has been settled, so it cannot be voided",
                  LowerASCII(sale->Status).c_str());
  }
  ASSIGN_OR_RETURN(db::Statement restock,
                   conn.Prepare("UPDATE product_variants SET quantity = quantity + ?"
                                " WHERE id = ? AND deleted_at IS NULL"));
  for (const auto& line : sale->Items) {
    // Only units still out go back to stock, so lines with returned quantities are not restocked
    // twice.
    const int units = line.Quantity - line.ReturnedQuantity;
    if (units <= 0) continue;
    ASSIGN_OR_RETURN(auto variant, LoadSellableVariant(conn, line.VariantID));
    // Missing variants and variants that do not track stock are skipped. The void still goes ahead
    // for their lines.
    if (!variant || !variant->tracksStock) continue;
    restock.Reset();
    RETURN_IF_ERROR(restock.BindAll({db::V(units), db::V(variant->id)}));
    RETURN_IF_ERROR(restock.Exec());
  }
  // voided_at is bound as a Time, so it is stored in UTC like every time column the stock
  // journal compares.
  RETURN_IF_ERROR(
      conn.Run("UPDATE sales SET status = 'Voided', voided_at = ?, voided_by = ?,"
               " void_reason = ?, synced_at = NULL, sync_version = sync_version + 1"
               " WHERE id = ?",
               {db::V(clock_->Now()), db::V(voidedBy), db::V(why), db::V(saleID)}));
  return tx->Commit();
}

}  // namespace zentrel::services
