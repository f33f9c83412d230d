// App operations of the inventory area: the catalogue, stock counts and deliveries. Each
// passes straight through to the inventory service.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/binding.h"
#include "models/catalogue.h"
#include "services/inventory_service.h"

namespace zentrel {

namespace {
const Error errInventoryNotReady("the inventory service is not ready");
}  // namespace

void App::registerInventoryOperations(OperationRegistry& r) {
  Bind(r, "GetProducts", access::Need("pos:read"), [this]() -> Result<std::vector<models::Product>> {
    if (!inventoryService_) return errInventoryNotReady;
    return inventoryService_->GetProducts();
  });
  Bind(r, "AddProduct", access::Need("inventory:write"),
       [this](std::string name, std::string sku, std::string category, double price,
              int quantity) -> Result<models::Product> {
         if (!inventoryService_) return errInventoryNotReady;
         return inventoryService_->AddProduct(name, sku, category, price, quantity);
       });
  Bind(r, "CreateProductFull", access::Need("inventory:write"),
       [this](std::string name, std::string category, double basePrice, std::string /*unused*/,
              std::string description, std::vector<std::string> images,
              std::vector<models::VariantInput> variants) -> Status {
         ensureDBConnected();
         if (!inventoryService_) return errInventoryNotReady;
         return inventoryService_->CreateProductFull(name, category, basePrice, description, images,
                                                     variants);
       });
  Bind(r, "UpdateProduct", access::Need("inventory:write"),
       [this](uint64_t productID, std::string name, std::string category, double basePrice,
              std::string /*unused*/, std::string description,
              std::vector<std::string> images) -> Status {
         if (!inventoryService_) return errInventoryNotReady;
         return inventoryService_->UpdateProduct(productID, name, category, basePrice, description,
                                                 images);
       });
  Bind(r, "DeleteProduct", access::Need("inventory:write"), [this](uint64_t productID) -> Status {
    if (!inventoryService_) return errInventoryNotReady;
    return inventoryService_->DeleteProduct(productID);
  });
  Bind(r, "AddVariant", access::Need("inventory:write"),
       [this](uint64_t productID, std::string name, std::string sku, double price,
              int quantity) -> Result<models::ProductVariant> {
         if (!inventoryService_) return errInventoryNotReady;
         return inventoryService_->AddVariant(productID, name, sku, price, quantity);
       });
  Bind(r, "UpdateVariant", access::Need("inventory:write"),
       [this](uint64_t variantID, std::string name, std::string sku, double price,
              double costPrice) -> Status {
         if (!inventoryService_) return errInventoryNotReady;
         return inventoryService_->UpdateVariant(variantID, name, sku, price, costPrice);
       });
  Bind(r, "DeleteVariant", access::Need("inventory:write"), [this](uint64_t variantID) -> Status {
    if (!inventoryService_) return errInventoryNotReady;
    return inventoryService_->DeleteVariant(variantID);
  });
  Bind(r, "ToggleVariantAvailability", access::Need("inventory:write"), [this](uint64_t variantID, bool available) -> Status {
    ensureDBConnected();
    if (!inventoryService_) return errInventoryNotReady;
    return inventoryService_->ToggleVariantAvailability(variantID, available);
  });
  Bind(r, "ToggleProductAvailability", access::Need("inventory:write"), [this](uint64_t productID, bool available) -> Status {
    ensureDBConnected();
    if (!inventoryService_) return errInventoryNotReady;
    return inventoryService_->ToggleProductAvailability(productID, available);
  });
  Bind(r, "UpdateStock", access::Need("inventory:write"), [this](uint64_t variantID, int quantity) -> Status {
    if (!inventoryService_) return errInventoryNotReady;
    return inventoryService_->UpdateStock(variantID, quantity);
  });
  Bind(r, "CommitAudit", access::Need("inventory:write"), [this](uint64_t variantID, int counted, std::string reason) -> Status {
    if (!inventoryService_) return errInventoryNotReady;
    return inventoryService_->CommitAudit(variantID, counted, reason);
  });
  Bind(r, "ReceiveDelivery", access::Need("inventory:write"),
       [this](services::ReceiveDeliveryInput input) -> Result<services::DeliveryReceiptResult> {
         if (!inventoryService_) return errInventoryNotReady;
         return inventoryService_->ReceiveDelivery(input);
       });
  Bind(r, "GetAuditLogs", access::Need("inventory:read"), [this]() -> Result<std::vector<models::InventoryAudit>> {
    if (!inventoryService_) return errInventoryNotReady;
    return inventoryService_->GetAuditLogs();
  });
  Bind(r, "GetCategories", access::Need("pos:read"), [this]() -> Result<std::vector<models::Category>> {
    if (!inventoryService_) return errInventoryNotReady;
    return inventoryService_->GetCategories();
  });
  Bind(r, "CreateCategory", access::Need("inventory:write"),
       [this](std::string name,
              std::vector<std::string> defaultVariations) -> Result<models::Category> {
         if (!inventoryService_) return errInventoryNotReady;
         return inventoryService_->CreateCategory(name, defaultVariations);
       });
  Bind(r, "UpdateCategory", access::Need("inventory:write"),
       [this](uint64_t categoryID, std::string name,
              std::vector<std::string> defaultVariations) -> Result<models::Category> {
         if (!inventoryService_) return errInventoryNotReady;
         return inventoryService_->UpdateCategory(categoryID, name, defaultVariations);
       });
  Bind(r, "DeleteCategory", access::Need("inventory:write"), [this](uint64_t categoryID) -> Status {
    if (!inventoryService_) return errInventoryNotReady;
    return inventoryService_->DeleteCategory(categoryID);
  });
}

}  // namespace zentrel
