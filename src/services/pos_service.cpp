/*
 * Completes till sales: validates the cart, prices it as subtotal minus discount plus VAT on what
 * remains, parses the tender, then writes the sale and its lines and takes stock inside one write
 * transaction. A guarded stock decrement fails the whole sale when too little remains. File-local
 * helpers load the cart's variants, the sales rep and the customer. checkCreditCustomer gates
 * on-account sales and is also used by the exchange path. Follow-up settings are shared behind a
 * mutex. MarkSaleDirty clears a sale's sync stamp and raises its version so the sale is synced
 * again.
 */
#include "services/pos_service.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

#include "core/money.h"
#include "core/text.h"
#include "db/mapper.h"
#include "logger/logger.h"
#include "models/ids.h"
#include "models/sales.h"
#include "services/sellable_variant.h"
#include "services/stock_journal.h"
#include "services/tender.h"

namespace zentrel::services {

namespace {

// Every variant (not deleted) the cart names, in one read.
Result<std::map<uint64_t, SellableVariant>> loadVariants(db::Connection& conn,
                                                         const std::vector<SaleItemInput>& items) {
  std::vector<uint64_t> ids;
  ids.reserve(items.size());
  // One id per cart line, passed through as given, so the variants are fetched in one read and
  // found by id from the returned map.
  for (const auto& line : items) ids.push_back(line.VariantID);
  return LoadSellableVariants(conn, ids);
}

struct SalesRep {
  std::string username;
  uint64_t branchID = 0;
};

// A missing or deleted user yields an empty optional rather than an error. The sale is then
// written without a rep name.
Result<std::optional<SalesRep>> loadSalesRep(db::Connection& conn, uint64_t id) {
  ASSIGN_OR_RETURN(
      db::Statement st,
      conn.Prepare("SELECT username, branch_id FROM users WHERE id = ? AND deleted_at IS NULL"));
  RETURN_IF_ERROR(st.Bind(1, db::V(id)));
  ASSIGN_OR_RETURN(bool row, st.Step());
  if (!row) return std::optional<SalesRep>();
  // branch_id is read as a signed integer and cast. A rep with no branch becomes 0, which the sale
  // treats as "no branch".
  return std::optional<SalesRep>(SalesRep{st.Text(0), static_cast<uint64_t>(st.Int(1))});
}

Result<std::optional<models::Customer>> loadCustomer(db::Connection& conn,
                                                     std::optional<uint64_t> id) {
  // No id or id 0 means a walk-in sale with no customer attached.
  if (!id || *id == 0) return std::optional<models::Customer>();
  auto c = db::FindByID<models::Customer>(conn, *id);
  if (c.ok()) return std::optional<models::Customer>(std::move(c).value());
  // A customer that is not found is treated like no customer. Other database errors are returned.
  if (db::IsNotFound(c.error())) return std::optional<models::Customer>();
  return c.error();
}

}  // namespace

// An on-account sale needs three things: a non-zero customer id, a customer record that loaded,
// and a phone number or email address that is not blank after trimming.
Status checkCreditCustomer(std::optional<uint64_t> customerID,
                           const std::optional<models::Customer>& customer) {
  if (!customerID || *customerID == 0) {
    return Error("cannot process 'on account' credit sale without a registered customer attached");
  }
  if (!customer) return Error("customer record not found for credit sale");
  if (Trimmed(customer->Phone).empty() && Trimmed(customer->Email).empty()) {
    return Error(
        "cannot process credit sale: customer must have a valid phone number or email address on "
        "file");
  }
  return Ok();
}

// Exposes the customer lookup so the exchange path can load the customer it hands to
// checkCreditCustomer.
Result<std::optional<models::Customer>> loadCreditCustomer(db::Connection& conn,
                                                           std::optional<uint64_t> id) {
  return loadCustomer(conn, id);
}

// Placeholder variant names are dropped. Example: ("Shirt", "Standard") gives "Shirt", and
// ("Shirt", "Red") gives "Shirt (Red)".
std::string ItemLabel(const std::string& productName, const std::string& variantName) {
  if (variantName.empty() || variantName == "Standard" || variantName == "Default")
    return productName;
  return productName + " (" + variantName + ")";
}

// The cart store is given the same clock as the service.
POSService::POSService(ClockPtr clock) : clock_(clock), carts_(clock) {}

void POSService::SetDB(std::shared_ptr<db::DbCell> cell) { carts_.SetDB(std::move(cell)); }

// Guarded by mu_ so a concurrent FollowUps call never reads a half-assigned value.
void POSService::SetFollowUps(SaleFollowUps followUps) {
  std::lock_guard lock(mu_);
  followUps_ = std::move(followUps);
}

SaleFollowUps POSService::FollowUps() const {
  std::lock_guard lock(mu_);
  // A copy is returned so the caller does not hold the lock while using it.
  return followUps_;
}

Result<std::string> POSService::CompleteSale(const db::DbPtr& database, uint64_t salesRepID,
                                             std::optional<uint64_t> customerID,
                                             const std::vector<SaleItemInput>& items,
                                             double discount, const std::string& paymentMethod) {
  // The cart, the discount and the database handle are all checked before a connection is leased.
  if (items.empty()) return Error("cannot complete a sale with no items");
  RETURN_IF_ERROR(ValidateCartLines(items));
  if (!std::isfinite(discount) || discount < 0) return Error("the discount must be zero or more");
  if (!database) return db::errDatabaseNotOpen;

  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  db::Connection& conn = *lease;
  // Everything below reads and writes in one write transaction, so the prices, the stock
  // checked and the stock taken are one consistent picture.
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  ASSIGN_OR_RETURN(auto cfg, stock::LoadTenantConfig(conn));
  ASSIGN_OR_RETURN(auto rep, loadSalesRep(conn, salesRepID));
  ASSIGN_OR_RETURN(auto customer, loadCustomer(conn, customerID));

  double gross = 0;
  // Gross uses the prices the cart sends, not catalogue prices; the catalogue price only serves as
  // the base for upsell.
  for (const auto& line : items) gross += line.Quantity * line.Price;
  const double subtotal = RoundKobo(gross);
  const double discountAmount = RoundKobo(discount);
  const double rate = cfg ? cfg->VatRate : 0;
  // A discount larger than the subtotal clamps the taxable amount to 0, so VAT and the total
  // become 0 rather than negative. Example: 10000 less 1000 at 7.5% gives VAT 675 and a total of
  // 9675.
  const double taxable = std::max(0.0, subtotal - discountAmount);
  const double vat = rate > 0 ? RoundKobo(rate / 100 * taxable) : 0;
  const double total = RoundKobo(taxable + vat);

  // The payment is parsed against the final total, so any part payment is measured against what
  // the sale actually charges.
  ASSIGN_OR_RETURN(const Payment payment, ParsePayment(paymentMethod, total));
  if (payment.tender == Tender::kLayaway)
    return Error("goods put aside on a deposit are a layaway, not a sale — use the layaway screen");
  if (payment.tender == Tender::kAccount) RETURN_IF_ERROR(checkCreditCustomer(customerID, customer));

  ASSIGN_OR_RETURN(auto variants, loadVariants(conn, items));
  // Upsell counts only variants with a positive catalogue price that sell above it. Example: 2
  // units at 1200 against a catalogue price of 1000 add 400.
  double upsell = 0;
  for (const auto& line : items) {
    auto it = variants.find(line.VariantID);
    if (it != variants.end() && it->second.price > 0 && it->second.price < line.Price) {
      upsell += line.Quantity * (line.Price - it->second.price);
    }
  }

  models::Sale sale;
  sale.ID = models::NewUUID();
  sale.BranchID = cfg ? cfg->BranchID : 0;
  // The terminal's branch wins, and the rep's branch is used only when the config gives 0 or is
  // missing.
  if (sale.BranchID == 0 && rep) sale.BranchID = rep->branchID;
  if (cfg) {
    sale.TerminalID = cfg->TerminalID;
    sale.TerminalName = cfg->TerminalName;
  }
  sale.Channel = "terminal";
  sale.Status = "Completed";
  sale.SalesRepID = salesRepID;
  if (rep) sale.SalesRepName = rep->username;
  sale.CustomerID = customerID;
  if (customer) {
    sale.CustomerName = customer->Name;
    sale.CustomerPhone = customer->Phone;
    sale.CustomerEmail = customer->Email;
  }
  sale.PaymentMethod = payment.Method();
  sale.PaymentBreakdown = payment.Breakdown();
  // Whole kobo, like every other amount of the sale, so the ledger's remainder is exact.
  sale.AmountPaid = RoundKobo(payment.MoneyNow(total));
  sale.Subtotal = subtotal;
  sale.Discount = discountAmount;
  sale.VAT = vat;
  sale.TotalAmount = total;
  sale.TotalUpsell = upsell;
  sale.CreatedAt = clock_->Now();
  RETURN_IF_ERROR(db::Create(conn, sale));

  ASSIGN_OR_RETURN(db::Statement take,
                   conn.Prepare("UPDATE product_variants SET quantity = quantity - ?1"
                                " WHERE id = ?2 AND deleted_at IS NULL AND quantity >= ?1"));
  for (const auto& line : items) {
    auto it = variants.find(line.VariantID);
    SellableVariant* v = it == variants.end() ? nullptr : &it->second;
    // A variant marked unavailable fails the sale. A variant not found at all is still sold, with
    // no product details and no stock taken.
    if (v && !v->available) {
      return Errorf("cannot sell %s: item is currently marked sold out / unavailable",
                    ItemLabel(v->productName, v->name).c_str());
    }
    // Without a positive catalogue price, the line's own price is used as its base, so its upsell
    // is 0.
    const double basePrice = v && v->price > 0 ? v->price : line.Price;
    models::SaleItem item;
    item.SaleID = sale.ID;
    item.VariantID = line.VariantID;
    if (v) {
      item.ProductName = v->productName;
      item.VariantName = v->name;
      item.SKU = v->sku;
      item.UnitCost = v->costPrice;
    }
    item.Quantity = line.Quantity;
    item.BasePrice = basePrice;
    item.Price = line.Price;
    item.UpsellAmount = line.Price > basePrice ? (line.Price - basePrice) * line.Quantity : 0;
    RETURN_IF_ERROR(db::Create(conn, item));

    if (v && v->tracksStock) {
      take.Reset();
      RETURN_IF_ERROR(take.BindAll({db::V(line.Quantity), db::V(v->id)}));
      RETURN_IF_ERROR(take.Exec());
      // No row changed means too little stock or a deleted variant. The available figure comes
      // from the in-memory quantity, which is lowered below, so a second line for the same variant
      // reports what the first line left.
      if (conn.Changes() == 0) {
        return Errorf("insufficient stock for %s (requested %d, available %d)",
                      ItemLabel(v->productName, v->name).c_str(), line.Quantity, v->quantity);
      }
      v->quantity -= line.Quantity;
    }
  }
  // The sale is logged only after the commit succeeds, so a failed sale leaves no log entry.
  RETURN_IF_ERROR(tx->Commit());
  logger::Info("sale completed", {logger::Str("sale_id", sale.ID),
                                  logger::Num("total", sale.TotalAmount),
                                  logger::Str("payment", sale.PaymentMethod),
                                  logger::Uint("lines", items.size()),
                                  logger::Str("cashier", sale.SalesRepName)});
  return sale.ID;
}

Status POSService::MarkSaleDirty(const db::DbPtr& database, const std::string& saleID) {
  if (!database) return db::errDatabaseNotOpen;
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  // Leases a connection and delegates, so callers already inside a transaction can use the
  // overload that takes a connection.
  return MarkSaleDirty(*lease, saleID);
}

Status POSService::MarkSaleDirty(db::Connection& conn, const std::string& saleID) {
  ASSIGN_OR_RETURN(
      int64_t changed,
      conn.Run("UPDATE sales SET synced_at = NULL, sync_version = sync_version + 1 WHERE id = ?",
               {db::V(saleID)}));
  (void)changed;
  return Ok();
}

}  // namespace zentrel::services
