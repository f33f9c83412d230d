#include "models/catalogue.h"

#include "db/schema_builder.h"

namespace zentrel::models {

namespace {

Status stampCatalogueEdit(ProductVariant& v) {
  if (v.CatalogueEditedAt.IsZero()) v.CatalogueEditedAt = Time::Now();
  return Ok();
}

// The audit log shows the variant counted even when it, or its product, has been deleted
// since, so this relation reads both without the soft-delete filter.
Status loadAuditVariants(db::Connection& conn, void* records, size_t count, size_t stride) {
  auto* base = static_cast<char*>(records);
  for (size_t i = 0; i < count; ++i) {
    auto* audit = reinterpret_cast<InventoryAudit*>(base + i * stride);
    auto variant = db::Query<ProductVariant>(conn).Unscoped().Where("id = ?", {db::V(audit->VariantID)}).First();
    if (!variant.ok()) {
      if (db::IsNotFound(variant.error())) continue;
      return variant.error();
    }
    auto product = db::Query<Product>(conn).Unscoped().Where("id = ?", {db::V(variant->ProductID)}).First();
    if (product.ok()) {
      variant->Product = std::make_shared<Product>(std::move(product).value());
    } else if (!db::IsNotFound(product.error())) {
      return product.error();
    }
    audit->Variant = std::make_shared<ProductVariant>(std::move(variant).value());
  }
  return Ok();
}

}  // namespace

const db::TableSpec& ProductVariant::Spec() {
  static const db::TableSpec spec =
      db::SchemaBuilder<ProductVariant>("ProductVariant")
          .Key("ID", &ProductVariant::ID)
          .Field("ProductID", &ProductVariant::ProductID)
          .BelongsTo("Product", &ProductVariant::Product, &ProductVariant::ProductID)
          .Field("Name", &ProductVariant::Name)
          .Field("SKU", &ProductVariant::SKU).Index()
          .Field("Price", &ProductVariant::Price)
          .Field("CostPrice", &ProductVariant::CostPrice).Default("0")
          .Field("Quantity", &ProductVariant::Quantity)
          .Field("TrackInventory", &ProductVariant::TrackInventory)
          .Field("IsAvailable", &ProductVariant::IsAvailable)
          .Field("CatalogueEditedAt", &ProductVariant::CatalogueEditedAt).Json("updated_at")
          .Field("StockCountedAt", &ProductVariant::StockCountedAt)
          .SoftDelete("DeletedAt", &ProductVariant::DeletedAt)
          .BeforeCreate(stampCatalogueEdit)
          .Build();
  return spec;
}

const db::TableSpec& Product::Spec() {
  static const db::TableSpec spec =
      db::SchemaBuilder<Product>("Product")
          .Key("ID", &Product::ID)
          .Field("Name", &Product::Name).Index("idx_products_name_category")
          .Field("Slug", &Product::Slug)
          .Field("Description", &Product::Description)
          .Field("Category", &Product::Category).Index("idx_products_name_category")
          .Field("BasePrice", &Product::BasePrice)
          .Field("Images", &Product::Images)
          .HasMany("Variants", &Product::Variants, "product_id")
          .SoftDelete("DeletedAt", &Product::DeletedAt)
          .Build();
  return spec;
}

const db::TableSpec& Category::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<Category>("Category")
                                        .Key("ID", &Category::ID)
                                        .Field("TenantID", &Category::TenantID)
                                        .Field("Name", &Category::Name)
                                        .Field("DefaultVariations", &Category::DefaultVariations)
                                        .Field("CreatedAt", &Category::CreatedAt)
                                        .Field("UpdatedAt", &Category::UpdatedAt)
                                        .Build();
  return spec;
}

const db::TableSpec& StockMovement::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<StockMovement>("StockMovement")
                                        .Key("ID", &StockMovement::ID).NoJson()
                                        .Field("ClientUID", &StockMovement::ClientUID).Unique()
                                        .Field("TenantID", &StockMovement::TenantID)
                                        .Field("BranchID", &StockMovement::BranchID).Index()
                                        .Field("TerminalID", &StockMovement::TerminalID).Index()
                                        .Field("VariantID", &StockMovement::VariantID)
                                        .Field("SKU", &StockMovement::SKU).Index()
                                        .Field("Kind", &StockMovement::Kind).Index()
                                        .Field("Delta", &StockMovement::Delta)
                                        .Field("Observed", &StockMovement::Observed)
                                        .Field("OccurredAt", &StockMovement::OccurredAt).Index()
                                        .Field("Reason", &StockMovement::Reason)
                                        .Field("SyncedAt", &StockMovement::SyncedAt).Index()
                                        .Field("SyncVersion", &StockMovement::SyncVersion)
                                        .Field("CreatedAt", &StockMovement::CreatedAt)
                                        .Field("UpdatedAt", &StockMovement::UpdatedAt).Index()
                                        .Build();
  return spec;
}

