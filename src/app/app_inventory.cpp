// App operations of the inventory area: the catalogue, stock counts and deliveries. Each
// passes straight through to the inventory service, behind the area's guard.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/binding.h"
#include "models/catalogue.h"
#include "services/inventory_service.h"

namespace zentrel {

namespace {
// The error handed to areaGuard with the null check below, so an operation reached while
// inventoryService_ is unset ends with this error.
const Error errInventoryNotReady("the inventory service is not ready");
}  // namespace

void App::registerInventoryOperations(OperationRegistry& r) {
  // Every operation bound through area shares this guard, and none of the lambdas below test
  // inventoryService_ for null, so each relies on the guard to turn away calls made before the
  // service exists.
  Area area(r, areaGuard([this] { return inventoryService_ != nullptr; }, errInventoryNotReady));
  // Needs only the point-of-sale read permission, as GetCategories does. Changes need
  // kInventoryWrite, and the audit log needs kInventoryRead.
  area.Bind("GetProducts", access::Need(perm::kPosRead), [this]() -> Result<std::vector<models::Product>> {
    return inventoryService_->GetProducts();
  });
  // Params names the arguments in the order of the lambda's parameters, and the two lists must
  // stay in step name for name: here quantity is the fifth name and the fifth parameter.
  area.Bind("AddProduct", access::Need(perm::kInventoryWrite),
       Params("name", "sku", "category", "price", "quantity"), [this](std::string name, std::string sku, std::string category, double price,
              int quantity) -> Result<models::Product> {
         return inventoryService_->AddProduct(name, sku, category, price, quantity);
       });
  // "_sku" is accepted but dropped. The fourth parameter is unnamed and is not passed to
  // CreateProductFull, so a SKU sent here has no effect on the product.
  area.Bind("CreateProductFull", access::Need(perm::kInventoryWrite),
       Params("name", "category", "basePrice", "_sku", "description", "images", "variants"), [this](std::string name, std::string category, double basePrice, std::string /*unused*/,
              std::string description, std::vector<std::string> images,
              std::vector<models::VariantInput> variants) -> Status {
         return inventoryService_->CreateProductFull(name, category, basePrice, description, images,
                                                     variants);
       });
  // As in CreateProductFull, "_sku" is taken and discarded, so this call never changes a product's
  // SKU.
  area.Bind("UpdateProduct", access::Need(perm::kInventoryWrite),
       Params("productID", "name", "category", "basePrice", "_sku", "description", "images"), [this](uint64_t productID, std::string name, std::string category, double basePrice,
              std::string /*unused*/, std::string description,
              std::vector<std::string> images) -> Status {
         return inventoryService_->UpdateProduct(productID, name, category, basePrice, description,
                                                 images);
       });
  area.Bind("DeleteProduct", access::Need(perm::kInventoryWrite), Params("productID"), [this](uint64_t productID) -> Status {
    return inventoryService_->DeleteProduct(productID);
  });
  // Unlike the product calls, a variant gets its own sku and an opening quantity, both passed
  // through unchanged.
  area.Bind("AddVariant", access::Need(perm::kInventoryWrite),
       Params("productID", "name", "sku", "price", "quantity"), [this](uint64_t productID, std::string name, std::string sku, double price,
              int quantity) -> Result<models::ProductVariant> {
         return inventoryService_->AddVariant(productID, name, sku, price, quantity);
       });
  // Takes a cost price but no quantity. Stock for a variant changes only through UpdateStock,
  // CommitAudit or ReceiveDelivery.
  area.Bind("UpdateVariant", access::Need(perm::kInventoryWrite),
       Params("variantID", "name", "sku", "price", "costPrice"), [this](uint64_t variantID, std::string name, std::string sku, double price,
              double costPrice) -> Status {
         return inventoryService_->UpdateVariant(variantID, name, sku, price, costPrice);
       });
  area.Bind("DeleteVariant", access::Need(perm::kInventoryWrite), Params("variantID"), [this](uint64_t variantID) -> Status {
    return inventoryService_->DeleteVariant(variantID);
  });
  area.Bind("ToggleVariantAvailability", access::Need(perm::kInventoryWrite), Params("variantID", "available"), [this](uint64_t variantID, bool available) -> Status {
    return inventoryService_->ToggleVariantAvailability(variantID, available);
  });
  area.Bind("ToggleProductAvailability", access::Need(perm::kInventoryWrite), Params("productID", "available"), [this](uint64_t productID, bool available) -> Status {
    return inventoryService_->ToggleProductAvailability(productID, available);
  });
  // Passes only the new quantity. CommitAudit below also carries a reason, and GetAuditLogs reads
  // its records back.
  area.Bind("UpdateStock", access::Need(perm::kInventoryWrite), Params("variantID", "quantity"), [this](uint64_t variantID, int quantity) -> Status {
    return inventoryService_->UpdateStock(variantID, quantity);
  });
  area.Bind("CommitAudit", access::Need(perm::kInventoryWrite), Params("variantID", "counted", "reason"), [this](uint64_t variantID, int counted, std::string reason) -> Status {
    return inventoryService_->CommitAudit(variantID, counted, reason);
  });
  // The whole delivery arrives as one object under the single "input" key, not as separate
  // arguments.
  area.Bind("ReceiveDelivery", access::Need(perm::kInventoryWrite),
       Params("input"), [this](services::ReceiveDeliveryInput input) -> Result<services::DeliveryReceiptResult> {
         return inventoryService_->ReceiveDelivery(input);
       });
  area.Bind("GetAuditLogs", access::Need(perm::kInventoryRead), [this]() -> Result<std::vector<models::InventoryAudit>> {
    return inventoryService_->GetAuditLogs();
  });
  area.Bind("GetCategories", access::Need(perm::kPosRead), [this]() -> Result<std::vector<models::Category>> {
    return inventoryService_->GetCategories();
  });
  // defaultVariations is handed over as given; an empty array is passed on as empty.
  area.Bind("CreateCategory", access::Need(perm::kInventoryWrite),
       Params("name", "defaultVariations"), [this](std::string name,
              std::vector<std::string> defaultVariations) -> Result<models::Category> {
         return inventoryService_->CreateCategory(name, defaultVariations);
       });
  area.Bind("UpdateCategory", access::Need(perm::kInventoryWrite),
       Params("categoryID", "name", "defaultVariations"), [this](uint64_t categoryID, std::string name,
              std::vector<std::string> defaultVariations) -> Result<models::Category> {
         return inventoryService_->UpdateCategory(categoryID, name, defaultVariations);
       });
  area.Bind("DeleteCategory", access::Need(perm::kInventoryWrite), Params("categoryID"), [this](uint64_t categoryID) -> Status {
    return inventoryService_->DeleteCategory(categoryID);
  });
}

}  // namespace zentrel
