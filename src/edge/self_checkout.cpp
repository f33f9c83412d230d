/*
 * Backs the phone self-checkout: it parses a basket, prices it again from the catalogue, finds or
 * creates customers, and lists categories, products, the VAT rate and the shop front for the page.
 * Each query leases a connection from the database for its own work. Lookups that only read treat
 * a null database or a failed query as nothing found or defaults, while pricing and the product
 * listing pass database errors back to the caller.
 */
#include "edge/self_checkout.h"

#include <nlohmann/json.hpp>

#include "db/mapper.h"
#include "db/sqlite.h"
#include "models/sales.h"

namespace zentrel::edge {

namespace {

// Messages returned by pricedFromCatalogue when a basket is rejected.
const Error errNoCatalogue("no catalogue to price against");
const Error errNoQuantity("that basket has a line with no quantity");
const Error errNotOnSale("one of those items is no longer on sale here");

// Strips blanks from both ends, so "  Ann \n" becomes "Ann", and a string of only blanks becomes
// "".
std::string trim(const std::string& s) {
  const char* blanks = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

}  // namespace

// Missing fields fall back to zero or empty. Any JSON error, such as a malformed body or a field
// of the wrong type, is caught and becomes "invalid payload". A missing or null "items" gives an
// empty basket.
Result<CheckoutRequest> ParseCheckoutRequest(const std::string& body) {
  try {
    nlohmann::json j = nlohmann::json::parse(body);
    if (!j.is_object()) return Error("invalid payload");
    CheckoutRequest req;
    if (auto it = j.find("items"); it != j.end() && !it->is_null()) {
      for (const auto& line : *it) {
        CheckoutLine l;
        l.ProductID = line.value("product_id", uint64_t{0});
        l.VariantID = line.value("variant_id", uint64_t{0});
        l.Quantity = line.value("quantity", 0);
        l.Price = line.value("price", 0.0);
        req.Items.push_back(l);
      }
    }
    // An absent or null customer_id leaves CustomerID at its default.
    if (auto it = j.find("customer_id"); it != j.end() && !it->is_null())
      req.CustomerID = it->get<uint64_t>();
    req.CustomerName = j.value("customer_name", std::string());
    req.PaymentMethod = j.value("payment_method", std::string());
    return req;
  } catch (const nlohmann::json::exception&) {
    return Error("invalid payload");
  }
}

// Reads the first tenant config's rate and falls back to 0 on any failure. A rate stored as a
// whole number, such as 20, comes back as int64 and is still used. A negative rate is clamped to
// 0.
double tenantVatRate(const db::DbPtr& database) {
  if (!database) return 0;
  auto lease = database->Acquire();
  if (!lease.ok()) return 0;
  auto rate = (*lease)->Scalar("SELECT vat_rate FROM tenant_configs ORDER BY id LIMIT 1");
  if (!rate.ok()) return 0;
  double v = 0;
  if (auto* d = std::get_if<double>(&*rate)) v = *d;
  if (auto* i = std::get_if<int64_t>(&*rate)) v = static_cast<double>(*i);
  return v < 0 ? 0 : v;
}

// Each product and price comes from the variant row, never from the client, so the basket's Price
// and ProductID are ignored. The first bad line rejects the whole basket: a quantity of zero or
// less, or a variant that is missing or deleted. One lease serves every line.
Result<std::vector<services::SaleItemInput>> pricedFromCatalogue(
    const db::DbPtr& database, const std::vector<CheckoutLine>& lines) {
  if (!database) return errNoCatalogue;
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  std::vector<services::SaleItemInput> priced;
  for (const auto& line : lines) {
    if (line.Quantity <= 0) return errNoQuantity;
    ASSIGN_OR_RETURN(db::Statement st,
                     lease->Prepare("SELECT product_id, price FROM product_variants"
                                    " WHERE id = ? AND deleted_at IS NULL"));
    RETURN_IF_ERROR(st.Bind(1, static_cast<int64_t>(line.VariantID)));
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) return errNotOnSale;
    services::SaleItemInput in;
    in.ProductID = static_cast<uint64_t>(st.Int(0));
    in.VariantID = line.VariantID;
    in.Quantity = line.Quantity;
    in.Price = st.Real(1);
    priced.push_back(in);
  }
  return priced;
}

// A null database counts as "no such customer", not as an error. errNotFound means no row was
// found, and any other error is passed on.
Result<bool> CustomerExists(const db::DbPtr& database, uint64_t customerID) {
  if (!database) return false;
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  auto found = lease->Scalar("SELECT 1 FROM customers WHERE id = ?",
                             {static_cast<int64_t>(customerID)});
  if (found.ok()) return true;
  if (found.error().Is(db::errNotFound)) return false;
  return found.error();
}

// A name that is blank after trimming leaves only the fixed label.
std::string SelfCheckoutLabel(const std::string& customerName) {
  std::string label = "\xf0\x9f\x93\xb1 Self-Checkout";
  std::string name = trim(customerName);
  if (!name.empty()) label += " \xe2\x80\x94 " + name;
  return label;
}

// A null category is mapped to '', so uncategorised products show up as one empty-string entry. No
// ORDER BY is given, so the order is whatever the database returns.
Result<nlohmann::json> ListCategories(const db::DbPtr& database) {
  nlohmann::json categories = nlohmann::json::array();
  if (database) {
    ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
    ASSIGN_OR_RETURN(db::Statement st,
                     lease->Prepare("SELECT DISTINCT COALESCE(category, '') FROM products"
                                    " WHERE deleted_at IS NULL"));
    for (;;) {
      ASSIGN_OR_RETURN(bool row, st.Step());
      if (!row) break;
      categories.push_back(st.Text(0));
    }
  }
  return nlohmann::json{{"categories", std::move(categories)}};
}

// With a null database the result has no "vat_rate" key.
Result<nlohmann::json> ListProducts(const db::DbPtr& database) {
  nlohmann::json products = nlohmann::json::array();
  if (!database) return nlohmann::json{{"products", std::move(products)}};
  {
    ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
    ASSIGN_OR_RETURN(
        db::Statement st,
        lease->Prepare("SELECT v.id, p.name, v.name, v.product_id, COALESCE(p.category, ''),"
                       " v.price, COALESCE(v.sku, '') FROM product_variants v"
                       " JOIN products p ON p.id = v.product_id"
                       " WHERE v.deleted_at IS NULL AND p.deleted_at IS NULL"));
    for (;;) {
      ASSIGN_OR_RETURN(bool row, st.Step());
      if (!row) break;
      std::string name = st.Text(1);
      std::string variant = st.Text(2);
      // Example: "Shirt" with variant "Large" gives "Shirt - Large", while an empty or "Default"
      // variant keeps "Shirt".
      if (!variant.empty() && variant != "Default") name += " - " + variant;
      products.push_back({{"id", st.Int(0)},
                          {"name", std::move(name)},
                          {"product_id", st.Int(3)},
                          {"category", st.Text(4)},
                          {"price", st.Real(5)},
                          {"sku", st.Text(6)}});
    }
  }
  return nlohmann::json{{"products", std::move(products)}, {"vat_rate", tenantVatRate(database)}};
}

// Reuses the lowest-id customer with this phone. Otherwise it creates one, named "Guest (<phone>)"
// when no name is given. The returned id is whatever db::Create leaves in c.ID.
Result<uint64_t> LookupOrCreateCustomer(const db::DbPtr& database, const std::string& name,
                                        const std::string& phone) {
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  auto found = lease->Scalar("SELECT id FROM customers WHERE phone = ? ORDER BY id LIMIT 1",
                             {phone});
  if (found.ok()) {
    if (auto* id = std::get_if<int64_t>(&*found)) return static_cast<uint64_t>(*id);
  } else if (!found.error().Is(db::errNotFound)) {
    return found.error();
  }
  models::Customer c;
  c.Name = name.empty() ? "Guest (" + phone + ")" : name;
  c.Phone = phone;
  RETURN_IF_ERROR(db::Create(*lease, c));
  return c.ID;
}

// Best effort: any failure returns the ShopFront defaults. An empty company name keeps the default
// CompanyName, and a branch id of 0 means there is no branch.
ShopFront ReadShopFront(const db::DbPtr& database) {
  ShopFront front;
  if (!database) return front;
  auto lease = database->Acquire();
  if (!lease.ok()) return front;
  auto st = (*lease)->Prepare(
      "SELECT COALESCE(company_name, ''), COALESCE(company_logo, ''), COALESCE(branch_id, 0)"
      " FROM tenant_configs ORDER BY id LIMIT 1");
  if (!st.ok()) return front;
  auto row = st->Step();
  if (!row.ok() || !*row) return front;
  if (!st->Text(0).empty()) front.CompanyName = st->Text(0);
  front.CompanyLogo = st->Text(1);
  int64_t branch = st->Int(2);
  if (branch != 0) {
    auto branchName =
        (*lease)->Scalar("SELECT COALESCE(name, '') FROM branches WHERE id = ?", {branch});
    if (branchName.ok()) {
      // The branch name is applied only when the lookup returned a non-empty string.
      if (auto* n = std::get_if<std::string>(&*branchName); n && !n->empty()) front.BranchName = *n;
    }
  }
  return front;
}

}  // namespace zentrel::edge
