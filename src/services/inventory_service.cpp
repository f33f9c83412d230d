/*
 * Implements the inventory service: JSON conversion of the delivery types, product slugs,
 * catalogue reads and edits, and the stock operations that go through the stock journal. Each
 * operation first takes the current database from the cell through database() and leases one
 * connection from it. Operations whose writes must land together start with beginWork, which opens
 * the transaction and reads the configuration row on that same connection; the row gives
 * stock-tracking defaults, branch and terminal IDs and the server clock offset. Nothing is written
 * until Commit, so any early error return leaves the database as it was.
 */
#include "services/inventory_service.h"

#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "core/text.h"
#include "db/mapper.h"
#include "db/strict_json.h"
#include "services/stock_journal.h"

namespace zentrel::services {

namespace {

// Shared by AddProduct, AddVariant and UpdateStock; CommitAudit words its own message.
const Error errNegativeQuantity("the quantity cannot be negative");

using models::Category;
using models::InventoryAudit;
using models::Product;
using models::ProductVariant;

// A not-found error becomes the operation's own message; any other error is returned as it
// came.
Error notFoundAs(const Error& e, const char* message) {
  return db::IsNotFound(e) ? Error(message) : e;
}

// Pads to two digits: 6 gives "06", 14 stays "14".
std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// "DEL-" and the local date and time run together: DEL-20261214-060102.
std::string deliveryReference(Time localNow) {
  // The plain local clock is split here, not the server-adjusted one, so the reference shows the
  // terminal's own wall time.
  const Time::Civil c = localNow.InLocal().Fields();
  return "DEL-" + std::to_string(c.year) + two(c.month) + two(c.day) + "-" + two(c.hour) +
         two(c.minute) + two(c.second);
}

// One unit of write work. tx is declared after lease, so it is destroyed first, while the
// connection is still held. cfg is empty when there is no configuration row, and every user checks
// it before reading from it.
struct Work {
  db::Database::Lease lease;
  std::unique_ptr<db::Transaction> tx;
  std::optional<models::TenantConfig> cfg;
};

// A connection inside BEGIN IMMEDIATE with the configuration row read in it.
Result<Work> beginWork(const db::DbPtr& database) {
  // Order matters: the configuration is read after BEGIN, so it is read inside the same
  // transaction as the writes that use it.
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(*lease));
  ASSIGN_OR_RETURN(auto cfg, stock::LoadTenantConfig(*lease));
  return Work{std::move(lease), std::move(tx), std::move(cfg)};
}

// New variants are always available; an untracked one starts at 0 whatever quantity was passed in.
ProductVariant newVariant(uint64_t productID, const std::string& name, const std::string& sku,
                          double price, int quantity, bool tracks) {
  ProductVariant v;
  v.ProductID = productID;
  v.Name = name;
  v.SKU = sku;
  v.Price = price;
  v.IsAvailable = true;
  v.TrackInventory = tracks;
  v.Quantity = tracks ? quantity : 0;
  return v;
}

}  // namespace

void to_json(nlohmann::json& j, const ReceiveDeliveryItemInput& v) {
  j = nlohmann::json{{"variant_id", v.VariantID}, {"quantity", v.Quantity}};
}

// Resetting first makes a missing or null key read as 0 rather than keep an old value.
void from_json(const nlohmann::json& j, ReceiveDeliveryItemInput& v) {
  v = ReceiveDeliveryItemInput{};
  // Strict: a fraction, or a number too big for the stock column, is refused, never wrapped.
  if (auto it = j.find("variant_id"); it != j.end() && !it->is_null())
    v.VariantID = db::strict::WholeNumber<uint64_t>(*it);
  if (auto it = j.find("quantity"); it != j.end() && !it->is_null())
    v.Quantity = db::strict::WholeNumber<int>(*it);
}

// The reference is always written, even when empty; the supplier and notes only when set.
void to_json(nlohmann::json& j, const ReceiveDeliveryInput& v) {
  j = nlohmann::json{{"reference", v.Reference}};
  if (!v.Supplier.empty()) j["supplier"] = v.Supplier;
  if (!v.Notes.empty()) j["notes"] = v.Notes;
  j["items"] = v.Items;
}

