// What the phone self-checkout page reads and sends, over the local store: the branch
// catalogue, customer look-up by phone, and a basket priced from the catalogue.
//
// A basket's prices always come from the catalogue: what a phone sends as a price or a
// product is ignored, so a shopper can never set what the counter charges.
//
// Thread-safety: plain functions over a database handle, which may be shared between threads.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/database.h"
#include "services/cart_line.h"

namespace zentrel::edge {

// One line of a phone's basket as it arrives (JSON "product_id", "variant_id", "quantity",
// "price"); only the variant and the quantity are used.
struct CheckoutLine {
  uint64_t ProductID = 0;
  uint64_t VariantID = 0;
  int Quantity = 0;
  double Price = 0;
};

// A basket (JSON "items", "customer_id" (nullable), "customer_name", "payment_method").
struct CheckoutRequest {
  std::vector<CheckoutLine> Items;
  std::optional<uint64_t> CustomerID;
  std::string CustomerName;
  std::string PaymentMethod;
};

// Decodes a basket; keys it does not know are ignored. Fails for text that is not JSON or
// values of the wrong kind.
Result<CheckoutRequest> ParseCheckoutRequest(const std::string& body);

// The tenant's VAT rate in percent; 0 without a database, a configuration row, or for a
// negative rate.
double tenantVatRate(const db::DbPtr& database);

// The lines as sale inputs at the catalogue's current prices, in order. Errors: "no catalogue
// to price against" (no database), "that basket has a line with no quantity", "one of those
// items is no longer on sale here".
Result<std::vector<services::SaleItemInput>> pricedFromCatalogue(
    const db::DbPtr& database, const std::vector<CheckoutLine>& lines);

// Whether a customer with this ID exists.
Result<bool> CustomerExists(const db::DbPtr& database, uint64_t customerID);

// The held cart's label: "📱 Self-Checkout", with " — " and the trimmed name when it is
// not blank.
std::string SelfCheckoutLabel(const std::string& customerName);

// {"categories": [...]}: the distinct categories of products not deleted.
Result<nlohmann::json> ListCategories(const db::DbPtr& database);
// {"products": [{"id", "name", "product_id", "category", "price", "sku"}...], "vat_rate"}:
// one entry per variant not deleted whose product is not deleted, in the store's order.
Result<nlohmann::json> ListProducts(const db::DbPtr& database);

// The ID of the first customer whose phone is exactly `phone`, or of a new one named `name`
// (or "Guest (<phone>)").
Result<uint64_t> LookupOrCreateCustomer(const db::DbPtr& database, const std::string& name,
                                        const std::string& phone);

// What the self-checkout page shows of the shop: the company's name ("Zentrel" when
// empty), its logo link, and the branch name ("Main Branch" when unknown).
struct ShopFront {
  std::string CompanyName = "Zentrel";
  std::string CompanyLogo;
  std::string BranchName = "Main Branch";
};
ShopFront ReadShopFront(const db::DbPtr& database);

}  // namespace zentrel::edge
