/*
 * Builds the table specs for the catalogue and stock records with SchemaBuilder, one
 * function-local static per type, so each spec is built on its first call and then only read.
 * ProductVariant has a before-create hook that stamps its catalogue-edit time. InventoryAudit
 * builds its spec normally and then swaps its Variant relation's loader for one that reads through
 * soft deletes. The JSON-only shapes at the end get specs in the same way.
 */
#include "models/catalogue.h"

#include "db/schema_builder.h"

namespace zentrel::models {

namespace {

// Fills the stamp only when it is zero, so a value the caller already set is kept. It always
// returns Ok, so it never stops an insert. It is registered with BeforeCreate, so later saves
// leave the stamp alone.
Status stampCatalogueEdit(ProductVariant& v, const Time& now) {
  if (v.CatalogueEditedAt.IsZero()) v.CatalogueEditedAt = now;
  return Ok();
}

// The audit log shows the variant counted even when it, or its product, has been deleted
// since, so this relation reads both without the soft-delete filter.
Status loadAuditVariants(db::Connection& conn, void* records, size_t count, size_t stride) {
  // The records arrive as an untyped block; stride is the byte distance between two records. For
  // example, with count 3 and stride 200, the audits sit at offsets 0, 200 and 400.
  auto* base = static_cast<char*>(records);
  for (size_t i = 0; i < count; ++i) {
    auto* audit = reinterpret_cast<InventoryAudit*>(base + i * stride);
    // Runs one query per audit, plus one for its product, so 10 audits cost up to 20 queries.
    // Unscoped lifts the soft-delete filter, and First fails when no row matches.
    auto variant = db::Query<ProductVariant>(conn)
                       .Unscoped()
                       .Where("id = ?", {db::V(audit->VariantID)})
                       .First();
    if (!variant.ok()) {
      // A variant that no longer exists leaves this audit's Variant null and moves on. Any other
      // error ends the whole load, and audits earlier in the block keep what they were given.
      if (db::IsNotFound(variant.error())) continue;
      return variant.error();
    }
    // The product is also read past soft deletes. When it is missing, the variant is still
    // attached with a null Product; any other error aborts.
    auto product =
        db::Query<Product>(conn).Unscoped().Where("id = ?", {db::V(variant->ProductID)}).First();
    if (product.ok()) {
      variant->Product = std::make_shared<Product>(std::move(product).value());
    } else if (!db::IsNotFound(product.error())) {
      return product.error();
    }
    // Attached only after its product is set, so the shared variant carries the product with it.
    audit->Variant = std::make_shared<ProductVariant>(std::move(variant).value());
  }
  return Ok();
}

}  // namespace

const db::TableSpec& ProductVariant::Spec() {
  using R = ProductVariant;
  // The BelongsTo links Product through the ProductID column. Because the stamp hook is attached
  // with BeforeCreate, it runs only on insert.
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("ProductVariant")
          .Key("ID", &R::ID)
          .Field("ProductID", &R::ProductID)
          .BelongsTo("Product", &R::Product, &R::ProductID)
          .Field("Name", &R::Name)
          .Field("SKU", &R::SKU).Index()
          .Field("Price", &R::Price)
          .Field("CostPrice", &R::CostPrice).Default("0")
          .Field("Quantity", &R::Quantity)
          .Field("TrackInventory", &R::TrackInventory)
          .Field("IsAvailable", &R::IsAvailable)
          .Field("CatalogueEditedAt", &R::CatalogueEditedAt).Json("updated_at")
          .Field("StockCountedAt", &R::StockCountedAt)
          .SoftDelete("DeletedAt", &R::DeletedAt)
          .BeforeCreate(stampCatalogueEdit)
          .Build();
  return spec;
}

const db::TableSpec& Product::Spec() {
  using R = Product;
  // Name and Category give the same index name. HasMany fills Variants from variant rows whose
  // product_id equals this product's key.
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("Product")
          .Key("ID", &R::ID)
          .Field("Name", &R::Name).Index("idx_products_name_category")
          .Field("Slug", &R::Slug)
          .Field("Description", &R::Description)
          .Field("Category", &R::Category).Index("idx_products_name_category")
          .Field("BasePrice", &R::BasePrice)
          .Field("Images", &R::Images)
          .HasMany("Variants", &R::Variants, "product_id")
          .SoftDelete("DeletedAt", &R::DeletedAt)
          .Build();
  return spec;
}

const db::TableSpec& Category::Spec() {
  using R = Category;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("Category")
          .Key("ID", &R::ID)
          .Field("TenantID", &R::TenantID)
          .Field("Name", &R::Name)
          .Field("DefaultVariations", &R::DefaultVariations)
          .Field("CreatedAt", &R::CreatedAt)
          .Field("UpdatedAt", &R::UpdatedAt)
          .Build();
  return spec;
}

const db::TableSpec& StockMovement::Spec() {
  using R = StockMovement;
  // Because ClientUID is unique, inserting a movement a second time under the same ClientUID fails
  // instead of adding a duplicate row.
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("StockMovement")
          .Key("ID", &R::ID).NoJson()
          .Field("ClientUID", &R::ClientUID).Unique()
          .Field("TenantID", &R::TenantID)
          .Field("BranchID", &R::BranchID).Index()
          .Field("TerminalID", &R::TerminalID).Index()
          .Field("VariantID", &R::VariantID)
          .Field("SKU", &R::SKU).Index()
          .Field("Kind", &R::Kind).Index()
          .Field("Delta", &R::Delta)
          .Field("Observed", &R::Observed)
          .Field("OccurredAt", &R::OccurredAt).Index()
          .Field("Reason", &R::Reason)
          .Field("SyncedAt", &R::SyncedAt).Index()
          .Field("SyncVersion", &R::SyncVersion)
          .Field("CreatedAt", &R::CreatedAt)
          .Field("UpdatedAt", &R::UpdatedAt).Index()
          .Build();
  return spec;
}

const db::TableSpec& InventoryAudit::Spec() {
  using R = InventoryAudit;
  // The spec is built inside a lambda so it can be edited before it is frozen as a const static.
  // relations.back() is the Variant relation only because it is the last one declared. A relation
  // declared after it would receive the custom loader instead.
  static const db::TableSpec spec = [] {
    db::TableSpec s = db::SchemaBuilder<R>("InventoryAudit")
                          .Key("ID", &R::ID)
                          .Field("BranchID", &R::BranchID).Index()
                          .Field("TerminalID", &R::TerminalID).Index()
                          .Field("VariantID", &R::VariantID)
                          .BelongsTo("Variant", &R::Variant, &R::VariantID)
                          .Field("ExpectedCount", &R::ExpectedCount)
                          .Field("ActualCount", &R::ActualCount)
                          .Field("Variance", &R::Variance)
                          .Field("Reason", &R::Reason)
                          .Field("CreatedAt", &R::CreatedAt)
                          .Build();
    // Same JSON as any relation; only the loading differs (see loadAuditVariants).
    s.relations.back().load = loadAuditVariants;
    return s;
  }();
  return spec;
}

const db::TableSpec& DamagedInventory::Spec() {
  using R = DamagedInventory;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("DamagedInventory")
          .Key("ID", &R::ID)
          .Field("SaleID", &R::SaleID)
          .Field("VariantID", &R::VariantID)
          .Field("ProductName", &R::ProductName)
          .Field("VariantName", &R::VariantName)
          .Field("SKU", &R::SKU)
          .Field("Quantity", &R::Quantity)
          .Field("UnitPrice", &R::UnitPrice)
          .Field("Reason", &R::Reason)
          .Field("LoggedBy", &R::LoggedBy)
          .Field("CreatedAt", &R::CreatedAt)
          .Build();
  return spec;
}

const db::TableSpec& StockTransferItem::Spec() {
  using R = StockTransferItem;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("StockTransferItem")
          .Key("ID", &R::ID)
          .Field("TransferID", &R::TransferID)
          .Field("VariantID", &R::VariantID)
          .BelongsTo("Variant", &R::Variant, &R::VariantID)
          .Field("ExpectedQuantity", &R::ExpectedQuantity)
          .Field("ReceivedQuantity", &R::ReceivedQuantity)
          .Build();
  return spec;
}

const db::TableSpec& StockTransfer::Spec() {
  using R = StockTransfer;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("StockTransfer")
          .Key("ID", &R::ID)
          .Field("TenantID", &R::TenantID)
          .Field("Reference", &R::Reference)
          .Field("OriginBranchID", &R::OriginBranchID)
          .Field("DestinationBranchID", &R::DestinationBranchID)
          .Field("Status", &R::Status)
          .HasMany("Items", &R::Items, "transfer_id")
          .Field("SentAt", &R::SentAt)
          .Field("ReceivedAt", &R::ReceivedAt)
          .Field("CreatedAt", &R::CreatedAt)
          .Field("UpdatedAt", &R::UpdatedAt)
          .Build();
  return spec;
}

// No key is declared: the spec lists only the fields carried in JSON, and the same holds for the
// two input shapes below.
const db::TableSpec& TransferItemInput::Spec() {
  using R = TransferItemInput;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("TransferItemInput")
          .Field("VariantID", &R::VariantID)
          .Field("ExpectedQuantity", &R::ExpectedQuantity)
          .Build();
  return spec;
}

const db::TableSpec& ReceiveItemInput::Spec() {
  using R = ReceiveItemInput;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("ReceiveItemInput")
          .Field("VariantID", &R::VariantID)
          .Field("ReceivedQuantity", &R::ReceivedQuantity)
          .Build();
  return spec;
}

const db::TableSpec& VariantInput::Spec() {
  using R = VariantInput;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("VariantInput")
          .Field("Name", &R::Name)
          .Field("SKU", &R::SKU)
          .Field("Price", &R::Price)
          .Field("CostPrice", &R::CostPrice)
          .Field("Quantity", &R::Quantity)
          .Field("TrackInventory", &R::TrackInventory)
          .Field("IsAvailable", &R::IsAvailable)
          .Build();
  return spec;
}

}  // namespace zentrel::models