// A null document gives an empty input; each key may be missing or null on its own.
void from_json(const nlohmann::json& j, ReceiveDeliveryInput& v) {
  v = ReceiveDeliveryInput{};
  if (j.is_null()) return;
  if (auto it = j.find("reference"); it != j.end() && !it->is_null()) it->get_to(v.Reference);
  if (auto it = j.find("supplier"); it != j.end() && !it->is_null()) it->get_to(v.Supplier);
  if (auto it = j.find("notes"); it != j.end() && !it->is_null()) it->get_to(v.Notes);
  if (auto it = j.find("items"); it != j.end() && !it->is_null()) it->get_to(v.Items);
}

void to_json(nlohmann::json& j, const DeliveryReceiptResult& v) {
  j = nlohmann::json{{"success", v.Success},
                     {"reference", v.Reference},
                     {"total_items", v.TotalItems},
                     {"total_units", v.TotalUnits},
                     {"audit_log_ids", v.AuditLogIDs}};
}

// Runs of skipped characters become one pending dash, which is only emitted before the next kept
// character and only once output has started, so the slug never begins or ends with "-". Each byte
// of a multi-byte UTF-8 character counts as a skipped character. Example: "  Hello, World! " is
// trimmed, then gives "hello-world".
std::string SlugBase(const std::string& name) {
  std::string out;
  bool pendingDash = false;
  for (char ch : Trimmed(name)) {
    const auto c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(ch)));
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!keep) {
      pendingDash = true;
      continue;
    }
    if (pendingDash && !out.empty()) out += '-';
    pendingDash = false;
    out += static_cast<char>(c);
  }
  // A name with no letters or digits, such as "!!!" or "", falls back to "product".
  return out.empty() ? "product" : out;
}

InventoryService::InventoryService(std::shared_ptr<db::DbCell> cell, ClockPtr clock)
    : cell_(std::move(cell)), clock_(std::move(clock)) {}

// The cell is read on every call, so a reopened database is picked up. A missing cell and a closed
// database both give errDatabaseNotOpen.
Result<db::DbPtr> InventoryService::database() const {
  db::DbPtr current = cell_ ? cell_->Current() : nullptr;
  if (!current) return db::errDatabaseNotOpen;
  return current;
}

// The statement is prepared once and reused for each candidate. Without exclude it binds 0 in
// place of a product ID. Trace: with "caf-latte" and "caf-latte-2" both taken, the loop returns
// "caf-latte-3". The loop ends only at the first free slug or at a database error.
Result<std::string> InventoryService::EnsureUniqueSlug(db::Connection& conn,
                                                       const std::string& name,
                                                       std::optional<uint64_t> exclude) {
  const std::string base = SlugBase(name);
  ASSIGN_OR_RETURN(
      db::Statement taken,
      conn.Prepare(
          "SELECT 1 FROM products WHERE slug = ? AND deleted_at IS NULL AND id <> ? LIMIT 1"));
  std::string candidate = base;
  for (int n = 2;; ++n) {
    // Reset before rebinding, or the second Step would continue the first candidate's query.
    taken.Reset();
    RETURN_IF_ERROR(taken.BindAll({db::V(candidate), db::V(exclude.value_or(0))}));
    ASSIGN_OR_RETURN(bool used, taken.Step());
    if (!used) return candidate;
    candidate = base + "-" + std::to_string(n);
  }
}

Result<std::vector<Product>> InventoryService::GetProducts() {
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  // Two reads instead of one per product: a catalogue of 100,000 variants lists in one pass.
  ASSIGN_OR_RETURN(auto products, db::Query<Product>(*lease).Order("name ASC, id ASC").All());
  ASSIGN_OR_RETURN(auto variants,
                   db::Query<ProductVariant>(*lease)
                       .Where("product_id IN (SELECT id FROM products WHERE deleted_at IS NULL)")
                       .Order("product_id, id")
                       .All());
  // Maps each product ID to its index, so every variant is attached in one pass. A variant whose
  // product is not in the list is dropped. Variants arrive ordered by product and then ID, so each
  // product's variants keep ID order.
  std::unordered_map<uint64_t, size_t> at;
  at.reserve(products.size());
  for (size_t i = 0; i < products.size(); ++i) at.emplace(products[i].ID, i);
  for (auto& v : variants) {
    if (auto it = at.find(v.ProductID); it != at.end())
      products[it->second].Variants.push_back(std::move(v));
  }
  return products;
}

