// InventoryService: the branch's catalogue (products, variants, categories) and the stock
// operations the inventory screen calls (stock set by hand, counts, deliveries).
//
// Every stock change here goes through the stock journal (stock_journal.h): it is written
// as a StockMovement and applied by the journal's rules, in the same transaction.
//
// Times: movements and catalogue edits are stamped with the server-adjusted clock (the
// local clock plus the configuration's cloud clock offset), so that terminals with skewed
// clocks order their events on the cloud's time line. The local clock is injectable.
//
// The service keeps the application's database cell, not a database, and takes the current
// database at the start of each operation, so it follows a reopen or a reset.
//
// Thread-safety: no state of its own besides the cell and the clock; operations may run
// concurrently and are serialised by the database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "core/timeutil.h"
#include "db/database.h"
#include "models/catalogue.h"

namespace zentrel::services {

// One line of goods received.
struct ReceiveDeliveryItemInput {
  uint64_t VariantID = 0;
  int Quantity = 0;
};

// Goods received. JSON: "reference", "supplier" and "notes" (both left out when empty),
// "items" (each "variant_id", "quantity"). The supplier and notes are accepted, not stored.
struct ReceiveDeliveryInput {
  std::string Reference;
  std::string Supplier;
  std::string Notes;
  std::vector<ReceiveDeliveryItemInput> Items;
};

// JSON: "success", "reference", "total_items", "total_units", "audit_log_ids".
struct DeliveryReceiptResult {
  bool Success = false;
  std::string Reference;
  int TotalItems = 0;
  int TotalUnits = 0;
  std::vector<uint64_t> AuditLogIDs;
};

void to_json(nlohmann::json& j, const ReceiveDeliveryItemInput& v);
void from_json(const nlohmann::json& j, ReceiveDeliveryItemInput& v);
void to_json(nlohmann::json& j, const ReceiveDeliveryInput& v);
void from_json(const nlohmann::json& j, ReceiveDeliveryInput& v);
void to_json(nlohmann::json& j, const DeliveryReceiptResult& v);

// The slug of a product name: the trimmed name in lower case with every run of characters
// other than a-z and 0-9 replaced by one "-", and "-" stripped from both ends; "product"
// when nothing is left. ("Café Latte!!" gives "caf-latte": the accented letter is a
// separator.)
std::string SlugBase(const std::string& name);

class InventoryService {
 public:
  explicit InventoryService(std::shared_ptr<db::DbCell> cell, ClockPtr clock = SystemClock());

  // Products that are not deleted, by name, each with its variants that are not deleted.
  Result<std::vector<models::Product>> GetProducts();
  // The variant (not deleted) with this SKU, or db::errNotFound. A blank SKU finds nothing.
  Result<models::ProductVariant> FindVariantBySKU(const std::string& sku);

  // A product with one "Standard" variant, both written in one transaction. Stock tracking
  // follows the business type; an untracked variant starts at 0 whatever `quantity` says.
  Result<models::Product> AddProduct(const std::string& name, const std::string& sku,
                                     const std::string& category, double price, int quantity);
  // A product and its variants as given, in one transaction; no variants is accepted.
  Status CreateProductFull(const std::string& name, const std::string& category, double basePrice,
                           const std::string& description, const std::vector<std::string>& images,
                           const std::vector<models::VariantInput>& variants);
  // "product not found" when missing; stamps the catalogue edit time of its variants.
  Status UpdateProduct(uint64_t productID, const std::string& name, const std::string& category,
                       double basePrice, const std::string& description,
                       const std::vector<std::string>& images);
  // Soft-deletes the product and its variants; a missing product is not an error.
  Status DeleteProduct(uint64_t productID);

  // The product's existence is not checked.
  Result<models::ProductVariant> AddVariant(uint64_t productID, const std::string& name,
                                            const std::string& sku, double price, int quantity);
  // "variant not found" when no variant (not deleted) has this ID.
  Status UpdateVariant(uint64_t variantID, const std::string& name, const std::string& sku,
                       double price, double costPrice);
  // Soft-deletes the variant. A variant that does not exist (or is already deleted) is
  // done already; a storage failure is returned.
  Status DeleteVariant(uint64_t variantID);
  Status ToggleVariantAvailability(uint64_t variantID, bool available);
  // Sets availability of every variant of the product; "product not found" when none.
  Status ToggleProductAvailability(uint64_t productID, bool available);

  // Stock set by hand: a "count" movement with the new quantity.
  Status UpdateStock(uint64_t variantID, int newQuantity);
  // A stock count with its audit row; a discrepancy needs a reason.
  Status CommitAudit(uint64_t variantID, int countedQuantity, const std::string& reason);
  // Goods received: an audit row and a "delivery" movement per line, in one transaction.
  Result<DeliveryReceiptResult> ReceiveDelivery(const ReceiveDeliveryInput& input);
  // Every audit, newest first, with its variant and product even when those were deleted.
  Result<std::vector<models::InventoryAudit>> GetAuditLogs();

  // All categories, after creating one for each category name products use that has none.
  Result<std::vector<models::Category>> GetCategories();
  Result<models::Category> CreateCategory(const std::string& name,
                                          const std::vector<std::string>& defaultVariations);
  Result<models::Category> UpdateCategory(uint64_t categoryID, const std::string& name,
                                          const std::vector<std::string>& defaultVariations);
  // Refused while products (not deleted) use the category's name.
  Status DeleteCategory(uint64_t categoryID);

  // The first free slug for `name` ("caf-latte", "caf-latte-2", ...), ignoring the product
  // `exclude` and deleted products.
  static Result<std::string> EnsureUniqueSlug(db::Connection& conn, const std::string& name,
                                              std::optional<uint64_t> exclude = std::nullopt);

 private:
  Result<db::DbPtr> database() const;

  std::shared_ptr<db::DbCell> cell_;
  ClockPtr clock_;
};

}  // namespace zentrel::services
