// Catalogue and stock records: products and their variants, categories, the stock journal
// (movements), stock-count audits and damaged stock; and the JSON-only shapes of stock
// transfers and of the front end's catalogue input.
//
// Each record type declares its table, columns, JSON keys, indexes, relations and save
// hooks once, in Spec() (catalogue.cpp). Relation fields (Variants, Product, Variant) are
// filled only when a query asks for them with Preload.
//
// The JSON-only shapes (StockTransfer, StockTransferItem, TransferItemInput,
// ReceiveItemInput, VariantInput) have no local table: their Spec() serves db::ToJson and
// db::FromJson only and must never be migrated.
//
// Thread-safety: records are plain values; Spec() is built once and then only read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/timeutil.h"
#include "db/schema.h"

namespace zentrel::models {

struct Product;

// The sellable unit; every product has at least one.
struct ProductVariant {
  uint64_t ID = 0;
  uint64_t ProductID = 0;
  std::shared_ptr<models::Product> Product;  // loaded on request
  std::string Name;                          // "Standard" for a simple product
  std::string SKU;
  double Price = 0;  // selling price
  double CostPrice = 0;
  int Quantity = 0;  // stock on hand at this branch
  bool TrackInventory = false;
  bool IsAvailable = false;
  // Last change to the catalogue data (name, SKU, prices); JSON "updated_at". Set on first
  // insert when zero.
  Time CatalogueEditedAt;
  Time StockCountedAt;  // the count that last set Quantity; zero when never counted
  std::optional<Time> DeletedAt;

  static const db::TableSpec& Spec();
};

struct Product {
  uint64_t ID = 0;
  std::string Name;
  std::string Slug;
  std::string Description;
  std::string Category;  // the category's name, not its ID
  double BasePrice = 0;
  std::vector<std::string> Images;
  std::vector<ProductVariant> Variants;  // loaded on request
  std::optional<Time> DeletedAt;

  static const db::TableSpec& Spec();
};

// Deleted for good when deleted.
struct Category {
  uint64_t ID = 0;
  uint64_t TenantID = 0;
  std::string Name;
  std::vector<std::string> DefaultVariations;  // variant names offered for a new product
  Time CreatedAt;
  Time UpdatedAt;

  static const db::TableSpec& Spec();
};

// One change of a variant's stock other than a sale: the stock journal exchanged with the
// cloud. Kind is "count" (Observed holds the count) or "delivery", "transfer_out",
// "transfer_in" (Delta holds the signed change).
struct StockMovement {
  uint64_t ID = 0;  // never in JSON: ClientUID identifies a movement across terminals
  std::string ClientUID;
  uint64_t TenantID = 0;
  uint64_t BranchID = 0;
  std::string TerminalID;
  uint64_t VariantID = 0;
  std::string SKU;
  std::string Kind;
  int Delta = 0;
  int Observed = 0;
  Time OccurredAt;
  std::string Reason;
  std::optional<Time> SyncedAt;  // null until the cloud has accepted it
  int SyncVersion = 0;
  Time CreatedAt;
  Time UpdatedAt;

  static const db::TableSpec& Spec();
};

// One stock count or delivery line, for the audit log.
struct InventoryAudit {
  uint64_t ID = 0;
  uint64_t BranchID = 0;
  std::string TerminalID;
  uint64_t VariantID = 0;
  // Loaded on request with its product, deleted variants and products included.
  std::shared_ptr<ProductVariant> Variant;
  int ExpectedCount = 0;
  int ActualCount = 0;
  int Variance = 0;  // actual minus expected
  std::string Reason;
  Time CreatedAt;

  static const db::TableSpec& Spec();
};

// Returned goods written off as damaged.
struct DamagedInventory {
  uint64_t ID = 0;
  std::string SaleID;
  uint64_t VariantID = 0;
  std::string ProductName;
  std::string VariantName;
  std::string SKU;
  int Quantity = 0;
  double UnitPrice = 0;
  std::string Reason;
  uint64_t LoggedBy = 0;  // the user who took the return
  Time CreatedAt;

  static const db::TableSpec& Spec();
};

// JSON only: one line of a stock transfer between branches, as the cloud keeps it.
struct StockTransferItem {
  uint64_t ID = 0;
  uint64_t TransferID = 0;
  uint64_t VariantID = 0;
  std::shared_ptr<ProductVariant> Variant;
  int ExpectedQuantity = 0;
  int ReceivedQuantity = 0;

  static const db::TableSpec& Spec();
};

// JSON only: a transfer of stock between two branches of the tenant, as the cloud keeps it.
struct StockTransfer {
  uint64_t ID = 0;
  uint64_t TenantID = 0;
  std::string Reference;
  uint64_t OriginBranchID = 0;
  uint64_t DestinationBranchID = 0;
  std::string Status;
  std::vector<StockTransferItem> Items;
  Time SentAt;
  std::optional<Time> ReceivedAt;
  Time CreatedAt;
  Time UpdatedAt;

  static const db::TableSpec& Spec();
};

// JSON only: a line of a transfer being sent.
struct TransferItemInput {
  uint64_t VariantID = 0;
  int ExpectedQuantity = 0;

  static const db::TableSpec& Spec();
};

// JSON only: a line of a transfer being received.
struct ReceiveItemInput {
  uint64_t VariantID = 0;
  int ReceivedQuantity = 0;

  static const db::TableSpec& Spec();
};

// JSON only: a variant of a new product as the front end describes it.
struct VariantInput {
  std::string Name;
  std::string SKU;
  double Price = 0;
  double CostPrice = 0;
  int Quantity = 0;
  bool TrackInventory = false;
  bool IsAvailable = false;

  static const db::TableSpec& Spec();
};

}  // namespace zentrel::models