Result<ProductVariant> InventoryService::FindVariantBySKU(const std::string& sku) {
  // A blank or all-space SKU returns before the database is touched; otherwise the SKU is matched
  // exactly as given, without trimming.
  if (Trimmed(sku).empty()) return db::errNotFound;
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  // Ordering by ID makes First deterministic when several variants share a SKU: the lowest ID
  // wins.
  return db::Query<ProductVariant>(*lease).Where("sku = ?", {db::V(sku)}).Order("id").First();
}

Result<Product> InventoryService::AddProduct(const std::string& name, const std::string& sku,
                                             const std::string& category, double price,
                                             int quantity) {
  // Checked before any connection is taken.
  if (quantity < 0) return errNegativeQuantity;
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(Work w, beginWork(database));
  Product product;
  product.Name = name;
  product.Category = category;
  product.BasePrice = price;
  RETURN_IF_ERROR(db::Create(*w.lease, product));
  // product.ID is read only after Create has written the product, so the variant points at the new
  // row.
  ProductVariant variant =
      newVariant(product.ID, "Standard", sku, price, quantity, stock::TracksStockByDefault(w.cfg));
  RETURN_IF_ERROR(db::Create(*w.lease, variant));
  RETURN_IF_ERROR(w.tx->Commit());
  // Attached only after the commit succeeds, so the returned product matches what is stored.
  product.Variants = {std::move(variant)};
  return product;
}

Status InventoryService::CreateProductFull(const std::string& name, const std::string& category,
                                           double basePrice, const std::string& description,
                                           const std::vector<std::string>& images,
                                           const std::vector<models::VariantInput>& variants) {
  // Every quantity is checked before the transaction opens, so one bad variant writes nothing. The
  // error names that variant.
  for (const auto& in : variants) {
    if (in.Quantity < 0) return Errorf("variant %s: quantity cannot be negative", in.Name.c_str());
  }
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(Work w, beginWork(database));
  // The slug is chosen inside the transaction so two products of one name cannot take the
  // same one.
  ASSIGN_OR_RETURN(std::string slug, EnsureUniqueSlug(*w.lease, name));
  Product product;
  product.Name = name;
  product.Slug = slug;
  product.Description = description;
  product.Category = category;
  product.BasePrice = basePrice;
  product.Images = images;
  RETURN_IF_ERROR(db::Create(*w.lease, product));
  // Each variant is stored as given; unlike AddProduct, tracking and availability come from the
  // input, not from the configuration.
  for (const auto& in : variants) {
    ProductVariant v;
    v.ProductID = product.ID;
    v.Name = in.Name;
    v.SKU = in.SKU;
    v.Price = in.Price;
    v.CostPrice = in.CostPrice;
    v.Quantity = in.Quantity;
    v.TrackInventory = in.TrackInventory;
    v.IsAvailable = in.IsAvailable;
    RETURN_IF_ERROR(db::Create(*w.lease, v));
  }
  return w.tx->Commit();
}

Status InventoryService::UpdateProduct(uint64_t productID, const std::string& name,
                                       const std::string& category, double basePrice,
                                       const std::string& description,
                                       const std::vector<std::string>& images) {
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(Work w, beginWork(database));
  // Excluding the product itself means a product saved under its current name keeps its current
  // slug instead of getting "-2".
  ASSIGN_OR_RETURN(std::string slug, EnsureUniqueSlug(*w.lease, name, productID));
  auto loaded = db::FindByID<Product>(*w.lease, productID);
  // A missing product gives "product not found"; any other read failure is returned unchanged.
  if (!loaded.ok()) return notFoundAs(loaded.error(), "product not found");
  Product product = std::move(loaded).value();
  product.Name = name;
  product.Category = category;
  product.BasePrice = basePrice;
  product.Slug = slug;
  product.Description = description;
  product.Images = images;
  RETURN_IF_ERROR(db::Save(*w.lease, product));
  // One server-adjusted time, in UTC, stamps the edit on every live variant of the product.
  const Time edited = stock::ServerNow(w.cfg, clock_->Now()).InUTC();
  // The row count is not checked, so a product without variants still saves.
  ASSIGN_OR_RETURN(int64_t changed,
                   w.lease->Run("UPDATE product_variants SET catalogue_edited_at = ?"
                                " WHERE product_id = ? AND deleted_at IS NULL",
                                {db::V(edited), db::V(productID)}));
  (void)changed;
  return w.tx->Commit();
}