const db::TableSpec& InventoryAudit::Spec() {
  static const db::TableSpec spec = [] {
    db::TableSpec s = db::SchemaBuilder<InventoryAudit>("InventoryAudit")
                          .Key("ID", &InventoryAudit::ID)
                          .Field("BranchID", &InventoryAudit::BranchID).Index()
                          .Field("TerminalID", &InventoryAudit::TerminalID).Index()
                          .Field("VariantID", &InventoryAudit::VariantID)
                          .BelongsTo("Variant", &InventoryAudit::Variant, &InventoryAudit::VariantID)
                          .Field("ExpectedCount", &InventoryAudit::ExpectedCount)
                          .Field("ActualCount", &InventoryAudit::ActualCount)
                          .Field("Variance", &InventoryAudit::Variance)
                          .Field("Reason", &InventoryAudit::Reason)
                          .Field("CreatedAt", &InventoryAudit::CreatedAt)
                          .Build();
    // Same JSON as any relation; only the loading differs (see loadAuditVariants).
    s.relations.back().load = loadAuditVariants;
    return s;
  }();
  return spec;
}

const db::TableSpec& DamagedInventory::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<DamagedInventory>("DamagedInventory")
                                        .Key("ID", &DamagedInventory::ID)
                                        .Field("SaleID", &DamagedInventory::SaleID)
                                        .Field("VariantID", &DamagedInventory::VariantID)
                                        .Field("ProductName", &DamagedInventory::ProductName)
                                        .Field("VariantName", &DamagedInventory::VariantName)
                                        .Field("SKU", &DamagedInventory::SKU)
                                        .Field("Quantity", &DamagedInventory::Quantity)
                                        .Field("UnitPrice", &DamagedInventory::UnitPrice)
                                        .Field("Reason", &DamagedInventory::Reason)
                                        .Field("LoggedBy", &DamagedInventory::LoggedBy)
                                        .Field("CreatedAt", &DamagedInventory::CreatedAt)
                                        .Build();
  return spec;
}

const db::TableSpec& StockTransferItem::Spec() {
  static const db::TableSpec spec =
      db::SchemaBuilder<StockTransferItem>("StockTransferItem")
          .Key("ID", &StockTransferItem::ID)
          .Field("TransferID", &StockTransferItem::TransferID)
          .Field("VariantID", &StockTransferItem::VariantID)
          .BelongsTo("Variant", &StockTransferItem::Variant, &StockTransferItem::VariantID)
          .Field("ExpectedQuantity", &StockTransferItem::ExpectedQuantity)
          .Field("ReceivedQuantity", &StockTransferItem::ReceivedQuantity)
          .Build();
  return spec;
}

const db::TableSpec& StockTransfer::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<StockTransfer>("StockTransfer")
                                        .Key("ID", &StockTransfer::ID)
                                        .Field("TenantID", &StockTransfer::TenantID)
                                        .Field("Reference", &StockTransfer::Reference)
                                        .Field("OriginBranchID", &StockTransfer::OriginBranchID)
                                        .Field("DestinationBranchID", &StockTransfer::DestinationBranchID)
                                        .Field("Status", &StockTransfer::Status)
                                        .HasMany("Items", &StockTransfer::Items, "transfer_id")
                                        .Field("SentAt", &StockTransfer::SentAt)
                                        .Field("ReceivedAt", &StockTransfer::ReceivedAt)
                                        .Field("CreatedAt", &StockTransfer::CreatedAt)
                                        .Field("UpdatedAt", &StockTransfer::UpdatedAt)
                                        .Build();
  return spec;
}

const db::TableSpec& TransferItemInput::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<TransferItemInput>("TransferItemInput")
                                        .Field("VariantID", &TransferItemInput::VariantID)
                                        .Field("ExpectedQuantity", &TransferItemInput::ExpectedQuantity)
                                        .Build();
  return spec;
}

const db::TableSpec& ReceiveItemInput::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<ReceiveItemInput>("ReceiveItemInput")
                                        .Field("VariantID", &ReceiveItemInput::VariantID)
                                        .Field("ReceivedQuantity", &ReceiveItemInput::ReceivedQuantity)
                                        .Build();
  return spec;
}

const db::TableSpec& VariantInput::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<VariantInput>("VariantInput")
                                        .Field("Name", &VariantInput::Name)
                                        .Field("SKU", &VariantInput::SKU)
                                        .Field("Price", &VariantInput::Price)
                                        .Field("CostPrice", &VariantInput::CostPrice)
                                        .Field("Quantity", &VariantInput::Quantity)
                                        .Field("TrackInventory", &VariantInput::TrackInventory)
                                        .Field("IsAvailable", &VariantInput::IsAvailable)
                                        .Build();
  return spec;
}

}  // namespace zentrel::models