Status InventoryService::DeleteProduct(uint64_t productID) {
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(*lease));
  // Variants and the product share one deletion time, taken from the local clock.
  const Time now = clock_->Now();
  ASSIGN_OR_RETURN(
      int64_t variants,
      lease->Run(
          "UPDATE product_variants SET deleted_at = ? WHERE product_id = ? AND deleted_at IS NULL",
          {db::V(now), db::V(productID)}));
  ASSIGN_OR_RETURN(
      int64_t products,
      lease->Run("UPDATE products SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL",
                 {db::V(now), db::V(productID)}));
  (void)variants;
  (void)products;
  return tx->Commit();
}

Result<ProductVariant> InventoryService::AddVariant(uint64_t productID, const std::string& name,
                                                    const std::string& sku, double price,
                                                    int quantity) {
  if (quantity < 0) return errNegativeQuantity;
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  // A single insert, so no transaction; the configuration only decides whether the new variant
  // tracks stock.
  ASSIGN_OR_RETURN(auto cfg, stock::LoadTenantConfig(*lease));
  ProductVariant v =
      newVariant(productID, name, sku, price, quantity, stock::TracksStockByDefault(cfg));
  RETURN_IF_ERROR(db::Create(*lease, v));
  return v;
}

Status InventoryService::UpdateVariant(uint64_t variantID, const std::string& name,
                                       const std::string& sku, double price, double costPrice) {
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  ASSIGN_OR_RETURN(auto cfg, stock::LoadTenantConfig(*lease));
  const Time edited = stock::ServerNow(cfg, clock_->Now()).InUTC();
  ASSIGN_OR_RETURN(
      int64_t changed,
      lease->Run("UPDATE product_variants SET name = ?, sku = ?, price = ?, cost_price = ?,"
                 " catalogue_edited_at = ? WHERE id = ? AND deleted_at IS NULL",
                 {db::V(name), db::V(sku), db::V(price), db::V(costPrice), db::V(edited),
                  db::V(variantID)}));
  // Zero rows covers both an unknown ID and an already-deleted variant.
  if (changed == 0) return Error("variant not found");
  return Ok();
}

Status InventoryService::DeleteVariant(uint64_t variantID) {
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  // No row changed means the variant is gone already, which is what was asked for; only a
  // failure of the update itself is reported.
  ASSIGN_OR_RETURN(
      int64_t changed,
      lease->Run("UPDATE product_variants SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL",
                 {db::V(clock_->Now()), db::V(variantID)}));
  (void)changed;
  return Ok();
}

Status InventoryService::ToggleVariantAvailability(uint64_t variantID, bool available) {
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  ASSIGN_OR_RETURN(
      int64_t changed,
      lease->Run("UPDATE product_variants SET is_available = ? WHERE id = ? AND deleted_at IS NULL",
                 {db::V(available), db::V(variantID)}));
  // Zero rows covers both an unknown ID and a deleted variant.
  if (changed == 0) return Error("variant not found");
  return Ok();
}

Status InventoryService::ToggleProductAvailability(uint64_t productID, bool available) {
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  // Every live variant of the product is set at once.
  ASSIGN_OR_RETURN(int64_t changed, lease->Run("UPDATE product_variants SET is_available = ? WHERE "
                                               "product_id = ? AND deleted_at IS NULL",
                                               {db::V(available), db::V(productID)}));
  // A product that exists but has no live variants also reports "product not found".
  if (changed == 0) return Error("product not found");
  return Ok();
}

Status InventoryService::UpdateStock(uint64_t variantID, int newQuantity) {
  if (newQuantity < 0) return errNegativeQuantity;
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(Work w, beginWork(database));
  // Read inside the transaction, so the journal works from the stock as it stands at this moment.
  auto variant = db::Query<ProductVariant>(*w.lease).Where("id = ?", {db::V(variantID)}).First();
  if (!variant.ok()) return notFoundAs(variant.error(), "variant not found");
  // The stock change is a count movement carrying the new quantity, stamped with the
  // server-adjusted time; the journal applies it.
  ASSIGN_OR_RETURN(
      auto movement,
      stock::RecordMovement(*w.lease, stock::kCount, newQuantity, "Stock level set by hand",
                            stock::ServerNow(w.cfg, clock_->Now()), w.cfg, *variant));
  (void)movement;
  return w.tx->Commit();
}

Status InventoryService::CommitAudit(uint64_t variantID, int countedQuantity,
                                     const std::string& reason) {
  // Checked before the database is touched.
  if (countedQuantity < 0) return Error("the counted quantity cannot be negative");
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(Work w, beginWork(database));
  auto variant = db::Query<ProductVariant>(*w.lease).Where("id = ?", {db::V(variantID)}).First();
  if (!variant.ok()) return notFoundAs(variant.error(), "variant not found");
  // A count that matches the stock may have an empty reason; only a difference needs one.
  if (countedQuantity != variant->Quantity && reason.empty()) {
    return Error("reason is mandatory for inventory discrepancies");
  }
  // Trace: stock 12, counted 9 gives expected 12, actual 9 and variance -3. The audit row keeps
  // the local clock, while the movement below uses the server-adjusted one.
  InventoryAudit audit;
  audit.VariantID = variantID;
  // Without a configuration row the audit records branch 0 and an empty terminal ID.
  audit.BranchID = w.cfg ? w.cfg->BranchID : 0;
  audit.TerminalID = w.cfg ? w.cfg->TerminalID : "";
  audit.ExpectedCount = variant->Quantity;
  audit.ActualCount = countedQuantity;
  audit.Variance = countedQuantity - variant->Quantity;
  audit.Reason = reason;
  audit.CreatedAt = clock_->Now();
  RETURN_IF_ERROR(db::Create(*w.lease, audit));
  ASSIGN_OR_RETURN(auto movement,
                   stock::RecordMovement(*w.lease, stock::kCount, countedQuantity, reason,
                                         stock::ServerNow(w.cfg, clock_->Now()), w.cfg, *variant));
  (void)movement;
  return w.tx->Commit();
}

Result<DeliveryReceiptResult> InventoryService::ReceiveDelivery(const ReceiveDeliveryInput& input) {
  // Refused before the database is touched.
  if (input.Items.empty()) return Error("delivery must contain at least one item");
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  const Time localNow = clock_->Now();
  DeliveryReceiptResult result;
  // A reference that is blank after trimming is replaced by the generated one, built from the same
  // clock reading as the audit rows.
  result.Reference = Trimmed(input.Reference);
  if (result.Reference.empty()) result.Reference = deliveryReference(localNow);
  const std::string reason = "Received (" + result.Reference + ")";

  ASSIGN_OR_RETURN(Work w, beginWork(database));
  // All lines share one occurrence time for their movements.
  const Time occurredAt = stock::ServerNow(w.cfg, localNow);
  for (const auto& item : input.Items) {
    // Lines of zero or below are skipped silently and not counted; only a delivery where every
    // line is skipped fails.
    if (item.Quantity <= 0) continue;
    const auto id = static_cast<unsigned long long>(item.VariantID);
    auto variant =
        db::Query<ProductVariant>(*w.lease).Where("id = ?", {db::V(item.VariantID)}).First();
    if (!variant.ok()) return Wrapf(variant.error(), "variant ID %llu not found", id);
    // Written as a subtraction so that the test cannot overflow itself; Quantity is positive here.
    // Example: stock 2,147,483,600 plus 100 is refused, because 2,147,483,600 is above INT_MAX -
    // 100 = 2,147,483,547.
    if (variant->Quantity > std::numeric_limits<int>::max() - item.Quantity) {
      return Errorf(
          "variant ID %llu: this delivery would take its stock beyond what can be recorded", id);
    }
    InventoryAudit audit;
    audit.VariantID = item.VariantID;
    audit.BranchID = w.cfg ? w.cfg->BranchID : 0;
    audit.TerminalID = w.cfg ? w.cfg->TerminalID : "";
    audit.ExpectedCount = variant->Quantity;
    // The audit records the stock before the delivery and the stock it leads to; the variance is
    // the units received.
    audit.ActualCount = variant->Quantity + item.Quantity;
    audit.Variance = item.Quantity;
    audit.Reason = reason;
    audit.CreatedAt = localNow;
    if (Status s = db::Create(*w.lease, audit); !s.ok()) {
      return Wrapf(s.error(), "failed to create audit log for variant %llu", id);
    }
    // Any failing line returns before Commit, so a delivery is stored whole or not at all.
    auto movement = stock::RecordMovement(*w.lease, stock::kDelivery, item.Quantity, reason,
                                          occurredAt, w.cfg, *variant);
    if (!movement.ok())
      return Wrapf(movement.error(), "failed to update stock for variant %llu", id);
    result.TotalItems++;
    result.TotalUnits += item.Quantity;
    // audit.ID is read after Create has written the row.
    result.AuditLogIDs.push_back(audit.ID);
  }
  // Returning before Commit rolls the transaction back.
  if (result.TotalUnits == 0) return Error("all items in delivery had zero or negative quantities");
  RETURN_IF_ERROR(w.tx->Commit());
  // Set only after the commit succeeds; every earlier exit returns an error instead of a result.
  result.Success = true;
  return result;
}

Result<std::vector<InventoryAudit>> InventoryService::GetAuditLogs() {
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  // Newest first; audits with the same time are ordered by descending ID.
  return db::Query<InventoryAudit>(*lease)
      .Order("created_at DESC, id DESC")
      .Preload("Variant")
      .All();
}

Result<std::vector<Category>> InventoryService::GetCategories() {
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  ASSIGN_OR_RETURN(auto categories, db::Query<Category>(*lease).Order("id").All());
  // Names already present as categories; the names used by live products are compared against this
  // set.
  std::set<std::string> known;
  for (const auto& c : categories) known.insert(c.Name);

  ASSIGN_OR_RETURN(db::Statement used, lease->Prepare("SELECT DISTINCT category FROM products"
                                                      " WHERE deleted_at IS NULL AND category <> ''"
                                                      " ORDER BY category"));
  std::vector<std::string> missing;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, used.Step());
    if (!row) break;
    std::string name = used.Text(0);
    if (known.count(name) == 0) missing.push_back(std::move(name));
  }
  // The usual path when nothing is missing: no transaction and no write.
  if (missing.empty()) return categories;
  // Two screens loading at once both see the names missing: the check is made again inside
  // one write transaction, so only the first creates them.
  {
    ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(*lease));
    ASSIGN_OR_RETURN(auto cfg, stock::LoadTenantConfig(*lease));
    for (auto& name : missing) {
      // Counted again inside the transaction, so a name created meanwhile by another caller is
      // skipped.
      ASSIGN_OR_RETURN(int64_t exists,
                       db::Query<Category>(*lease).Where("name = ?", {db::V(name)}).Count());
      if (exists > 0) continue;
      Category c;
      // Without a configuration row the new category gets tenant 0.
      c.TenantID = cfg ? cfg->TenantID : 0;
      c.Name = std::move(name);
      // A name that cannot be created is left out of this listing and tried again next time.
      (void)db::Create(*lease, c);
    }
    RETURN_IF_ERROR(tx->Commit());
  }
  // Read again, so the categories created above come back with their IDs, in ID order.
  return db::Query<Category>(*lease).Order("id").All();
}

Result<Category> InventoryService::CreateCategory(
    const std::string& name, const std::vector<std::string>& defaultVariations) {
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  ASSIGN_OR_RETURN(auto cfg, stock::LoadTenantConfig(*lease));
  // Unlike GetCategories, creation here is refused without a configuration row.
  if (!cfg) return Error("tenant config not found");
  Category c;
  c.TenantID = cfg->TenantID;
  c.Name = name;
  c.DefaultVariations = defaultVariations;
  RETURN_IF_ERROR(db::Create(*lease, c));
  return c;
}

// Products refer to their category by name and are not changed here, so they keep the old name
// after a rename.
Result<Category> InventoryService::UpdateCategory(
    uint64_t categoryID, const std::string& name,
    const std::vector<std::string>& defaultVariations) {
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  auto loaded = db::FindByID<Category>(*lease, categoryID);
  if (!loaded.ok()) return notFoundAs(loaded.error(), "category not found");
  Category c = std::move(loaded).value();
  c.Name = name;
  c.DefaultVariations = defaultVariations;
  RETURN_IF_ERROR(db::Save(*lease, c));
  return c;
}

Status InventoryService::DeleteCategory(uint64_t categoryID) {
  ASSIGN_OR_RETURN(db::DbPtr database, database());
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  auto loaded = db::FindByID<Category>(*lease, categoryID);
  // An unknown ID gives "category not found"; other read failures are returned unchanged.
  if (!loaded.ok()) return notFoundAs(loaded.error(), "category not found");
  // Usage is counted by name, as products store it.
  ASSIGN_OR_RETURN(int64_t users,
                   db::Query<Product>(*lease).Where("category = ?", {db::V(loaded->Name)}).Count());
  if (users > 0) {
    return Errorf("cannot delete category because %lld products are using it",
                  static_cast<long long>(users));
  }
  // The category row is removed outright rather than marked deleted.
  return db::Delete(*lease, *loaded, /*hard=*/true);
}

}  // namespace zentrel::services
